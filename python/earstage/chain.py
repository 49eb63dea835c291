"""Chains of stages run by the engine over sounds of any length, block by
block, every stage carrying its state, the channels on every core::

    import earstage
    chain = earstage.Chain({
        "earstage_chain": 1,
        "stages": [{"stage": "phasorfilt", "id": "bm",
                    "bank": {"flow": 100, "fhigh": 8000, "channels": 40}},
                   {"stage": "scale", "factor": 1000},
                   {"stage": "ihcpool", "id": "cleft"}],
        "taps": [{"of": "cleft", "mean_seconds": 0.001}]})
    taps = chain.run(x, fs=20000.0)           # {"cleft": frames x 40}
    r = chain.run("talk.flac", out="talk")    # a result folder: earstage.read_result

Every tap holds, to the last bit, what calling the modules one by one on the
whole signal (with the same glue between them) gives, for any block length
and thread count; the engine's documentation (docs/engine.md) describes the
chain's form, the input, the taps and the result folder.
"""

import json
import os
import sys

import numpy as np

from . import _engine
from ._call import ModuleError
from .result import read_result

__all__ = ["Chain", "ChainError", "Taps"]


class ChainError(ModuleError, ValueError):
    """The engine refused a chain, an input, an option or an output folder.

    ``identifier`` is ``"earstage_chain:NAME"`` and ``message`` names the
    stage, tap, file or option and the reason, as Octave's earstage_chain
    reports them.
    """


def _refuse(what, message):
    raise ChainError("earstage_chain:" + what, message)


class Taps(dict):
    """The taps of a run kept in memory: name -> array (rows x channels).

    ``run_info`` describes the run: fs, samples, duration and seconds (s),
    real_time (the real-time factor), threads, block, rates and fc (per
    tap: rows per second, the channels' centre frequencies), stage_seconds
    (per stage, summed over the threads), chain (the canonical text), input
    and samples_sha256.
    """

    run_info = None


def _chain_text(chain):
    if isinstance(chain, Chain):
        return chain.text
    if isinstance(chain, dict):
        try:
            return json.dumps(chain, allow_nan=False)
        except (TypeError, ValueError) as e:
            _refuse("badChain", f"the chain cannot be written as JSON: {e}")
    if isinstance(chain, (str, os.PathLike)):
        return os.fspath(chain)
    _refuse("badCall", "a chain is its JSON text, a file that holds it, or a dict, "
            f"not {type(chain).__name__}")


def _samples(x):
    """`x` as a float64 array of frames or frames x channels whose strides
    the engine reads in place (converted only when they are not)."""
    if isinstance(x, np.ndarray):
        kind, size = x.dtype.kind, x.dtype.itemsize
    else:
        x = np.asarray(x)
        kind, size = x.dtype.kind, x.dtype.itemsize
    # Only what a double holds exactly: bool, integers up to 32 bits, floats
    # up to 64.
    if not (kind == "b" or (kind in "iu" and size <= 4) or (kind == "f" and size <= 8)):
        _refuse("badCall", f"samples must be real numbers that a double holds, not {x.dtype}")
    x = np.asarray(x, dtype=np.float64)
    if x.ndim == 2 and x.shape[0] == 1 and x.shape[1] > 1:
        x = x[0]  # a row is one channel
    if x.ndim not in (1, 2):
        _refuse("badCall", f"samples are frames or frames x channels, not of shape {x.shape}")
    if any(s <= 0 or s % 8 for s in x.strides) and x.size > 0:
        x = np.ascontiguousarray(x)
    return x


class _Line:
    """The progress line on stderr, rewritten in place (no tqdm)."""

    def __init__(self):
        self.width = 0

    def __call__(self, done, total, line, last):
        sys.stderr.write("\r" + line.ljust(self.width) + ("\n" if last else ""))
        sys.stderr.flush()
        self.width = len(line)


class _Bar:
    """The progress as a tqdm bar of seconds of sound."""

    def __init__(self, tqdm):
        self.tqdm, self.bar, self.shown = tqdm, None, 0.0

    def __call__(self, done, total, line, last):
        if self.bar is None:
            self.bar = self.tqdm(total=round(total, 1), unit="s", desc="earstage",
                                 bar_format="{desc}: {percentage:3.0f}%|{bar}| {postfix}")
        self.bar.set_postfix_str(line, refresh=False)
        self.bar.update(round(done - self.shown, 1))
        self.shown = round(done, 1)
        if last:
            self.bar.close()

    def close(self):
        if self.bar is not None:
            self.bar.close()


