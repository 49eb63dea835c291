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
"""

import json
import os

import numpy as np

from ._call import ModuleError

__all__ = ["Result", "ResultError", "read_result"]


class ResultError(ModuleError, ValueError):
    """A folder that is not a result, a tap that it lacks, or damage.

    ``identifier`` is one of ``earstage_read:notResult``,
    ``earstage_read:noSuchTap`` and ``earstage_read:damaged``.
    """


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
    """

    def __init__(self, folder):
        self.folder = os.fspath(folder)
        path = os.path.join(self.folder, "manifest.json")
        try:
            with open(path, encoding="utf-8") as f:
                self.manifest = json.load(f)
        except FileNotFoundError:
            raise ResultError("earstage_read:notResult",
                              f"'{self.folder}' holds no result (no manifest.json)") from None
        except (OSError, ValueError) as e:
            raise ResultError("earstage_read:damaged",
                              f"the manifest of '{self.folder}' cannot be read: {e}") from None
        m = self.manifest
        if m.get("format") != "earstage-result" or not isinstance(m.get("taps"), list):
            raise ResultError("earstage_read:notResult",
                              f"'{path}' is not the manifest of an earstage result")
        self.chain = m.get("chain")
        self.complete = bool(m.get("complete"))
        self.samples_done = int(m.get("samples_done", 0))
        self.fs = float(m.get("fs", 0))
        self._taps = {t["name"]: t for t in m["taps"]}

    @property
    def taps(self):
        """The taps' names, in the chain's order."""
        return [t["name"] for t in self.manifest["taps"]]

    def info(self, name):
        """The manifest's entry of tap `name` (file, rows, channels, reduce,
        length, rate)."""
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
        rows, channels = int(t["rows"]), int(t["channels"])
        path = os.path.join(self.folder, t["file"])
        if rows == 0:
            data = np.empty((0, channels))
        else:
            try:
                data = np.load(path, mmap_mode="r", allow_pickle=False)
            except (OSError, ValueError) as e:
                raise ResultError("earstage_read:damaged",
                                  f"'{path}' cannot be read: {e}") from None
            if (data.dtype != np.float64 or data.ndim != 2 or data.shape[1] != channels
                    or data.shape[0] < rows):
                raise ResultError("earstage_read:damaged",
                                  f"'{path}' holds {data.shape} {data.dtype}; the manifest "
                                  f"counts {rows} rows of {channels} doubles")
            data = data[:rows]
        return data[start:stop]

    def times(self, name, start=None, stop=None):
        """The time in seconds of rows ``start:stop`` of tap `name`: of the
        sample kept, or of the middle of the frame for a mean."""
        t = self.info(name)
        index = np.arange(int(t["rows"]))[start:stop].astype(np.float64)
        length = int(t.get("length", 1))
        if t.get("reduce") == "mean":
            return (index * length + (length - 1) / 2) / self.fs
        return index * length / self.fs

    def __repr__(self):
        state = "complete" if self.complete else f"{self.samples_done} samples done"
        return f"<earstage result '{self.folder}': {', '.join(self.taps)}; {state}>"


def read_result(folder):
    """Opens the result folder `folder`; see :class:`Result`."""
    return Result(folder)
