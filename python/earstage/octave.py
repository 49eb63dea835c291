"""The modules in their Octave form, for code ported from Octave:
``earstage.octave.NAME(*inputs)`` takes the inputs positionally, as the
Octave module does (the number given counts for the optional ones: with four
inputs ``ihcpool_param`` uses its defaults, whatever the third holds), and
returns what the Octave module returns, shaped as there: 2-D arrays, a 1-D
input read as one column. Its results are Octave's bit for bit, and so are
those of ``earstage.NAME``, which calls the same gateway::

    from earstage import octave
    y, state = octave.phasorfilt(b, a, x)     # as [y, state] = phasorfilt (b, a, x)
"""

from . import _docs, _earstage
from ._call import run

__all__ = []


def _octave_form(name):
    outputs = len(_docs.outputs(name))

    def form(*inputs):
        return run(name, outputs, inputs)

    form.__name__ = form.__qualname__ = name
    form.__module__ = __name__
    form.__doc__ = _docs.octave_docstring(name)
    form.outputs = outputs
    form.numpy_shapes = False
    return form


for _name in _earstage.modules():
    globals()[_name] = _octave_form(_name)
    __all__.append(_name)
del _name
