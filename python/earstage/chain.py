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

import contextlib
import json
import os

import numpy as np

from . import _engine
from ._progress import Progress
from .errors import ChainError
from .result import read_result

__all__ = ["Chain", "ChainError", "Taps", "check_options"]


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


class _Options:
    """A run's block length and thread count as the engine's arguments take
    them (None: 0, the engine's default). A whole number beyond what an
    argument carries is handed on as the nearest one it does, which is as
    far out of the engine's range, and a refusal shows the value given."""

    # The ranges of the engine's block (int64) and thread (int) arguments.
    _CARRIED = {"block": (-2**63, 2**63 - 1), "threads": (-2**31, 2**31 - 1)}

    def __init__(self, block, threads):
        self.given = {"block": block, "threads": threads}
        self.passed = {}
        for option, value in self.given.items():
            if value is None:
                value = 0
            elif isinstance(value, bool) or not isinstance(value, (int, np.integer)):
                _refuse("badOption", f"'{option}' takes a whole number, not {value!r}")
            low, high = self._CARRIED[option]
            self.passed[option] = min(max(int(value), low), high)
        self.block, self.threads = self.passed["block"], self.passed["threads"]

    @contextlib.contextmanager
    def as_given(self):
        try:
            yield
        except ChainError as e:
            message = e.message
            for option, passed in self.passed.items():
                given = self.given[option]
                if given is not None and int(given) != passed:
                    message = message.replace(f" {passed} ", f" {int(given)} ", 1)
            if message == e.message:
                raise
            raise ChainError(e.identifier, message) from None


def check_options(block=None, threads=None):
    """Refuses, with the engine's ChainError ``earstage_chain:badOption``, a
    block length or thread count that a run would refuse, without a run:
    the engine checks a run's options before it reads anything else (here
    an empty chain, refused next)."""
    options = _Options(block, threads)
    try:
        with options.as_given():
            _engine.run("", None, np.zeros(0), 0.0, "", None, False, options.block,
                        options.threads, False, None)
    except ChainError as e:
        if e.identifier == "earstage_chain:badOption":
            raise


class _Shown(Progress):
    """The engine's progress callback (done, total, line, last) on a bar of
    seconds of sound."""

    def __init__(self):
        super().__init__("earstage")

    def __call__(self, done, total, line, last):
        self.update(round(done, 1), round(total, 1), line)
        if last:
            self.close()


def _progress(progress):
    """The callback the engine calls (done, total, line, last), or None."""
    if progress is False:
        return None
    if callable(progress):
        return lambda done, total, line, last: progress(done, total, line)
    if progress is not None and progress is not True:
        _refuse("badOption", "progress is None or True (tqdm or a line), False, or a callable")
    return _Shown()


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
        self.canonical = _engine.canonical(os.fsencode(self.text))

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
        return _engine.plan(os.fsencode(self.text), float(fs))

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
        threads   threads to run on at most (default: earstage.get_threads());
                  a run takes no more than its chain keeps busy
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
            # As bytes, so that a name that is not UTF-8 reaches the engine.
            file = os.fsencode(input)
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
        options = _Options(block, threads)
        if out is not None:
            out = os.fspath(out)
            if not out:
                _refuse("badCall", "out is empty")
        callback = _progress(progress)
        if name is None:
            name = "memory"
        try:
            with options.as_given():
                taps, info = _engine.run(os.fsencode(self.text), file, data, rate, str(name),
                                         None if out is None else os.fsencode(out),
                                         bool(resume), options.block, options.threads,
                                         bool(durable), callback)
        finally:
            if isinstance(callback, _Shown):
                callback.close()
        if taps is None:
            result = read_result(out)
            result.run_info = info
            return result
        taps = Taps(taps)
        taps.run_info = info
        return taps
