"""earstage: compiled stages of a model of the peripheral auditory system.

The same modules as the Octave ones, with the same gateways, kernels and
results to the last bit, over numpy arrays::

    import numpy as np, earstage
    fs = 48000.0
    x = np.sin(2 * np.pi * 1000 * np.arange(4800) / fs)[:, None] * [1.0, 0.5]
    c = earstage.ihcpool(x, fs)              # 4800 x 2
    y = earstage.adaptloop_multi(c, 0.999)

Every function takes its inputs positionally, as the Octave module does (the
number given counts for the optional ones), and returns one array, or a tuple
where the module has two outputs. The gateway runs without the GIL, so
threads may call modules at once. ``earstage.dask`` runs stages over Dask
arrays and over sound files on a Dask cluster.
"""

from . import _earstage
from ._call import ConsoleMessage, InputError, InputTypeError, ModuleError, run
from ._docs import docstring as _docstring
from ._docs import entry as _entry
from ._version import __version__

__all__ = ["ConsoleMessage", "InputError", "InputTypeError", "ModuleError"]


def _stage(name, outputs, doc):
    def stage(*inputs):
        return run(name, outputs, inputs)

    stage.__name__ = stage.__qualname__ = name
    stage.__module__ = __name__
    stage.__doc__ = doc
    stage.outputs = outputs
    return stage


def _expose():
    for name in _earstage.modules():
        globals()[name] = _stage(name, _entry(name)[0], _docstring(name))
        __all__.append(name)


_expose()
from .stream import *  # noqa: E402,F401,F403  the stream modules and their State
