"""Sound files read whole, through the chain engine's reader: every format
that libsndfile reads, with the engine's refusals (each naming the file)::

    from earstage import read_sound
    x, fs = read_sound("talk.flac")     # frames x channels, float64; Hz

Integer forms read as integer / 2**(bits - 1), exactly, as the engine reads
them for a chain.
"""

import os

import numpy as np

from . import _engine
from .errors import ChainError, SoundError

__all__ = ["SoundError", "read_sound", "sound_extensions"]


def read_sound(path):
    """The sound file at `path` whole, with every channel: (samples, fs).

    samples is a float64 array of frames x channels (column-major, as the
    modules take it; a mono file is one column) and fs the sample rate in
    hertz. A file the reader refuses (unreadable, empty, truncated, a rate
    that is not positive) raises ``earstage.SoundError`` with the reader's
    identifier (``earstage_chain:truncatedFile``, ...: a chain's input is
    refused the same) and a message that names the file. Ctrl-C raises
    KeyboardInterrupt.
    """
    try:
        samples, info = _engine.read(os.fsencode(path))
    except ChainError as e:
        raise SoundError(e.identifier, e.message) from None
    return np.asfortranarray(samples), float(info["rate"])


def sound_extensions():
    """The file name extensions (lower case, without the dot) of the sound
    formats that the reader takes by their header: those that a folder's scan
    picks."""
    return list(_engine.extensions())
