"""The Python functions against the Octave modules on the same inputs: the
same outputs bit for bit (the same kernels and the same libm, so also where
transcendental functions are involved) and the same console text. The
refusals are the one table's, which both hosts replay (test_replay here,
tests/octave/test_replay.m there); an int64 signal, which each host hands
over in its own way, is compared here."""

import numpy as np
import pytest

import earstage
from support import (assert_bits_equal, ihc_signal, noise, octave_available, random_bank,
                     run_in_octave, tone, with_printed)

pytestmark = pytest.mark.skipif(
    not octave_available(),
    reason="needs EARSTAGE_OCTAVE_CLI and EARSTAGE_OCTAVE_DIR (set by CTest)")

FS = 48000.0


def resonators(freqs, fs, width=100.0):
    """One-pole complex resonators: (num, den), one row per frequency."""
    freqs = np.asarray(freqs, dtype=float)[:, None]
    pole = np.exp(-2 * np.pi * width / fs) * np.exp(2j * np.pi * freqs / fs)
    return (1 - np.abs(pole)) + 0j, np.hstack([np.ones_like(pole), -pole])


NUM, DEN = resonators([500, 1000, 4000], FS)
BURST = tone(2400, 1000, FS) * (np.arange(2400) < 1200)
MATRIX = noise(300, 4, seed=1)
POSITIVE = noise(300, 3, seed=2, lo=0.0, hi=20.0)
IHC = ihc_signal()
HALF = 0.5 * np.ones(8)
MULTI = noise(400, 6, seed=4, lo=0.0, hi=3.0)
MULTI[16, 3] = 0.0
IHC_PARAMETERS = [[5, 300, 1000, 5.05, 2500, 6580, 66.31], [12.5, 80, 900, 20, 1200, 3000, 40],
                  [5, 300, 2000, 60000, 2500, 6580, 66.31], [0, 300, 2000, 5.05, 2500, 6580, 66.31]]


def chirp_burst(fs, fc):
    """A tone burst that takes levelchirp's level through c = 0 and back."""
    m = round(0.01 * fs)
    envelope = np.r_[0.01 * np.ones(m), 300 * np.ones(m), 0.001 * np.ones(m)]
    return envelope * np.sin(2 * np.pi * fc * np.arange(3 * m) / fs)

