"""The stages over Dask, in memory: one multi-channel stage over a
``dask.array`` split along its channels, and a chain of stages over sound
files on a ``dask.distributed`` client, every result coming back to the
client (``earstage.corpus`` writes a corpus's results to disk instead).

    import dask.array as da, earstage
    from earstage.dask import FS, Step, map_channels, map_files

    x = da.from_array(signal, chunks=(-1, 16))      # samples x channels
    c = map_channels(earstage.ihcpool, x, 48000.0).compute()

    chain = [Step(earstage.ihcpool, FS), Step(earstage.adaptloop_multi, 0.999)]
    futures = map_files(client, ["a.wav", "b.flac"], chain)
    results = client.gather(futures)     # arrays, or FileError for a bad file

Both are exact: the matrix stages never let channels interact, and a file's
chain runs on one worker as one direct call per stage, so every result equals
the direct call on the whole signal bit for bit.

Threads: a Dask worker already runs a task on each of its threads, so every
task here runs its stages on one thread of earstage's own (``threads=1``, in
an ``earstage.threads`` block of the task's thread: other tasks and the
worker process keep their counts). Give ``threads=n`` to let each task use n
(worker threads times n should not exceed the worker's cores), or
``threads=0`` for the worker process's count.
"""

import functools
import os

import numpy as np

from ._call import console_into
from ._threads import threads as _threads
from .errors import FileError, ModuleError
from .sound import read_sound

__all__ = ["FS", "FileError", "Step", "map_channels", "map_files", "process_file", "read_wav"]


def _run_block(stage, inputs, outputs, threads, block):
    with _threads(threads):
        result = stage(block, *inputs)
    if outputs == 1:
        return result
    return np.stack(result)


def map_channels(stage, signal, *inputs, threads=1):
    """Runs a multi-channel stage over a Dask array, block by block of channels.

    stage: a module whose input 1 is a samples x channels matrix (``ihcpool``,
    ``ihcpool_param``, ``adaptloop_multi``, ``deadtime``, ``logtrack``,
    ``softsat``). signal: a ``dask.array`` (or anything ``dask.array.asarray``
    takes), samples x channels; a 1-D signal is one channel. inputs: the
    stage's further inputs (sample rate, coefficient, parameters), the same
    for every block. threads: the threads each block's call runs on (1, the
    default: the worker's threads run blocks side by side; 0: the worker
    process's count).

    Returns a ``dask.array`` of the stage's output, or a tuple of them for a
    stage with two outputs, chunked along the channels as the signal is. The
    blocks hold every sample of their channels (chunks along the samples are
    merged first). A 1-D signal gives what the stage gives for it: 1-D
    outputs from the functions ``earstage.NAME``, a column from their
    Octave forms ``earstage.octave.NAME``. A signal with more channels than samples, which the stage
    refuses as a whole, runs as one block, so that it gives what the stage
    gives.
    """
    import dask.array as da

    x = da.asarray(signal)
    flat = x.ndim == 1 and getattr(stage, "numpy_shapes", False)
    if x.ndim == 1:
        x = x[:, None]
    if x.ndim != 2:
        raise ValueError("map_channels needs a samples x channels signal")
    samples, channels = x.shape
    x = x.rechunk((samples, channels) if channels > samples else {0: -1})
    outputs = getattr(stage, "outputs", 1)
    run = functools.partial(_run_block, stage, inputs, outputs, threads)
    if samples == 1 and channels != 1:
        # One row, one block: a stage may read it as a row vector (softsat
        # gives a column), so the output's shape is the stage's own on a row
        # of zeros.
        with console_into([]):
            chunks = tuple((n,) for n in run(np.zeros((1, channels))).shape)
    else:
        chunks = ((outputs,),) + x.chunks if outputs > 1 else x.chunks
    if outputs == 1:
        y = x.map_blocks(run, dtype=np.float64, meta=np.empty((0, 0)), chunks=chunks)
        return y[:, 0] if flat else y
    stacked = x.map_blocks(run, dtype=np.float64, meta=np.empty((0, 0, 0)),
                           new_axis=0, chunks=chunks)
    return tuple(stacked[k, :, 0] if flat else stacked[k] for k in range(outputs))


def read_wav(path):
    """The sound file at `path` as (signal, fs): ``earstage.read_sound``,
    the engine's reader, under its older name (any format libsndfile reads,
    not WAV alone)."""
    return read_sound(path)


class _SampleRate:
    def __repr__(self):
        return "FS"


FS = _SampleRate()
"""Stands for the file's sample rate among a Step's inputs."""


class Step:
    """One stage of a chain: ``Step(stage, *inputs, output=None)`` calls
    ``stage(x, *inputs)`` on the previous step's result x (the file's signal
    for the first), with ``FS`` among the inputs replaced by the file's
    sample rate; for a stage with two outputs, ``output`` picks the one that
    goes on (0 or 1; both, as a tuple, when None)."""

    def __init__(self, stage, *inputs, output=None):
        self.stage = stage
        self.inputs = inputs
        self.output = output

    def __call__(self, x, fs):
        inputs = [fs if isinstance(a, _SampleRate) else a for a in self.inputs]
        result = self.stage(x, *inputs)
        return result if self.output is None else result[self.output]

    def __repr__(self):
        name = getattr(self.stage, "__name__", repr(self.stage))
        parts = [name] + [repr(a) for a in self.inputs]
        if self.output is not None:
            parts.append(f"output={self.output}")
        return f"Step({', '.join(parts)})"


def process_file(path, chain, threads=1):
    """Reads the sound file at `path` (``earstage.read_sound``: any format
    that libsndfile reads) and runs every step of `chain` (Steps, or any
    callables taking (x, fs)) in turn, each stage's call on `threads`
    threads (see the module's notes); returns the last step's result.

    A file that cannot be read, a step that refuses its input, or a step that
    prints on the console (``earstage.ConsoleMessage``, such as "More
    channels than samples?", after which its output is zeros) raises
    ``earstage.FileError`` naming the file, the step and the reason.
    """
    path = os.fspath(path)
    try:
        x, fs = read_sound(path)
    except ModuleError as e:
        raise FileError(path, e.identifier, e.message) from None
    with _threads(threads):
        for step in chain:
            printed = []
            with console_into(printed):  # this thread's calls alone
                try:
                    x = step(x, fs)
                except ModuleError as e:
                    raise FileError(path, e.identifier,
                                    f"'{path}': {step!r}: {e.message}") from None
            if printed:
                raise FileError(path, "earstage_corpus:consoleMessage",
                                f"'{path}': {step!r} printed {' '.join(printed)!r}: its output "
                                "is not the model's")
    return x


def _file_or_error(path, chain, threads=1):
    try:
        return process_file(path, chain, threads)
    except FileError as e:
        return e


def map_files(client, paths, chain, threads=1):
    """Runs `chain` (see ``process_file``) over every sound file in `paths`
    on a ``dask.distributed`` client, one task per file, each on `threads`
    of earstage's threads; returns the futures, in the order of `paths`.
    ``client.gather`` collects the results: each is the file's result, or
    the ``earstage.FileError`` that says why that file failed (returned, not
    raised, so that one bad file loses no other result). Each call makes new
    tasks, so a file rewritten between calls is read again.

    This is the in-memory path: every result comes back to the client.
    ``earstage.corpus`` runs a chain of the engine over a corpus with the
    results written to disk by the workers, resumably. The workers must be
    able to read the paths and import earstage.
    """
    chain = list(chain)
    return client.map(_file_or_error, [os.fspath(p) for p in paths], chain=chain,
                      threads=threads, pure=False)
