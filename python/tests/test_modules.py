"""Every module from Python: worked values that the Octave tests check too,
and the properties that hold whatever the values (pieces chain into one
signal, channels never interact, shapes)."""

import math

import numpy as np
import pytest

import earstage
from support import assert_bits_equal, noise

FS = 48000.0
INF, NAN = math.inf, math.nan


def test_phasorfilt_one_pole_impulse_response_and_delay_line():
    p = 0.5 + 0.5j
    y, state = earstage.phasorfilt(np.array([[1.0 + 0j]]), np.array([[1.0, -p]]),
                                   np.array([1.0, 0, 0, 0, 0]))
    assert_bits_equal(y, 2 * np.real(p ** np.arange(5))[:, None])
    assert state.dtype == np.complex128
    assert_bits_equal(state, np.array([[p**4, 0, 0]]))
    # Row and column signals are the same signal; a fourth input of the right
    # length is accepted and both outputs stay as they are with channels.
    x = noise(50, seed=1)
    num, den = np.array([[1.0, 0.5j]]), np.array([[1.0, -0.5 + 0j]])
    assert_bits_equal(earstage.phasorfilt(num, den, x[None, :]), earstage.phasorfilt(num, den, x))
    assert_bits_equal(earstage.phasorfilt(num, den, x, np.array([7.0, 8.0])),
                      earstage.phasorfilt(num, den, x))


def test_levelchirp_worked_values():
    # The transcendental functions (exp, log10, cos) allow a stated tolerance.
    y, level = earstage.levelchirp(np.array([0.0, 1, 0, 0, 0, 0]), 1000.0, 20000.0)
    assert y.shape == level.shape == (6, 1)
    np.testing.assert_allclose(
        y[:, 0], [0, 0.98174562, -0.055829551, -0.081538681, -0.085388909, -0.075393706],
        atol=5e-9)
    np.testing.assert_allclose(
        level[:, 0], [19.978285276, 19.977942671, 19.956227947, 19.934513223,
                      19.912798499, 19.891083775], atol=5e-10)


def test_ihcpool_rests_under_silence_and_param_defaults():
    c0 = 0.0012953543974203723
    y = earstage.ihcpool(np.zeros((20000, 2)), 20000.0)
    assert np.max(np.abs(y - c0)) <= 5e-14 * c0
    x = noise(500, 3, seed=2, lo=-20.0, hi=200.0)
    defaults = np.array([5, 300, 2000, 5.05, 2500, 6580, 66.31])
    # Only exactly three inputs read the vector: four run with the defaults.
    for call in [lambda: earstage.ihcpool_param(x, FS, defaults),
                 lambda: earstage.ihcpool_param(x, FS, np.ones(7), "ignored")]:
        assert_bits_equal(call(), earstage.ihcpool_param(x, FS))
    with pytest.raises(earstage.InputError) as raised:
        earstage.ihcpool_param(x, FS, defaults[:6])
    assert raised.value.identifier == "ihcpool_param:shortParameters"


@pytest.mark.parametrize("x, a, s0, y, s", [
    ([1, 1, 1], 0.5, 2, [0.5, 0.8, 0.9756097560975611], 1.0003048780487804),
    ([1, 2, 3, 4, 5], 0.9, 2,
     [0.5, 1.081081081081081, 1.69194421156924, 2.2662995855318786, 2.75463500991289],
     1.9090737556370774),
    ([1, 2, 3], 0.5, 0, [INF, 0, 0], INF),
    ([1, 2, 3], 0, 0, [INF, 0, NAN], NAN),
])
def test_adaptloop_worked_values(x, a, s0, y, s):
    got_y, got_s = earstage.adaptloop(np.array(x, dtype=float), a, s0)
    assert_bits_equal(got_y, np.array([y]), any_nan=True)
    assert_bits_equal(got_s, np.array([[s]]), any_nan=True)


def test_adaptloop_pieces_chain_into_one_call():
    x = noise(6000, seed=3, lo=0.0, hi=2.0)
    y, s = earstage.adaptloop(x, 0.9995, 0.8)
    pieces, state = [], 0.8
    for part in np.split(x, [1, 700, 701, 3000, 5999]):
        out, state = earstage.adaptloop(part, 0.9995, state)
        pieces.append(out)
    assert_bits_equal(np.hstack(pieces), y)
    assert_bits_equal(state, s)
    # Every column of adaptloop_multi is adaptloop from state 1.
    m = noise(400, 3, seed=4, lo=0.5, hi=3.0)
    multi = earstage.adaptloop_multi(m, 0.99)
    for c in range(3):
        assert_bits_equal(multi[:, c], earstage.adaptloop(m[:, c], 0.99, 1.0)[0][0])


def test_deadtime_worked_values():
    half = 0.5 * np.ones(8)
    expected = np.array([[0, 0, 0.5, 0.25, 0.125, 0.3125, 0.28125, 0.203125]]).T
    assert_bits_equal(earstage.deadtime(half, 2000.0), expected)
    assert_bits_equal(earstage.deadtime(np.column_stack([half, 2 * half]), 2000.0)[:, :1],
                      expected)
    with pytest.raises(earstage.InputError) as raised:
        earstage.deadtime(half, NAN)
    assert raised.value.identifier == "deadtime:badSampleRate"


def test_logtrack_rest_and_channels_never_interact():
    y, v = earstage.logtrack(np.zeros((4, 3)), 1000.0)
    assert_bits_equal(y, np.full((4, 3), -0.009999999999999981))
    assert_bits_equal(v, np.zeros((4, 3)))
    x = np.column_stack([noise(200, seed=5, lo=0.0, hi=1.0), noise(200, seed=6, lo=0.0, hi=1e4),
                         np.zeros(200), np.sin(np.arange(1, 201) / 7)])
    order = [3, 1, 0, 2]
    assert_bits_equal(earstage.logtrack(x[:, order], 16000.0),
                      tuple(out[:, order] for out in earstage.logtrack(x, 16000.0)))


def test_softsat_is_libm_tanh_and_a_row_gives_a_column():
    x = noise(300, 40, seed=7, lo=-15.0, hi=15.0)
    libm = np.vectorize(math.tanh, otypes=[float])
    assert_bits_equal(earstage.softsat(x), libm(x))
    assert earstage.softsat(np.arange(3.0)[None, :]).shape == (3, 1)
    assert earstage.softsat(np.zeros((0, 4))).shape == (0, 4)
    assert_bits_equal(earstage.softsat(np.array([20.0, -INF, 0.5 + 2j])), libm([[20.0, -INF, 0.5]]).T)