# (label, module, inputs): every module's main paths and its console text, in
# both hosts.
CASES = [
    ("phasorfilt bank", "phasorfilt", [NUM, DEN, BURST]),
    ("phasorfilt column signal and state", "phasorfilt",
     [NUM[:1], DEN[:1], BURST[:, None], np.array([0.5 + 0.25j, 0.0])]),
    ("levelchirp row", "levelchirp", [BURST[None, :], 1000.0, FS]),
    ("levelchirp loud noise", "levelchirp", [noise(2000, seed=3, lo=-3e4, hi=3e4), 2000.0, FS]),
    ("ihcpool", "ihcpool", [POSITIVE, FS]),
    ("ihcpool more channels", "ihcpool", [noise(2, 3), FS]),
    ("ihcpool int64 signal", "ihcpool", [np.zeros((4, 2), dtype=np.int64), FS]),
    ("ihcpool 8 kHz", "ihcpool", [POSITIVE, 8000.0]),
    ("ihcpool 3-D signal", "ihcpool", [POSITIVE.reshape((100, 3, 3), order="F"), FS]),
    ("ihcpool_param defaults", "ihcpool_param", [POSITIVE, FS]),
    ("ihcpool_param given", "ihcpool_param",
     [POSITIVE, FS, np.array([4.0, 250.0, 1800.0, 6.0, 2400.0, 6000.0, 70.0])]),
    ("ihcpool_param four inputs", "ihcpool_param", [POSITIVE, FS, np.ones(7), 1.0]),
    ("adaptloop", "adaptloop", [np.array([1.0, 2.0, 3.0, 4.0, 5.0]), 0.9, 2.0]),
    ("adaptloop matrix", "adaptloop", [np.array([[2.0, 4.0, 6.0], [3.0, 5.0, 7.0]]), 0.0, 2.0]),
    ("adaptloop zero state", "adaptloop", [np.array([1.0, 2.0, 3.0]), 0.0, 0.0]),
    ("adaptloop empty state", "adaptloop", [np.array([1.0]), 0.5, np.zeros((0, 1))]),
    ("adaptloop_multi", "adaptloop_multi", [POSITIVE + 1.0, 0.99]),
    ("adaptloop_multi more channels", "adaptloop_multi", [np.ones((2, 3)), 0.5]),
    ("deadtime", "deadtime", [POSITIVE, FS]),
    ("logtrack", "logtrack", [POSITIVE, FS]),
    ("logtrack square", "logtrack", [noise(3, 3, seed=4, lo=0.0, hi=5.0), FS]),
    ("softsat row", "softsat", [MATRIX[:1] * 5]),
    ("softsat complex", "softsat", [MATRIX * 3 + 1j]),
    ("softsat 3-D", "softsat", [MATRIX.reshape((100, 2, 6), order="F")]),
    ("phasorfilt 3-D coefficients", "phasorfilt", [np.ones((1, 2, 2)) + 0j, DEN[:1], BURST]),
    # The fixtures of the Octave tests.
    *[(f"phasorfilt order {order}", "phasorfilt", list(random_bank(order)))
      for order in range(7)],
    ("phasorfilt mixed orders", "phasorfilt",
     [np.array([[1, 0.5j]]), np.array([[1, -0.3 + 0.4j, 0.1, 0.05j]]), noise(500, seed=8)]),
    ("phasorfilt real coefficients", "phasorfilt",
     [np.array([[0.2, 0.3, 0.1]]), np.array([[1, -0.5, 0.2]]), noise(500, seed=8)]),
    ("phasorfilt matrix signal", "phasorfilt",
     [np.array([[1, 0.5j]]), np.array([[1, -0.5]]), np.arange(1.0, 13).reshape((3, 4), order="F")]),
    ("phasorfilt no channels", "phasorfilt",
     [np.zeros((0, 2)), np.zeros((0, 3)), np.array([1.0, 2, 3]), np.array([7 + 1j, 8, 9, 10])]),
    ("phasorfilt empty signal", "phasorfilt",
     [np.array([[1.0, 2], [3, 4]]), np.array([[1.0, 0], [1, 0]]), np.zeros((1, 0))]),
    *[(f"levelchirp burst {fc} Hz", "levelchirp", [chirp_burst(fs, fc), float(fc), float(fs)])
      for fs, fc in [(20000, 1000), (16000, 250), (44100, 5000)]],
    ("levelchirp silence", "levelchirp", [np.zeros(2000), 1000.0, 20000.0]),
    ("levelchirp NaN", "levelchirp", [np.array([0.5, -0.25, np.nan, 0, 1]), 1000.0, 20000.0]),
    ("levelchirp empty", "levelchirp", [np.zeros((0, 4)), 1000.0, 20000.0]),
    ("ihcpool mixed signal", "ihcpool", [IHC, 20000.0]),
    ("ihcpool below the offset", "ihcpool", [-1e9 * np.ones((2, 1)), 20000.0]),
    *[(f"ihcpool_param mixed signal {k}", "ihcpool_param", [IHC, 16000.0, np.array(p, float)])
      for k, p in enumerate(IHC_PARAMETERS)],
    ("ihcpool_param in range at 64 kHz", "ihcpool_param",
     [IHC, 64000.0, np.array(IHC_PARAMETERS[2], float)]),
    ("ihcpool_param parameter matrix", "ihcpool_param",
     [IHC, 20000.0, np.r_[IHC_PARAMETERS[0], -1, -2, -3].reshape((2, 5), order="F")]),
    ("adaptloop long", "adaptloop", [noise(6000, seed=3, lo=0.0, hi=2.0), 0.9995, 0.8]),
    ("adaptloop a = 1", "adaptloop", [np.array([1.0, 2, 3]), 1.0, 0.0]),
    ("adaptloop empty", "adaptloop", [np.zeros((0, 5)), 0.5, 3.25]),
    ("adaptloop_multi with a zero", "adaptloop_multi",
     [MULTI, 0.97]),
    ("adaptloop_multi no channels", "adaptloop_multi", [np.zeros((5, 0)), 0.5]),
    ("deadtime below 1000 Hz", "deadtime", [HALF, 999.0]),
    ("deadtime negative rate", "deadtime", [np.column_stack([HALF, 2 * HALF]), -2000.0]),
    ("deadtime 44.1 kHz", "deadtime", [0.5 * np.ones(100), 44100.0]),
    ("deadtime all dead", "deadtime", [np.ones((3, 2)), 1e300]),
    ("deadtime more channels", "deadtime", [np.ones((1, 4)), 2000.0]),
    ("logtrack negative sample", "logtrack", [np.array([-1.0, 2.0]), 1000.0]),
    ("logtrack loud", "logtrack", [1e6 * np.ones(3), 1000.0]),
    ("logtrack mixed channels", "logtrack",
     [np.column_stack([noise(200, seed=5, lo=0.0, hi=1.0), noise(200, seed=6, lo=0.0, hi=1e4),
                       np.zeros(200), np.sin(np.arange(1, 201) / 7)]), 16000.0]),
    ("logtrack more channels", "logtrack", [np.ones((1, 3)), 1000.0]),
    ("softsat normal", "softsat", [8 * np.random.default_rng(5).standard_normal((300, 400))]),
    ("softsat special values", "softsat",
     [np.array([0.0, 20, -20, 35.5, -1e300, np.inf, -np.inf, np.nan])]),
]


