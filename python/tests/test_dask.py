"""The Dask helpers on a local cluster on loopback: every result equals one
direct call, bit for bit."""

import warnings
import wave

import dask.array as da
import distributed
import numpy as np
import pytest

import earstage
from earstage.dask import FS, Step, map_channels, map_files, process_file, read_wav
from support import assert_bits_equal, noise

RATE = 16000.0


@pytest.fixture(scope="module")
def client():
    cluster = distributed.LocalCluster(
        n_workers=2, threads_per_worker=2, processes=False, protocol="tcp://",
        host="127.0.0.1", dashboard_address=None)
    with cluster, distributed.Client(cluster, timeout=60) as connected:
        yield connected


POSITIVE = noise(500, 7, seed=11, lo=0.0, hi=40.0)


CHANNEL_STAGES = [
    (earstage.ihcpool, [RATE]),
    (earstage.ihcpool_param, [RATE, np.array([4.0, 250, 1800, 6, 2400, 6000, 70])]),
    (earstage.adaptloop_multi, [0.995]),
    (earstage.deadtime, [RATE]),
    (earstage.logtrack, [RATE]),
    (earstage.softsat, []),
]


@pytest.mark.parametrize("stage, inputs", CHANNEL_STAGES,
                         ids=[stage.__name__ for stage, _ in CHANNEL_STAGES])
def test_map_channels_equals_one_direct_call(client, stage, inputs):
    # Uneven blocks along both axes: the sample chunks are merged, the
    # channel chunks kept.
    x = da.from_array(POSITIVE, chunks=((200, 300), (3, 1, 3)))
    got = map_channels(stage, x + 1.0, *inputs)
    want = stage(POSITIVE + 1.0, *inputs)
    if isinstance(want, tuple):
        assert all(out.chunks[1] == (3, 1, 3) for out in got)
        got = tuple(client.compute(list(got), sync=True))
    else:
        assert got.chunks == ((500,), (3, 1, 3))
        got = client.compute(got, sync=True)
    assert_bits_equal(got, want)


def test_map_channels_runs_a_refused_signal_as_one_block(client):
    # 2 samples of 6 channels: the stage refuses the whole, though blocks of
    # two channels would pass.
    x = da.from_array(np.ones((2, 6)), chunks=(2, 2))
    got = client.compute(map_channels(earstage.deadtime, x, RATE), sync=True)
    with pytest.warns(earstage.ConsoleMessage):
        assert_bits_equal(got, earstage.deadtime(np.ones((2, 6)), RATE))


@pytest.mark.parametrize("stage, inputs", [(earstage.softsat, []), (earstage.logtrack, [RATE])])
@pytest.mark.parametrize("channels", [0, 5])
def test_map_channels_one_sample_has_the_stages_shape(client, stage, inputs, channels):
    # softsat reads one row as a row vector and gives a column.
    row = noise(channels, seed=3)[None, :]
    got = map_channels(stage, da.from_array(row, chunks=(1, 2)), *inputs)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", earstage.ConsoleMessage)
        want = stage(row, *inputs)
    got = tuple(got) if isinstance(got, tuple) else (got,)
    want = want if isinstance(want, tuple) else (want,)
    assert [g.shape for g in got] == [w.shape for w in want]
    assert_bits_equal(tuple(client.compute(list(got), sync=True)), want)


@pytest.mark.parametrize("stage", [earstage.logtrack, earstage.octave.logtrack],
                         ids=["function", "Octave form"])
def test_map_channels_of_a_1d_signal_has_the_stages_shape(client, stage):
    x = POSITIVE[:, 0] + 1.0
    got = map_channels(stage, da.from_array(x, chunks=100), RATE)
    want = stage(x, RATE)
    assert [g.shape for g in got] == [w.shape for w in want]
    assert_bits_equal(tuple(client.compute(list(got), sync=True)), want)


def write_wav(path, samples, width, fs=int(RATE)):
    """Integer samples (frames x channels) as a PCM WAV file."""
    samples = np.asarray(samples)
    if width == 1:
        raw = (samples + 128).astype(np.uint8).tobytes()
    elif width == 3:
        raw = samples.astype("<i4").view(np.uint8).reshape(-1, 4)[:, :3].tobytes()
    else:
        raw = samples.astype(f"<i{width}").tobytes()
    with wave.open(str(path), "wb") as file:
        file.setnchannels(samples.shape[1])
        file.setsampwidth(width)
        file.setframerate(fs)
        file.writeframes(raw)


@pytest.mark.parametrize("width", [1, 2, 3, 4])
def test_read_wav_scales_every_width_exactly(tmp_path, width):
    full = 2 ** (8 * width - 1)
    samples = np.array([[0, -full], [1, full - 1], [-1, full // 2]])
    write_wav(tmp_path / "x.wav", samples, width, fs=22050)
    signal, fs = read_wav(tmp_path / "x.wav")
    assert fs == 22050.0 and signal.flags.f_contiguous
    assert_bits_equal(signal, samples / full)


def test_map_files_equals_the_chain_called_directly(client, tmp_path):
    rng = np.random.default_rng(12)
    paths = []
    for k, channels in enumerate([1, 2, 1]):
        path = tmp_path / f"sound{k}.wav"
        write_wav(path, rng.integers(-20000, 20000, size=(3000 + 500 * k, channels)), 2)
        paths.append(path)
    chain = [Step(earstage.softsat), Step(earstage.ihcpool, FS),
             Step(earstage.logtrack, FS, output=1), Step(earstage.adaptloop_multi, 0.99)]
    results = client.gather(map_files(client, paths, chain))
    assert len(results) == len(paths)
    for path, got in zip(paths, results):
        x, fs = read_wav(path)
        want = earstage.adaptloop_multi(
            earstage.logtrack(earstage.ihcpool(earstage.softsat(x), fs), fs)[1], 0.99)
        assert_bits_equal(got, want, str(path))
        assert_bits_equal(process_file(path, chain), want)