def _progress(progress):
    """The callback the engine calls (done, total, line, last), or None."""
    if progress is False:
        return None
    if callable(progress):
        return lambda done, total, line, last: progress(done, total, line)
    if progress is not None and progress is not True:
        _refuse("badOption", "progress is None or True (tqdm or a line), False, or a callable")
    try:
        from tqdm import tqdm
    except ImportError:
        return _Line()
    return _Bar(tqdm)


class Chain:
    """A chain of stages: ``Chain(description)``.

    The description is the chain's JSON text, the name of a file that holds
    it, or a dict that ``json.dumps`` writes as that text (Python writes every
    double to its last bit). ``text`` is what the engine reads;
    ``canonical`` the normalised text that results record.
    """

    def __init__(self, description):
        self.text = _chain_text(description)
        # Parsed once here, so that a refused chain is refused at once.
        self.canonical = _engine.canonical(self.text)

    def __repr__(self):
        return f"Chain({self.canonical})"

    def description(self):
        """The canonical description as a dict."""
        return json.loads(self.canonical)

    def plan(self, fs):
        """Every stage bound to the sample rate `fs`: a list of dicts with its
        id, stage, channels and centre frequencies ``fc`` and, for
        phasorfilt, its coefficient rows ``b`` and ``a`` (complex, one row
        per channel), as the run uses them."""
        return _engine.plan(self.text, float(fs))

    def torch(self, fs, parameters=()):
        """The chain at the sample rate `fs` as one differentiable function
        of its input and of the chosen stage parameters, with the taps as
        outputs (earstage.torch.ChainFunction; needs PyTorch)."""
        from .torch import chain_function
        return chain_function(self, fs, parameters)

    def run(self, input, fs=None, out=None, *, block=None, threads=None, progress=None,
            resume=False, durable=True, name=None):
        """Runs the chain over `input`.

        input     a sound file's name (any form that libsndfile reads), or
                  samples: frames, or frames x channels (a row is one
                  channel), with their sample rate `fs` in Hz
        out       a result folder to write (absent or empty; or the folder to
                  continue with ``resume=True``); None keeps the taps in
                  memory
        block     samples per block (default 2048)
        threads   threads to run on (default: earstage.get_threads())
        progress  None: a tqdm bar when tqdm is installed (else a line on
                  stderr), shown once the run has taken half a second; False:
                  none; a callable: called as progress(done, total, line)
                  with the seconds of sound done and in all and the line
        durable   False: do not flush the folder's files to the disk at each
                  commit
        name      the input's name in the result, for samples

        Returns the taps (a ``Taps`` dict of arrays, rows x channels) or, with
        `out`, the folder as ``earstage.read_result(out)`` reads it; either
        has ``run_info``. Ctrl-C stops the run between blocks and raises
        KeyboardInterrupt; a folder keeps every block done and resumes.
        Refusals raise ChainError.
        """
        file, data, rate = None, None, 0.0
        if isinstance(input, (str, os.PathLike)):
            file = os.fspath(input)
            if fs is not None:
                _refuse("badCall", "a sound file gives its own sample rate: give no fs")
        else:
            data = _samples(input)
            if fs is None:
                _refuse("badCall", "samples need their sample rate: give fs")
            try:
                rate = float(fs)
            except (TypeError, ValueError):
                _refuse("badCall", f"fs must be a number of Hz, not {type(fs).__name__}")
        for option, value in (("block", block), ("threads", threads)):
            if value is not None and not isinstance(value, (int, np.integer)) or isinstance(value, bool):
                _refuse("badOption", f"'{option}' takes a whole number, not {value!r}")
        if out is not None:
            out = os.fspath(out)
            if not out:
                _refuse("badCall", "out is empty")
        callback = _progress(progress)
        if name is None:
            name = "memory"
        try:
            taps, info = _engine.run(self.text, file, data, rate, str(name), out, bool(resume),
                                     int(block or 0), int(max(-1, min(threads or 0, 1 << 20))),
                                     bool(durable), callback)
        finally:
            if isinstance(callback, _Bar):
                callback.close()
        if taps is None:
            result = read_result(out)
            result.run_info = info
            return result
        taps = Taps(taps)
        taps.run_info = info
        return taps