@pytest.fixture(scope="module")
def octave_results():
    calls = [(module, getattr(earstage.octave, module).outputs, inputs)
             for _, module, inputs in CASES]
    return dict(zip([label for label, _, _ in CASES], run_in_octave(calls)))


def test_the_cases_name_modules_of_this_build():
    # Every module is compared between the two hosts through the case log,
    # which both replay against the test host; these cases add larger inputs.
    assert {module for _, module, _ in CASES} <= set(earstage._earstage.modules())


@pytest.mark.parametrize("label, module, inputs", CASES, ids=[c[0] for c in CASES])
def test_same_as_octave(octave_results, label, module, inputs):
    expected = octave_results[label]
    stage = getattr(earstage.octave, module)
    try:
        got, printed = with_printed(lambda: stage(*inputs))
    except earstage.ModuleError as error:
        assert expected.error_id is not None, f"Octave ran; Python raised {error}"
        # Octave puts the module's name before a module's error message.
        assert (error.identifier, f"{module}: {error.message}") == (
            expected.error_id, expected.message)
        return
    assert expected.error_id is None, f"Octave raised {expected.error_id}: {expected.message}"
    assert printed == expected.printed
    got = got if isinstance(got, tuple) else (got,)
    assert len(got) == len(expected.outputs)
    for k, (mine, theirs) in enumerate(zip(got, expected.outputs), start=1):
        if np.iscomplexobj(mine) and not np.iscomplexobj(theirs):
            # Octave stores a complex result with no imaginary part as real.
            assert not np.any(mine.imag)
        assert_bits_equal(mine, theirs, f"{label}: output {k}")


def test_the_stream_functions_give_the_octave_modules_bits():
    """Each stream module's chain of blocks, the same split in both hosts
    (python/tests/stream_chain.m runs Octave's)."""
    import test_stream
    calls, expected = [], []
    for case in test_stream.CASES:
        module, _, head, x, tail, nout = case
        blocks = test_stream.split(17)
        expected.append(test_stream.run_blocks(case, blocks)[0])
        chain = f"@(varargin)stream_chain('{module}',varargin{{:}})"
        calls.append((chain, nout, [np.array(blocks, dtype=float), float(len(head) + 1),
                                    *head, x, *tail]))
    for case, want, got in zip(test_stream.CASES, expected, run_in_octave(calls)):
        assert got.error_id is None, f"{case[0]}: {got.error_id}: {got.message}"
        for k, (o, w) in enumerate(zip(got.outputs, want), 1):
            # Octave's 2-D outputs hold the values of a 1-D call's.
            assert_bits_equal(np.ravel(o, order="F"), np.ravel(w, order="F"),
                              f"{case[0]} output {k}")
