"""The Python functions against the Octave modules on the same inputs: the
same outputs bit for bit (the same kernels and the same libm, so also where
transcendental functions are involved), the same console text, and the same
refusals with the same identifiers and messages."""

import warnings

import numpy as np
import pytest

import earstage
from support import assert_bits_equal, noise, octave_available, run_in_octave, tone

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

# (label, module, inputs): every module's main paths, its console text and
# its refusals, in both hosts.
CASES = [
    ("phasorfilt bank", "phasorfilt", [NUM, DEN, BURST]),
    ("phasorfilt column signal and state", "phasorfilt",
     [NUM[:1], DEN[:1], BURST[:, None], np.array([0.5 + 0.25j, 0.0])]),
    ("phasorfilt rows differ", "phasorfilt", [NUM, DEN[:2], BURST]),
    ("phasorfilt too many", "phasorfilt", [np.ones((1, 8)) + 0j, DEN[:1], BURST]),
    ("phasorfilt short state", "phasorfilt", [NUM, DEN, BURST, np.array([1.0])]),
    ("levelchirp row", "levelchirp", [BURST[None, :], 1000.0, FS]),
    ("levelchirp loud noise", "levelchirp", [noise(2000, seed=3, lo=-3e4, hi=3e4), 2000.0, FS]),
    ("ihcpool", "ihcpool", [POSITIVE, FS]),
    ("ihcpool more channels", "ihcpool", [noise(2, 3), FS]),
    ("ihcpool int64 signal", "ihcpool", [np.zeros((4, 2), dtype=np.int64), FS]),
    ("ihcpool_param defaults", "ihcpool_param", [POSITIVE, FS]),
    ("ihcpool_param given", "ihcpool_param",
     [POSITIVE, FS, np.array([4.0, 250.0, 1800.0, 6.0, 2400.0, 6000.0, 70.0])]),
    ("ihcpool_param four inputs", "ihcpool_param", [POSITIVE, FS, np.ones(7), 1.0]),
    ("ihcpool_param short", "ihcpool_param", [POSITIVE, FS, np.ones(6)]),
    ("adaptloop", "adaptloop", [np.array([1.0, 2.0, 3.0, 4.0, 5.0]), 0.9, 2.0]),
    ("adaptloop matrix", "adaptloop", [np.array([[2.0, 4.0, 6.0], [3.0, 5.0, 7.0]]), 0.0, 2.0]),
    ("adaptloop zero state", "adaptloop", [np.array([1.0, 2.0, 3.0]), 0.0, 0.0]),
    ("adaptloop empty state", "adaptloop", [np.array([1.0]), 0.5, np.zeros((0, 1))]),
    ("adaptloop_multi", "adaptloop_multi", [POSITIVE + 1.0, 0.99]),
    ("adaptloop_multi more channels", "adaptloop_multi", [np.ones((2, 3)), 0.5]),
    ("adaptloop_multi too few inputs", "adaptloop_multi", [POSITIVE]),
    ("deadtime", "deadtime", [POSITIVE, FS]),
    ("deadtime infinite rate", "deadtime", [POSITIVE, np.inf]),
    ("logtrack", "logtrack", [POSITIVE, FS]),
    ("logtrack square", "logtrack", [noise(3, 3, seed=4, lo=0.0, hi=5.0), FS]),
    ("softsat row", "softsat", [MATRIX[:1] * 5]),
    ("softsat complex", "softsat", [MATRIX * 3 + 1j]),
]


@pytest.fixture(scope="module")
def octave_results():
    calls = [(module, getattr(earstage, module).outputs, inputs)
             for _, module, inputs in CASES]
    return dict(zip([label for label, _, _ in CASES], run_in_octave(calls)))


def test_every_module_is_compared():
    assert {module for _, module, _ in CASES} == set(earstage._earstage.modules())


@pytest.mark.parametrize("label, module, inputs", CASES, ids=[c[0] for c in CASES])
def test_same_as_octave(octave_results, label, module, inputs):
    expected = octave_results[label]
    stage = getattr(earstage, module)
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        try:
            got = stage(*inputs)
        except earstage.ModuleError as error:
            assert expected.error_id is not None, f"Octave ran; Python raised {error}"
            # Octave puts the module's name before a module's error message.
            assert (error.identifier, f"{module}: {error.message}") == (
                expected.error_id, expected.message)
            return
    assert expected.error_id is None, f"Octave raised {expected.error_id}: {expected.message}"
    printed = "".join(str(w.message) for w in caught
                      if issubclass(w.category, earstage.ConsoleMessage))
    assert printed == expected.printed
    got = got if isinstance(got, tuple) else (got,)
    assert len(got) == len(expected.outputs)
    for k, (mine, theirs) in enumerate(zip(got, expected.outputs), start=1):
        if np.iscomplexobj(mine) and not np.iscomplexobj(theirs):
            # Octave stores a complex result with no imaginary part as real.
            assert not np.any(mine.imag)
        assert_bits_equal(mine, theirs, f"{label}: output {k}")
