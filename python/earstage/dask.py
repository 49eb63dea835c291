"""The stages over Dask: one multi-channel stage over a ``dask.array`` split
along its channels, and a chain of stages over sound files on a
``dask.distributed`` client.

    import dask.array as da, earstage
    from earstage.dask import FS, Step, map_channels, map_files

    x = da.from_array(signal, chunks=(-1, 16))      # samples x channels
    c = map_channels(earstage.ihcpool, x, 48000.0).compute()

    chain = [Step(earstage.ihcpool, FS), Step(earstage.adaptloop_multi, 0.999)]
    futures = map_files(client, ["a.wav", "b.wav"], chain)
    results = client.gather(futures)

Both are exact: the matrix stages never let channels interact, and a file's
chain runs on one worker as one direct call per stage, so every result equals
the direct call on the whole signal bit for bit.
"""

import functools
import warnings
import wave

import numpy as np

__all__ = ["FS", "Step", "map_channels", "map_files", "process_file", "read_wav"]


def _run_block(stage, inputs, outputs, block):
    result = stage(block, *inputs)
    if outputs == 1:
        return result
    return np.stack(result)


def map_channels(stage, signal, *inputs):
    """Runs a multi-channel stage over a Dask array, block by block of channels.

    stage: a module whose input 1 is a samples x channels matrix (``ihcpool``,
    ``ihcpool_param``, ``adaptloop_multi``, ``deadtime``, ``logtrack``,
    ``softsat``). signal: a ``dask.array`` (or anything ``dask.array.asarray``
    takes), samples x channels; a 1-D signal is one channel. inputs: the
    stage's further inputs (sample rate, coefficient, parameters), the same
    for every block.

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
    run = functools.partial(_run_block, stage, inputs, outputs)
    if samples == 1 and channels != 1:
        # One row, one block: a stage may read it as a row vector (softsat
        # gives a column), so the output's shape is the stage's own on a row
        # of zeros.
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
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
    """A PCM WAV file (8, 16, 24 or 32 bits) as (signal, fs): float64
    samples x channels scaled to [-1, 1) (divided by 2**(bits - 1), exactly),
    and the sample rate in hertz."""
    with wave.open(str(path), "rb") as file:
        channels = file.getnchannels()
        width = file.getsampwidth()
        fs = float(file.getframerate())
        raw = file.readframes(file.getnframes())
    if width == 1:
        values = np.frombuffer(raw, dtype=np.uint8).astype(np.float64) - 128.0
    elif width == 3:
        b = np.frombuffer(raw, dtype=np.uint8).reshape(-1, 3).astype(np.int32)
        values = ((b[:, 0] | (b[:, 1] << 8) | (b[:, 2] << 16)) << 8) >> 8
    elif width in (2, 4):
        values = np.frombuffer(raw, dtype=f"<i{width}")
    else:
        raise ValueError(f"{path}: {8 * width}-bit samples are not supported")
    signal = values.astype(np.float64).reshape(-1, channels) / float(2 ** (8 * width - 1))
    return np.asfortranarray(signal), fs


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


def process_file(path, chain):
    """Reads the WAV file at `path` and runs every step of `chain` (Steps, or
    any callables taking (x, fs)) in turn; returns the last step's result."""
    x, fs = read_wav(path)
    for step in chain:
        x = step(x, fs)
    return x


def map_files(client, paths, chain):
    """Runs `chain` (see ``process_file``) over every WAV file in `paths` on a
    ``dask.distributed`` client, one task per file; returns the futures, in
    the order of `paths` (``client.gather`` collects the results). The
    workers must be able to read the paths and import earstage."""
    chain = list(chain)
    return client.map(process_file, [str(p) for p in paths], chain=chain)
