"""The stream functions: a signal split into blocks at random (lengths 0 and 1
among them, blocks with fewer rows than channels, and for deadtime_stream
boundaries inside its dead time of 20 samples) gives, block after block,
the one-shot function's outputs bit for bit; so does the chain with its
state pickled after a block and unpickled in a new process, which goes on
from there. The refusals are the hostile table's (test_replay); the Octave
modules give the same bits (test_octave)."""

import os
import pickle
import subprocess
import sys
import tempfile
from pathlib import Path

import numpy as np
import pytest

import earstage
from support import assert_bits_equal, noise

FS = 20000.0
N = 240
LENGTHS = [0, 1, 2, 3, 7, 13, 19, 20, 21, 40, 64]
BANK = (np.array([[1, 0.5, 0.25], [0.25, 0.1, -0.5], [0, 0.3, 0.2]])
        + 1j * np.array([[0, 0.25, -0.1], [0.4, 0, 0.2], [0.1, 0, -0.3]]),
        np.array([[1, -0.5], [1, 0.3], [1, -0.2]]) + 1j * np.array([[0, 0.4], [0, 0.5], [0, -0.6]]))
PARAMETERS = np.array([12.5, 80, 900, 20, 1200, 3000, 40])

# (stream function, one-shot function, inputs before the signal, the signal,
# inputs after it, signal outputs)
CASES = [
    ("phasorfilt_stream", "phasorfilt", BANK, noise(N, seed=1, lo=-0.5, hi=0.5), (), 1),
    ("levelchirp_stream", "levelchirp", (), noise(N, seed=2, lo=-3e4, hi=3e4), (1500.0, FS), 2),
    ("ihcpool_stream", "ihcpool", (), noise(N, 3, seed=3, lo=-30, hi=3000), (FS,), 1),
    ("ihcpool_param_stream", "ihcpool_param", (), noise(N, 3, seed=4, lo=-30, hi=3000),
     (FS, PARAMETERS), 1),
    ("adaptloop_multi_stream", "adaptloop_multi", (), noise(N, 3, seed=5, lo=0.1, hi=4), (0.95,),
     1),
    ("deadtime_stream", "deadtime", (), noise(N, 3, seed=6, lo=0, hi=0.2), (FS,), 1),
    ("logtrack_stream", "logtrack", (), noise(N, 3, seed=7, lo=1, hi=500), (FS,), 2),
]
IDS = [c[0] for c in CASES]


def split(seed):
    """Block lengths that sum to N, and one more block of none."""
    rng = np.random.default_rng(seed)
    blocks = []
    while sum(blocks) < N:
        blocks.append(min(N - sum(blocks), int(rng.choice(LENGTHS))))
    return blocks + [0]


def run_blocks(case, blocks, first=0, state=None):
    """The blocks' outputs one below the other, from row `first` of the
    signal and from `state`, and the last state."""
    module, _, head, x, tail, nout = case
    outs = [[] for _ in range(nout)]
    for n in blocks:
        *got, state = getattr(earstage, module)(*head, x[first:first + n], *tail, state=state)
        for k in range(nout):
            outs[k].append(got[k])
        first += n
    return [np.concatenate(o, axis=0) for o in outs], state


def whole(case):
    _, name, head, x, tail, nout = case
    out = getattr(earstage, name)(*head, x, *tail)
    return (out if isinstance(out, tuple) else (out,))[:nout]


@pytest.mark.parametrize("case", CASES, ids=IDS)
def test_blocks_give_the_whole_bit_for_bit(case):
    want = whole(case)
    for seed in range(6):
        outs, state = run_blocks(case, split(seed))
        for k, (got, w) in enumerate(zip(outs, want), 1):
            assert_bits_equal(got, w, f"output {k}, split {seed}")
        assert state.stage == case[0]
        assert state.channels.item() == (want[0].shape[1] if want[0].ndim == 2 else 1)
    # Without a state, one call is the one-shot function's.
    module, _, head, x, tail, nout = case
    assert_bits_equal(getattr(earstage, module)(*head, x, *tail)[0], want[0])


CHILD = """
import pickle, sys
import numpy as np
sys.path.insert(0, sys.argv[2])
import test_stream
with open(sys.argv[1], "rb") as f:
    index, blocks, first, state = pickle.load(f)
outs, state = test_stream.run_blocks(test_stream.CASES[index], blocks, first, state)
with open(sys.argv[1], "wb") as f:
    pickle.dump((outs, state), f)
"""


