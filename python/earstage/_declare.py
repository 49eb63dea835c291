"""How a function of the package is declared: one entry per function, its
signature and numpydoc docstring written once, here in Python; its outputs
come from the module table (modules.txt) and its refusals from the module's
help file, so neither is written twice. A declaration reads::

    @stage(coefficients=("num", "den"), outputs={"state": ROW})
    def phasorfilt(num, den, x, state=None):
        '''The numpydoc docstring; the function has no other body.'''

and the function it makes calls the module's gateway with the arguments in
the signature's order, an optional argument (default None) given as None
being left out, as Octave leaves out an input it is not given. Every check of
the inputs is the gateway's own; the function only shapes what goes in and
comes out:

- ``coefficients``: the inputs of one row per channel, of which a 1-D array
  is one channel's coefficients (a row), as ``scipy.signal.lfilter`` reads
  them;
- ``signal``: the input whose shape a 1-D call follows (default ``"x"``;
  None for no such input). When the signal and every coefficient input have
  fewer than two dimensions, the call is a 1-D call: each output takes the
  form that ``outputs`` gives it (SAMPLES by default: the signal's shape;
  ROW: a 1-D array; SCALAR: a numpy float64; AS_IS: as the host hands it
  over, such as a stream module's state, a dict). Any other call returns the
  module's outputs as the Octave module shapes them.

A module of the table without a declaration still gets a function, with the
table's input names as its parameters (`undeclared`).
"""

import inspect
from typing import Callable, TypeVar, overload

import numpy as np

from . import _docs
from ._call import _is_sparse, run

F = TypeVar("F", bound=Callable)

SAMPLES = "samples"
ROW = "row"
SCALAR = "scalar"
AS_IS = "as is"

# Every declared function by module name, in the order of declaration.
DECLARED = {}


@overload
def stage(function: F) -> F: ...
@overload
def stage(*, signal: str = "x", coefficients=(), outputs=None) -> Callable[[F], F]: ...


def stage(function=None, *, signal="x", coefficients=(), outputs=None):
    """Declares the decorated def as the function of the module of its name
    (see the module's docstring); ``@stage`` alone takes the defaults."""

    def declare(function):
        name = function.__name__
        made = _make(name, inspect.signature(function),
                     _docs.with_refusals(name, inspect.getdoc(function)),
                     signal, tuple(coefficients), dict(outputs or {}))
        made.__wrapped__ = function
        DECLARED[name] = made
        return made

    return declare if function is None else declare(function)


def undeclared(name):
    """The function of a module that has no declaration: the table's input
    names as parameters (an optional one defaulting to None), the Octave
    module's shapes, and the module's help text as its documentation."""
    parameters = [inspect.Parameter(arg, inspect.Parameter.POSITIONAL_OR_KEYWORD,
                                    default=None if optional else inspect.Parameter.empty)
                  for arg, optional in _docs.inputs(name)]
    return _make(name, inspect.Signature(parameters), _docs.undeclared_docstring(name),
                 None, (), {})


def _as_array(value):
    """`value` as an array, unless it is something that the host reads in a
    way of its own (a sparse matrix, a text)."""
    if _is_sparse(value) or isinstance(value, (str, bytes)):
        return value
    return np.asarray(value)


def _make(name, signature, doc, signal, coefficients, shapes):
    parameters = list(signature.parameters)
    unknown = [p for p in (signal, *coefficients) if p is not None and p not in parameters]
    if unknown:
        raise TypeError(f"{name} declares {unknown} as inputs, which it has not")
    required = sum(p.default is inspect.Parameter.empty
                   for p in signature.parameters.values())
    names = [out for out, _ in _docs.outputs(name)] or ["y"]
    forms = [shapes.get(out, SAMPLES) for out in names]

    def function(*args, **kwargs):
        if not kwargs and required <= len(args) <= len(parameters):
            inputs = list(args)  # the common call, without binding's cost
        else:
            given = signature.bind(*args, **kwargs).arguments
            inputs = [given.get(p) for p in parameters]
        while len(inputs) > required and inputs[-1] is None:
            inputs.pop()
        flat = signal is not None
        for k, parameter in enumerate(parameters[:len(inputs)]):
            if parameter != signal and parameter not in coefficients:
                continue
            inputs[k] = value = _as_array(inputs[k])
            is_array = isinstance(value, np.ndarray)
            flat = flat and is_array and value.ndim < 2
            if parameter in coefficients and is_array and value.ndim == 1:
                inputs[k] = value[None, :]
        result = run(name, len(names), inputs)
        if not flat:
            return result
        shape = np.shape(inputs[parameters.index(signal)])
        if not isinstance(result, tuple):
            return _shaped(result, forms[0], shape)
        return tuple(_shaped(out, form, shape) for out, form in zip(result, forms))

    function.__name__ = function.__qualname__ = name
    function.__module__ = "earstage"
    function.__doc__ = doc
    function.__signature__ = signature
    function.outputs = len(names)
    function.numpy_shapes = signal is not None
    return function


def _shaped(output, form, shape):
    if form == AS_IS:
        return output
    if form == SCALAR:
        return output.reshape(())[()]
    if form == ROW:
        return output.reshape(-1)
    return output.reshape(shape)

