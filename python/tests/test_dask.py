"""The Dask helpers on a local cluster on loopback: every result equals one
direct call, bit for bit."""

import threading
import warnings
import wave

import dask.array as da
import distributed
import numpy as np
import pytest
import soundfile

import earstage
from earstage.dask import FS, FileError, Step, map_channels, map_files, process_file, read_wav
from earstage.dask import _file_or_error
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


def test_map_files_keeps_every_good_result_and_names_each_bad_file(client, tmp_path):
    rng = np.random.default_rng(13)
    good = []
    for k, (name, subtype) in enumerate([("a.wav", "PCM_16"), ("b.flac", "PCM_24"),
                                         ("c.wav", "FLOAT")]):
        good.append(tmp_path / name)
        soundfile.write(str(good[-1]), rng.uniform(-0.5, 0.5, (2000 + 100 * k, 2)), int(RATE),
                        subtype=subtype)
    empty = tmp_path / "empty.wav"
    empty.write_bytes(b"")
    # Two samples of three channels: ihcpool prints "More channels than
    # samples?" and gives zeros, which must not pass for a result.
    few = tmp_path / "few.wav"
    soundfile.write(str(few), np.full((2, 3), 0.25), int(RATE), subtype="PCM_16")
    chain = [Step(earstage.ihcpool, FS), Step(earstage.adaptloop_multi, 0.99)]
    paths = [good[0], empty, good[1], few, good[2]]
    results = client.gather(map_files(client, paths, chain))
    for path, got in zip(good, [results[0], results[2], results[4]]):
        x, fs = earstage.read_sound(path)
        assert_bits_equal(got, earstage.adaptloop_multi(earstage.ihcpool(x, fs), 0.99), str(path))
    assert isinstance(results[1], FileError) and results[1].path == str(empty)
    assert results[1].identifier == "earstage_chain:emptyInput" and str(empty) in str(results[1])
    assert isinstance(results[3], FileError)
    assert results[3].identifier == "earstage_corpus:consoleMessage"
    assert "More channels than samples?" in results[3].message and str(few) in results[3].message
    with pytest.raises(FileError, match="More channels than samples"):
        process_file(few, chain)


def test_a_console_message_fails_only_the_file_whose_step_printed(tmp_path):
    # Two files on two threads of one process, as on a worker of two
    # threads: the one step prints while the other file's step runs.
    good, few = tmp_path / "good.wav", tmp_path / "few.wav"
    soundfile.write(str(good), np.full((100, 1), 0.25), int(RATE), subtype="PCM_16")
    soundfile.write(str(few), np.full((2, 3), 0.25), int(RATE), subtype="PCM_16")
    few_in, good_in, printed = threading.Event(), threading.Event(), threading.Event()

    def prints(x, fs):
        few_in.set()
        good_in.wait(30)
        try:
            return earstage.ihcpool(x, fs)
        finally:
            printed.set()

    def waits(x, fs):
        good_in.set()
        printed.wait(30)
        return x

    outcome = {}
    runs = {"few": threading.Thread(target=lambda: outcome.update(
                few=_file_or_error(few, [prints]))),
            "good": threading.Thread(target=lambda: outcome.update(
                good=_file_or_error(good, [waits])))}
    runs["few"].start()
    assert few_in.wait(30)
    runs["good"].start()
    for run in runs.values():
        run.join(60)
    assert outcome["few"].identifier == "earstage_corpus:consoleMessage"
    assert_bits_equal(outcome["good"], earstage.read_sound(good)[0])


def test_map_files_reads_a_file_rewritten_between_calls(client, tmp_path):
    # The first call's futures are still held when the file is rewritten.
    path = tmp_path / "x.wav"
    chain = [Step(earstage.softsat)]
    held, got = [], []
    for seed in (1, 2):
        x = np.random.default_rng(seed).uniform(-0.5, 0.5, (1000, 1))
        soundfile.write(str(path), x, int(RATE), subtype="FLOAT")
        held.append(map_files(client, [path], chain))
        got.append(client.gather(held[-1])[0])
        assert_bits_equal(got[-1], earstage.softsat(earstage.read_sound(path)[0]))
    assert not np.array_equal(got[0], got[1])