@pytest.mark.parametrize("index", range(len(CASES)), ids=IDS)
def test_a_pickled_state_goes_on_in_another_process(index):
    case = CASES[index]
    blocks = split(100 + index)
    half = len(blocks) // 2
    early, state = run_blocks(case, blocks[:half])
    with tempfile.TemporaryDirectory() as folder:
        path = Path(folder) / "state.pickle"
        path.write_bytes(pickle.dumps((index, blocks[half:], sum(blocks[:half]), state)))
        subprocess.run([sys.executable, "-c", CHILD, str(path), str(Path(__file__).parent)],
                       check=True, env=os.environ.copy())
        rest, last = pickle.loads(path.read_bytes())
    assert last.stage == case[0]
    for k, w in enumerate(whole(case), 1):
        assert_bits_equal(np.concatenate([early[k - 1], rest[k - 1]]), w, f"output {k}")


def test_the_state_is_plain_data():
    x = noise(50, 2, seed=8, lo=0, hi=1000)
    c, state = earstage.ihcpool_param_stream(x[:20], FS)
    assert list(state.keys()) == ["stage", "channels", "fs", "params", "cleft", "free_pool",
                                  "store"]
    assert state.params.shape == (7, 1) and state.cleft.shape == (1, 2)
    assert state.cleft is state["cleft"]
    # A dict of numpy arrays, through np.savez and back; the dict itself is
    # taken too, and [] for the parameters keeps the standard ones.
    with tempfile.TemporaryDirectory() as folder:
        np.savez(Path(folder) / "state.npz", **state.to_dict())
        loaded = earstage.State.from_dict(np.load(Path(folder) / "state.npz"))
    assert loaded == state and pickle.loads(pickle.dumps(state)) == state
    rest = earstage.ihcpool_param_stream(x[20:], FS, None, loaded)[0]
    again = earstage.ihcpool_param_stream(x[20:], FS, [], state.to_dict())[0]
    want = earstage.ihcpool_param(x, FS)
    assert_bits_equal(np.vstack([c, rest]), want)
    assert_bits_equal(np.vstack([c, again]), want)
    # A state is refused with the module's identifier, as in Octave.
    with pytest.raises(earstage.InputError) as refused:
        earstage.ihcpool_stream(x, FS, state)
    assert refused.value.identifier == "ihcpool_stream:stateMismatch"
    assert "is a state of 'ihcpool_param_stream'" in refused.value.message
    changed = state.to_dict()
    del changed["store"]
    with pytest.raises(earstage.InputError, match="has no field store"):
        earstage.ihcpool_param_stream(x, FS, None, changed)


@pytest.mark.parametrize("dtype", [np.float32, np.float16, np.bool_, np.int32])
@pytest.mark.parametrize("field", ["channels", "fs", "cleft"])
def test_a_state_field_of_another_dtype_is_refused_not_rounded(field, dtype):
    # As Octave refuses a single or a logical field: a state continued from
    # rounded values would give other bits than the whole signal's.
    x = noise(50, 2, seed=9, lo=0, hi=1000)
    state = earstage.ihcpool_stream(x[:20], FS)[1].to_dict()
    state[field] = state[field].astype(dtype)
    for given in (state, earstage.State(state)):
        with pytest.raises(earstage.InputError) as refused:
            earstage.ihcpool_stream(x[20:], FS, given)
        assert refused.value.identifier == "ihcpool_stream:stateMismatch"
        assert f"field {field} " in refused.value.message
        assert np.dtype(dtype).name in refused.value.message


def test_the_example_of_the_docs_streams_a_sound_file(tmp_path, monkeypatch):
    """docs/streaming.md's Python example on a short stereo FLAC file: the
    1 ms means that it writes are those of the one-shot functions on the
    whole sound, bit for bit."""
    import re
    import soundfile
    text = (Path(__file__).resolve().parents[2] / "docs" / "streaming.md").read_text()
    example = re.search(r"```python\n(.*?)```", text, re.S).group(1)
    fs = 16000
    sound = np.random.default_rng(3).normal(0, 0.2, (round(2.5 * fs) + 7, 2))
    monkeypatch.chdir(tmp_path)
    soundfile.write("long.flac", sound, fs)
    namespace = {}
    exec(example, namespace)
    got = np.fromfile("long_means.f64").reshape(-1, 64)
    x = soundfile.read("long.flac", always_2d=True)[0].mean(axis=1)
    num, den = namespace["num"], namespace["den"]
    bm = earstage.phasorfilt(num, den, x)[0]
    net = earstage.logtrack(fs * earstage.deadtime(50000 * earstage.ihcpool(1000 * bm, fs) / fs, fs),
                            fs)[0]
    ms = fs // 1000
    k = len(net) // ms * ms
    assert_bits_equal(got, net[:k].reshape(-1, ms, 64).mean(axis=1))


@pytest.mark.parametrize("name", earstage.stream.__all__[1:])
def test_the_examples_in_the_docstrings_run_as_written(name):
    import doctest
    function = getattr(earstage, name)
    assert "\nRaises\n------\n" in function.__doc__ and f"{name}:stateMismatch" in function.__doc__
    finder, runner = doctest.DocTestFinder(), doctest.DocTestRunner()
    tests = finder.find(function, name, globs={})
    assert tests and all(runner.run(test).failed == 0 for test in tests), name
