"""Reading a result folder of the chain engine, a time range at a time.

A result folder holds one ``.npy`` file per tap (float64, one row per time
step, one column per channel) and ``manifest.json`` (the chain, the input,
the samples done, every tap's valid rows). After an interrupted run a tap's
file may hold rows beyond the last complete block; only the rows that the
manifest counts are valid, and only those are read::

    from earstage.result import read_result
    r = read_result("out")
    r.taps                      # ['cleft', 'chirp.level', ...]
    x = r.tap("cleft")          # rows x channels, memory-mapped, read-only
    part = r.tap("cleft", 1000, 2000)   # rows 1000 to 1999
    t = r.times("cleft", 1000, 2000)    # their times in seconds
    r.fc                        # per tap, in tap order: the channels' centre frequencies

The manifest and every tap file are checked as a resumed run checks them
(every field's presence, type and range, the fields against each other and
against the files, which must be regular files of the folder's own); any
other folder raises :class:`ResultError`.
"""

import json
import os

import numpy as np

from . import _engine
from .errors import ResultError

__all__ = ["Result", "ResultError", "read_result"]


class Result:
    """A result folder: its manifest and its taps.

    Parameters
    ----------
    folder : str or os.PathLike
        The folder the engine wrote.

    Attributes
    ----------
    manifest : dict
        ``manifest.json`` as it is.
    chain : dict
        The chain description the result was made with.
    complete : bool
        True when the run ended; False for a run still going or cut short,
        whose taps are valid up to ``samples_done`` input samples.
    samples_done, fs : int, float
        Input samples done, and the input's sample rate in hertz.
    fc : list of ndarray
        Per tap, in the order of :attr:`taps`: its channels' centre
        frequencies in hertz (empty where none are known, and for results
        of earlier versions), as Octave's ``{m.taps.fc}``.
    """

    def __init__(self, folder):
        self.folder = os.fspath(folder)
        text, identifier, message = _engine.read_manifest(os.fsencode(self.folder))
        if text is None:
            raise ResultError(identifier, message)
        self.manifest = m = json.loads(text)
        self.chain = m["chain"]
        self.complete = m["complete"]
        self.samples_done = m["samples_done"]
        self.fs = float(m["fs"])
        self._taps = {t["name"]: t for t in m["taps"]}

    @property
    def taps(self):
        """The taps' names, in the chain's order."""
        return [t["name"] for t in self.manifest["taps"]]

    @property
    def fc(self):
        """Per tap, in tap order: its channels' centre frequencies (Hz)."""
        return [np.asarray(t.get("fc", []), dtype=np.float64) for t in self.manifest["taps"]]

    def info(self, name):
        """The manifest's entry of tap `name` (file, rows, channels, reduce,
        length, rate, fc)."""
        try:
            return self._taps[name]
        except KeyError:
            raise ResultError("earstage_read:noSuchTap",
                              f"'{self.folder}' has no tap '{name}' (it has "
                              f"{', '.join(self.taps)})") from None

    def tap(self, name, start=None, stop=None):
        """Rows ``start:stop`` of tap `name` (Python slice rules over its
        valid rows), as a read-only array mapped from its file: nothing is
        read until it is used.

        Returns
        -------
        ndarray, shape (rows, channels), float64
        """
        t = self.info(name)
        rows, channels = t["rows"], t["channels"]
        fd, identifier, message = _engine.open_tap(
            os.fsencode(self.folder), t["file"], channels, rows, self.complete)
        if fd is None:
            raise ResultError(identifier, message)
        with os.fdopen(fd, "rb") as f:
            if rows == 0:
                data = np.empty((0, channels))
            else:
                data = np.memmap(f, dtype="<f8", mode="r", offset=_engine.npy_header_bytes,
                                 shape=(rows, channels))
        return data[start:stop]

    def times(self, name, start=None, stop=None):
        """The time in seconds of rows ``start:stop`` of tap `name`: of the
        sample kept, or of the middle of the frame for a mean."""
        t = self.info(name)
        index = np.arange(t["rows"])[start:stop].astype(np.float64)
        length = t["length"]
        if t["reduce"] == "mean":
            return (index * length + (length - 1) / 2) / self.fs
        return index * length / self.fs

    def __repr__(self):
        state = "complete" if self.complete else f"{self.samples_done} samples done"
        return f"<earstage result '{self.folder}': {', '.join(self.taps)}; {state}>"


def read_result(folder):
    """Opens the result folder `folder`; see :class:`Result`."""
    return Result(folder)
