"""earstage: compiled stages of a model of the peripheral auditory system.

The same modules as the Octave ones, with the same gateways, kernels and
results to the last bit, as numpy functions::

    import numpy as np, earstage
    fs = 48000.0
    x = np.sin(2 * np.pi * 1000 * np.arange(4800) / fs)[:, None] * [1.0, 0.5]
    c = earstage.ihcpool(x, fs)              # 4800 x 2: samples x channels
    y = earstage.adaptloop_multi(c, 0.999)
    q, v = earstage.logtrack(c[:, 0] * 1e4, fs)   # a 1-D signal: 1-D results

Every function has its parameters by name (``help(earstage.NAME)``); an
optional one defaults to None. A 1-D signal gives outputs of its shape, a 2-D
one the Octave module's shapes; a 1-D coefficient array is one channel's
coefficients, as ``scipy.signal.lfilter`` reads them. A module with two
outputs returns a tuple. ``earstage.octave`` holds every module in its
Octave form, positional as in Octave, for code ported from there. The
gateway runs without the GIL, so threads may call modules at once.
``earstage.dask`` runs stages over Dask arrays and over sound files on a
Dask cluster. ``earstage.phasorbank`` designs Octave's ``phasorbank``
filter banks for ``phasorfilt``, with the same bits.
"""

from . import _earstage
from ._version import __version__
from .errors import (ChainError, ConsoleMessage, CorpusError, FileError, InputError,
                     InputTypeError, ModuleError, SoundError)
from .chain import Chain, Taps
from .corpus import Summary, corpus
from .result import ResultError, read_result
from .sound import read_sound
from ._phasorbank import PhasorBankError, phasorbank
from ._threads import get_threads, set_threads, threads

# The functions. A file that declares further ones (with _declare.stage, or
# by hand) is imported here, before the rest of the table is filled in.
from ._stages import *  # noqa: F401,F403  (the model's stages)
from .stream import *  # noqa: F401,F403  (the stream modules and their State)
from . import octave
from ._declare import DECLARED as _DECLARED
from ._declare import undeclared as _undeclared

__all__ = ["Chain", "ChainError", "ConsoleMessage", "CorpusError", "FileError", "InputError",
           "InputTypeError", "ModuleError", "PhasorBankError", "ResultError", "SoundError",
           "Summary", "Taps", "corpus", "get_threads", "octave", "phasorbank", "read_result",
           "read_sound", "set_threads", "threads"]


def _expose():
    """Every module of this build: its function as declared (or written by
    hand) in a file imported above or, for a module without one, a function
    made from the table. A declared module that this build lacks is not
    offered."""
    built = _earstage.modules()
    for name in built:
        if name not in globals():
            globals()[name] = _DECLARED.get(name) or _undeclared(name)
        __all__.append(name)
    for name in set(_DECLARED) - set(built):
        globals().pop(name, None)


_expose()
