"""earstage.phasorbank against Octave's phasorbank: the same coefficients
and centre frequencies bit for bit over rates, ranges, counts (even, odd,
one, the default) and every order, and the same refusals."""

import numpy as np
import pytest

import earstage
from support import assert_bits_equal, octave_available, run_in_octave

# (fs, flow, fhigh, channels or None for the default, order)
DESIGNS = [
    (20000, 100, 8000, 40, 4),      # the README's bank
    (44100, 100, 8000, 64, 4),
    (16000, 80, 7000, 33, 1),       # an odd count: linspace's middle
    (48000, 50, 20000, 7, 2),
    (8000, 200, 3000, None, 3),     # one per ERB-rate unit
    (32000, 1000, 1000, 5, 5),      # flow == fhigh
    (22050, 300, 5000, 1, 6),       # one channel, at fhigh
    (9080, 120, 4000, 100, 4),
]
# A sweep of rates and orders: Octave's solve of the gain's 2 x 2 system is
# Cholesky's on about one channel in five (a symmetric matrix), LU's on the
# rest.
DESIGNS += [(fs, 80, 0.4 * fs, 64, order) for fs in (16000, 44100, 48000) for order in range(1, 7)]


@pytest.mark.skipif(not octave_available(),
                    reason="needs EARSTAGE_OCTAVE_CLI and EARSTAGE_OCTAVE_DIR (set by CTest)")
def test_the_bits_of_octave():
    calls = [("phasorbank", 3, [float(v) for v in d if v is not None] if d[3] is not None
              else [float(d[0]), float(d[1]), float(d[2]), np.zeros((0, 0)), float(d[4])])
             for d in DESIGNS]
    for design, result in zip(DESIGNS, run_in_octave(calls)):
        assert result.error_id is None, (design, result.message)
        b, a, fc = earstage.phasorbank(*design)
        assert_bits_equal((b, a, fc[:, None]), tuple(result.outputs))


@pytest.mark.parametrize("args, words", [
    ((20000, 0, 8000), "0 < FLOW <= FHIGH < FS/2"),
    ((20000, 900, 800), "0 < FLOW <= FHIGH < FS/2"),
    ((20000, 100, 10000), "0 < FLOW <= FHIGH < FS/2"),
    ((20000, 100, 8000, 0), "CHANNELS must be a positive integer"),
    ((20000, 100, 8000, 2.5), "CHANNELS must be a positive integer"),
    ((20000, 100, 8000, 4, 7), "ORDER must be an integer from 1 to 6"),
    ((20000, 100, 8000, 4, 1.5), "ORDER must be an integer from 1 to 6"),
])
def test_refusals(args, words):
    with pytest.raises(earstage.PhasorBankError, match=words) as caught:
        earstage.phasorbank(*args)
    assert caught.value.identifier == "phasorbank:badInput"
    assert isinstance(caught.value, ValueError)


def test_unit_gain_through_phasorfilt():
    """The design's point: each channel's real filter passes its centre
    frequency at gain 1 (the rounding of an order-4 section)."""
    fs = 20000.0
    b, a, fc = earstage.phasorbank(fs, 100, 8000, 8, 4)
    n = np.arange(40000)
    for c in (0, 7):
        y, _ = earstage.phasorfilt(b[c], a[c], np.sin(2 * np.pi * fc[c] * n / fs))
        x = np.sin(2 * np.pi * fc[c] * n / fs)
        assert np.max(np.abs(y[-5000:] - x[-5000:])) < 1e-6
