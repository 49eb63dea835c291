"""One call of a module: inputs described as host arrays, the gateway run by
the extension, and its outcome turned into outputs, a warning or an error.

Every check on the inputs is the gateway's own: this side only describes what
it was given (class, shape, planes), so a refusal reads exactly as it does in
Octave.
"""

import contextlib
import threading
import warnings

import numpy as np

from . import _earstage
from .errors import ConsoleMessage, InputError, InputTypeError

_INT_MAX = 2**31 - 1

# The largest item size, per dtype kind, whose every value converts to a
# double (a complex double for "c") without loss.
_LOSSLESS_SIZE = {"b": 1, "i": 4, "u": 4, "f": 8, "c": 16}

# The identifiers whose refusal is about the kind of value given.
_TYPE_ERRORS = ("inputNotDouble", "inputSparse", "inputNotNumeric")


def _is_sparse(value):
    # SciPy's sparse matrices and arrays, recognised without importing SciPy.
    return type(value).__module__.startswith("scipy.sparse") and hasattr(
        value, "tocsc"
    )


def _host_shape(shape):
    """Rows and columns as the host sees an array: a 1-D array is one column,
    and every dimension after the first counts into the columns."""
    if len(shape) == 0:
        return 1, 1
    cols = 1
    for extent in shape[1:]:
        cols *= int(extent)
    return int(shape[0]), cols


def _kind(dtype):
    if dtype.kind in "iufc":
        return "numeric"
    if dtype.kind == "b":
        return "logical"
    if dtype.kind in "US":
        return "char"
    return "other"


def _class_name(dtype):
    if dtype.kind in "US":
        return "char"
    if dtype.kind == "O":
        return "object"
    return dtype.name


def _first(array, kind):
    """The first element as a double, as the host's scalar reading gives it
    (a character reads as its code)."""
    if array.size == 0:
        return 0.0
    value = array.flat[0]
    if kind == "numeric":
        return float(np.real(value))
    if kind == "logical":
        return float(bool(value))
    if kind == "char":
        text = value.decode("latin-1") if isinstance(value, bytes) else str(value)
        return float(ord(text[0])) if text else 0.0
    return 0.0


def describe(value, field=False):
    """The host array for one input, as the extension takes it: (class, kind,
    rows, cols, count, re, im, first, sparse, higher), with rows and cols the
    first two dimensions and higher the ones after them (a 1-D array is one
    column); a text adds its characters, and a dict is a struct, described
    field by field.

    An array of a dtype whose every value float64 (complex128 for a complex
    dtype) holds exactly is handed over as the double class: bool, integers
    of up to 32 bits, float16 to float64, complex64 and complex128. It is
    converted (or made column-major) only when it is not Fortran-ordered
    float64 already. Every other class passes through by name, for the
    gateway to refuse: int64 and uint64 (beyond 2**53 not every integer is a
    double, though numpy casts them "safely"), longdouble, text, objects.
    A struct's field (`field`) is the double class only when it is float64
    or complex128, as an Octave struct's field holds a single or a logical as
    such: a state's field cast to float32 or bool is refused, not rounded.
    """
    if _is_sparse(value):
        rows, cols = (int(n) for n in value.shape)
        first = float(np.real(value[0, 0])) if rows and cols else 0.0
        return ("double", "numeric", rows, cols, rows * cols, None, None, first, True, ())
    if isinstance(value, (str, bytes)):
        # A text is a row of characters, as in the host.
        text = value.decode("latin-1") if isinstance(value, bytes) else value
        codes = [ord(c) for c in text]
        return ("char", "char", 1, len(codes), len(codes), None, None,
                float(codes[0]) if codes else 0.0, False, (), text)
    if isinstance(value, dict):
        # A dict is a struct of one element, each value a field (a stream
        # module's state).
        return {str(name): describe(item, field=True) for name, item in value.items()}

    array = np.asarray(value)
    # The gateway sees every dimension, so that it can refuse an array of
    # more than two instead of reading it as rows x (all the others).
    dims = (tuple(int(n) for n in array.shape) + (1, 1))[:max(array.ndim, 2)]
    rows, cols, higher = dims[0], dims[1], dims[2:]
    kind = _kind(array.dtype)
    first = _first(array, kind)
    if field:
        lossless = array.dtype in (np.float64, np.complex128)
    else:
        lossless = array.dtype.itemsize <= _LOSSLESS_SIZE.get(array.dtype.kind, 0)
    if not lossless:
        return (_class_name(array.dtype), kind, rows, cols, array.size,
                None, None, first, False, higher)
    # Trailing dimensions of 1 are none to the gateway: rows x cols x 1 is a
    # matrix.
    matrix = all(n == 1 for n in higher)
    if not matrix or max(_host_shape(array.shape)) > _INT_MAX:
        # More than two dimensions, or too large for the host's counts: the
        # gateway refuses it before it reads any data, so none is converted.
        return ("double", "numeric", rows, cols, array.size, None, None, first, False,
                higher)
    if array.dtype.kind == "c":
        data = np.asarray(array, dtype=np.complex128)
        re = np.ravel(data.real, order="F")
        im = np.ravel(data.imag, order="F")
        return ("double", "numeric", rows, cols, array.size, re, im, first, False, higher)
    # Column-major storage order is a view when the array is float64 and
    # Fortran-contiguous already (every contiguous 1-D array is).
    re = np.ravel(np.asarray(array, dtype=np.float64, order="F"), order="F")
    return ("double", "numeric", rows, cols, array.size, re, None, first, False, higher)


_here = threading.local()


@contextlib.contextmanager
def console_into(lines):
    """Inside the block, the console text of this thread's calls is appended
    to the list `lines` (one item a call) instead of being warned as a
    ConsoleMessage: a caller that runs calls on several threads at once
    (a Dask worker) learns which of its calls printed, as the warnings
    machinery, one per process, cannot tell it. Blocks nest."""
    outer = getattr(_here, "console", None)
    _here.console = lines
    try:
        yield lines
    finally:
        _here.console = outer


def run(module, nargout, inputs, stacklevel=3):
    """Calls `module` with `inputs` and `nargout` output slots; returns the
    filled slots (one array, or a tuple of them)."""
    described = [describe(value) for value in inputs]
    outputs, printed, error_id, message = _earstage.call(
        module, max(nargout, 1), described
    )
    if printed:
        lines = getattr(_here, "console", None)
        if lines is not None:
            lines.append(printed)
        else:
            warnings.warn(printed, ConsoleMessage, stacklevel=stacklevel)
    if error_id is not None:
        if error_id.endswith(":outOfMemory"):
            raise MemoryError(f"{error_id}: {message}")
        what = error_id.rsplit(":", 1)[-1]
        error = InputTypeError if what in _TYPE_ERRORS else InputError
        raise error(error_id, message)
    if nargout == 1:
        return outputs[0]
    return tuple(outputs)
