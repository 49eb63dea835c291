"""Every module from Python in its Octave form (earstage.octave, whose values
the functions share: test_surface): the cases of the Octave tests (worked
values, differential checks against a longhand form, shapes and console
text; the refusals are the one table's, test_replay), and the properties
that hold whatever the values (pieces chain into one signal, channels never
interact)."""

import math

import numpy as np
import pytest

import earstage
from support import assert_bits_equal, ihc_signal, noise, random_bank, with_printed

FS = 48000.0
INF, NAN = math.inf, math.nan
EPS = np.finfo(float).eps
MORE = "More channels than samples?"


def column(values):
    return np.array(values, dtype=float).reshape(-1, 1)


def filter_reference(b, a, x):
    """Direct form: a[0] y[n] = sum_k b[k] x[n-k] - sum_{k>0} a[k] y[n-k]."""
    forward = np.convolve(x, b)[:len(x)]
    y = np.zeros(len(x), dtype=complex)
    for n in range(len(x)):
        back = sum(a[k] * y[n - k] for k in range(1, min(len(a), n + 1)))
        y[n] = (forward[n] - back) / a[0]
    return y


@pytest.mark.parametrize("order", range(7))
def test_phasorfilt_is_twice_the_real_part_of_each_channels_filter(order):
    b, a, x = random_bank(order)
    channels = b.shape[0]
    y, state = earstage.octave.phasorfilt(b, a, x)
    assert y.shape == (500, channels) and state.shape == (1, order + 2)
    for c in range(channels):
        ref = 2 * np.real(filter_reference(b[c], a[c], x))
        assert np.max(np.abs(y[:, c] - ref)) <= 1e-10 * np.max(np.abs(ref)), (order, c)


def test_phasorfilt_mixed_orders_and_real_coefficients():
    x = noise(500, seed=8)
    b, a = np.array([[1, 0.5j]]), np.array([[1, -0.3 + 0.4j, 0.1, 0.05j]])
    for num, den, tol in [(b, a, 1e-12), (a, b, 1e-9)]:
        ref = 2 * np.real(filter_reference(num[0], den[0], x))
        assert np.max(np.abs(earstage.octave.phasorfilt(num, den, x)[0][:, 0] - ref)) < tol
    b, a = np.array([[0.2, 0.3, 0.1]]), np.array([[1, -0.5, 0.2]])
    assert_bits_equal(earstage.octave.phasorfilt(b, a, x), earstage.octave.phasorfilt(b + 0j, a + 0j, x))


def test_phasorfilt_one_pole_impulse_response_and_delay_line():
    p = 0.5 + 0.5j
    impulse = np.array([1.0, 0, 0, 0, 0])
    y, state = earstage.octave.phasorfilt(np.array([[1.0 + 0j]]), np.array([[1.0, -p]]), impulse)
    assert_bits_equal(y, 2 * np.real(p ** np.arange(5))[:, None])
    assert state.dtype == np.complex128
    assert_bits_equal(state, np.array([[p**4, 0, 0]]))
    # Output 2 is the last channel's delay line.
    two = (np.ones((2, 1)), np.array([[1, 0.9], [1, -p]]), impulse)
    assert_bits_equal(earstage.octave.phasorfilt(*two)[1], np.array([[p**4, 0, 0]]))
    # Row and column signals are the same signal; a matrix gives its first
    # columns-count samples in storage order.
    x = noise(50, seed=1)
    num, den = np.array([[1.0, 0.5j]]), np.array([[1.0, -0.5 + 0j]])
    assert_bits_equal(earstage.octave.phasorfilt(num, den, x[None, :]), earstage.octave.phasorfilt(num, den, x))
    m = np.arange(1.0, 13.0).reshape((3, 4), order="F")
    assert_bits_equal(earstage.octave.phasorfilt(num, den, m),
                      earstage.octave.phasorfilt(num, den, np.array([1.0, 2, 3, 4])))
    # Input 4 leaves both outputs alone with channels, and comes back
    # (padded with a zero) without.
    assert_bits_equal(earstage.octave.phasorfilt(*two, np.array([7.0, 8, 9])), earstage.octave.phasorfilt(*two))
    y0, s0 = earstage.octave.phasorfilt(np.zeros((0, 2)), np.zeros((0, 3)), np.array([1.0, 2, 3]),
                                 np.array([7 + 1j, 8, 9, 10]))
    assert y0.shape == (3, 0)
    assert_bits_equal(s0, np.array([[7 + 1j, 8, 9, 0]]))
    y, s = earstage.octave.phasorfilt(np.array([[1.0, 2], [3, 4]]), np.array([[1.0, 0], [1, 0]]),
                               np.zeros((1, 0)))
    assert y.shape == (0, 2)
    assert_bits_equal(s, np.zeros((1, 3)))
    assert_bits_equal(earstage.octave.phasorfilt(1.0, 1.0, np.array([1.0, 2, 3]))[0], column([2, 4, 6]))


def test_levelchirp_worked_values():
    # The transcendental functions (exp, log10, cos) allow a stated tolerance.
    y, level = earstage.octave.levelchirp(np.array([0.0, 1, 0, 0, 0, 0]), 1000.0, 20000.0)
    assert y.shape == level.shape == (6, 1)
    assert y[0, 0] == 0
    np.testing.assert_allclose(
        y[:, 0], [0, 0.98174562, -0.055829551, -0.081538681, -0.085388909, -0.075393706],
        atol=5e-9)
    np.testing.assert_allclose(
        level[:, 0], [19.978285276, 19.977942671, 19.956227947, 19.934513223,
                      19.912798499, 19.891083775], atol=5e-10)


def test_levelchirp_silence_shapes_and_nan():
    # Silence stays silent while the level falls by 20 log10(a) a sample (a
    # repeated rounded product: the tolerance grows with the sample).
    n = 2000
    y, level = earstage.octave.levelchirp(np.zeros(n), 1000.0, 20000.0)
    assert np.all(y == 0)
    i = np.arange(1, n + 1)
    a = math.exp(-1 / (0.02 * 20000))
    assert np.all(np.abs(level[:, 0] - (20 + 20 * i * math.log10(a))) <= 200 * EPS * i)
    # A row is a column, a matrix gives its first columns-count values in
    # storage order, the empty forms give 0 x 1.
    x = np.array([0.5, -1, 2, 0, 0.25, -3, 1.5])
    col = earstage.octave.levelchirp(x[:, None], 1000.0, 20000.0)
    assert_bits_equal(earstage.octave.levelchirp(x[None, :], 1000.0, 20000.0), col)
    assert_bits_equal(earstage.octave.levelchirp(np.arange(1.0, 11).reshape((2, 5), order="F"), 1000.0, 2e4),
                      earstage.octave.levelchirp(np.arange(1.0, 6), 1000.0, 2e4))
    assert_bits_equal(earstage.octave.levelchirp(0.5, 1000.0, 20000.0)[0], col[0][:1])
    for shape in [(0, 0), (1, 0), (0, 1), (0, 4)]:
        assert [out.shape for out in earstage.octave.levelchirp(np.zeros(shape), 1e3, 2e4)] == [(0, 1)] * 2
    # A NaN sample spoils everything from itself on, and nothing before it.
    y, level = earstage.octave.levelchirp(np.array([0.5, -0.25, NAN, 0, 1]), 1000.0, 20000.0)
    assert np.all(np.isfinite(y[:2])) and np.all(np.isfinite(level[:2]))
    assert np.all(np.isnan(y[2:])) and np.all(np.isnan(level[2:]))


DEFAULTS = np.array([5, 300, 2000, 5.05, 2500, 6580, 66.31])
C0 = 0.0012953543974203723


def ihc_longhand(x, fs, p, c, q, w):
    """The transmitter model written out from its equations, every channel
    at once, in the kernel's order of operations."""
    A, B = p[0], p[1]
    dt = 1 / fs
    gdt, ydt, ldt, rdt, xdt = (p[k] * dt for k in range(2, 7))
    c, q, w = (np.full(x.shape[1], v) for v in (c, q, w))
    y = np.zeros(x.shape)
    for i in range(x.shape[0]):
        v = x[i] + A
        v[v <= 0] = 0
        kdt = (gdt / (v + B)) * v
        rep = np.where(q < 1, (1 - q) * ydt, 0.0)
        e, lo, u, back = q * kdt, c * ldt, c * rdt, w * xdt
        q, c, w = ((q - e) + back) + rep, ((c - u) - lo) + e, (w - back) + u
        y[i] = c
    return y


def ihc_rest(p):
    k0 = (p[2] / (p[1] + p[0])) * p[0]
    d = p[4] * k0 + p[3] * (p[5] + p[4])
    c = (k0 / d) * p[3]
    return c, (c / k0) * (p[5] + p[4]), (c / p[6]) * p[5]


def test_ihcpool_against_the_longhand_model():
    x = ihc_signal()
    y = earstage.octave.ihcpool(x, 20000.0)
    assert_bits_equal(y, ihc_longhand(x, 20000.0, DEFAULTS, C0, 0.3587354468215978,
                                      0.1285391635503853))
    assert np.all(np.isnan(y[149:, 3]))
    # (A replenishment rate of 60000 per second is in range from 60 kHz on.)
    for p, fs in [(DEFAULTS, 16000.0), ([5, 300, 1000, 5.05, 2500, 6580, 66.31], 16000.0),
                  ([12.5, 80, 900, 20, 1200, 3000, 40], 16000.0),
                  ([5, 300, 2000, 60000, 2500, 6580, 66.31], 64000.0)]:
        p = np.array(p, dtype=float)
        assert_bits_equal(earstage.octave.ihcpool_param(x, fs, p),
                          ihc_longhand(x, fs, p, *ihc_rest(p)), str(p))
    # The defaults agree with the fixed model to the last digit (their
    # starting free pools are one ulp apart); A = 0 or g = 0 has no rest.
    np.testing.assert_allclose(earstage.octave.ihcpool_param(x[:, :3], 44100.0),
                               earstage.octave.ihcpool(x[:, :3], 44100.0), rtol=1e-15, atol=0)
    for k in (0, 2):
        p = DEFAULTS.copy()
        p[k] = 0
        assert np.all(np.isnan(earstage.octave.ihcpool_param(x, 20000.0, p)))


def test_ihcpool_rest_and_worked_values():
    for fs in [16000.0, 20000.0, 32000.0, 44100.0]:
        s = np.zeros((int(10 * fs), 2))
        for y in [earstage.octave.ihcpool(s, fs), earstage.octave.ihcpool_param(s, fs),
                  earstage.octave.ihcpool_param(s, fs, DEFAULTS)]:
            assert np.max(np.abs(y - C0)) <= 5e-14 * C0, fs
    s = np.zeros((480000, 2))
    assert np.all(earstage.octave.ihcpool(s, 48000.0) == C0)
    assert np.all(earstage.octave.ihcpool_param(s, 48000.0) == C0)
    # Known to five significant digits.
    np.testing.assert_allclose(earstage.octave.ihcpool(column([-5, -5]), 20000.0),
                               column([0.00070726, 0.00038617]), rtol=2e-5)
    assert_bits_equal(earstage.octave.ihcpool(-1e9 * np.ones(2), 20000.0),
                      earstage.octave.ihcpool(column([-5, -5]), 20000.0))
    np.testing.assert_allclose(earstage.octave.ihcpool(1000 * np.ones(3), 20000.0),
                               column([0.028334, 0.041015, 0.046017]), rtol=2e-5)
    np.testing.assert_allclose(
        earstage.octave.ihcpool_param(np.zeros(1000), 20000.0, np.array([5, 300, 1000, 5.05, 2500, 6580, 66.31])),
        np.full((1000, 1), 0.00095335), rtol=2e-5)


def test_ihcpool_param_reads_the_first_seven_of_a_third_input():
    x = ihc_signal()
    p = np.array([5, 300, 1000, 5.05, 2500, 6580, 66.31])
    y = earstage.octave.ihcpool_param(x, 20000.0, p)
    for shaped in [p[:, None], np.r_[p, -1, -2, -3].reshape((2, 5), order="F"), np.r_[p, NAN]]:
        assert_bits_equal(earstage.octave.ihcpool_param(x, 20000.0, shaped), y)
    # Only exactly three inputs read the vector: four run with the defaults.
    y = earstage.octave.ihcpool_param(x, 20000.0)
    for inputs in [(DEFAULTS,), (p, 1.0), ("ab", np.zeros(0))]:
        assert_bits_equal(earstage.octave.ihcpool_param(x, 20000.0, *inputs), y)
    order = [2, 0, 3, 1]
    assert_bits_equal(earstage.octave.ihcpool(x[:, order], 2e4), earstage.octave.ihcpool(x, 2e4)[:, order])
    assert_bits_equal(earstage.octave.ihcpool_param(x[:, order], 2e4, p),
                      earstage.octave.ihcpool_param(x, 2e4, p)[:, order])


@pytest.mark.parametrize("stage", [
    lambda x: earstage.octave.ihcpool(x, 20000.0),
    lambda x: earstage.octave.ihcpool_param(x, 20000.0),
    lambda x: earstage.octave.ihcpool_param(x, 20000.0, np.array([5, 300, 1000, 5.05, 2500, 6580, 66.31])),
], ids=["ihcpool", "ihcpool_param", "ihcpool_param given"])
def test_ihcpool_more_channels_than_samples(stage):
    assert_bits_equal(with_printed(lambda: stage(np.ones((1, 3)))), (np.zeros((1, 3)), MORE))
    y, text = with_printed(lambda: stage(np.zeros((0, 2))))
    assert (y.shape, text) == ((0, 2), MORE)
    y, text = with_printed(lambda: stage(1000 * np.ones((3, 3))))
    assert text == "" and np.all(y == y[:, :1]) and np.all(y > C0)
    y, text = with_printed(lambda: stage(np.zeros((4, 0))))
    assert (y.shape, text) == ((4, 0), "")


def loop_reference(x, a, s):
    """The adaptation step longhand: y = x / s, then s = a s + (1 - a) y."""
    c = 1 - a
    y = np.zeros(len(x))
    for i, value in enumerate(x):
        y[i] = value / s
        s = a * s + c * y[i]
    return y, s


@pytest.mark.parametrize("x, a, s0, y, s", [
    ([1, 1, 1], 0.5, 2, [0.5, 0.8, 0.9756097560975611], 1.0003048780487804),
    ([4, 4, 4], 0.9, 2, [2, 2, 2], 2),
    ([1, 2, 3, 4, 5], 0.9, 2,
     [0.5, 1.081081081081081, 1.69194421156924, 2.2662995855318786, 2.75463500991289],
     1.9090737556370774),
    ([2, 3, 4], 0, 2, [1, 3, 1.3333333333333333], 1.3333333333333333),
    ([1, 2, 3], 0.5, 0, [INF, 0, 0], INF),
    ([1, 2, 3], 0, 0, [INF, 0, NAN], NAN),
    ([1, 2, 3], 1, 0, [INF, NAN, NAN], NAN),
])
def test_adaptloop_worked_values(x, a, s0, y, s):
    x = np.array(x, dtype=float)
    for signal in (x, x[:, None], x[None, :]):
        got_y, got_s = earstage.octave.adaptloop(signal, a, s0)
        assert_bits_equal(got_y, np.array([y]), any_nan=True)
        assert_bits_equal(got_s, np.array([[s]]), any_nan=True)


@pytest.mark.parametrize("a", [0.5, 0.99, 0.9995])
def test_adaptloop_pieces_chain_into_one_call_and_match_longhand(a):
    x = noise(6000, seed=3, lo=0.0, hi=2.0)
    y, s = earstage.octave.adaptloop(x, a, 0.8)
    ry, rs = loop_reference(x, a, 0.8)
    assert_bits_equal(y, ry[None, :])
    assert_bits_equal(s, np.array([[rs]]))
    cuts = np.unique(np.r_[np.random.default_rng(4).integers(0, 6000, 25), 1, 700, 701, 5999])
    pieces, state = [], 0.8
    for part in np.split(x, cuts):
        out, state = earstage.octave.adaptloop(part, a, state)
        pieces.append(out)
    assert_bits_equal(np.hstack(pieces), y)
    assert_bits_equal(state, s)


def test_adaptloop_shapes():
    # A 2 x 3 matrix is a signal of length 3 in storage order.
    assert_bits_equal(earstage.octave.adaptloop(np.array([[2.0, 4, 6], [3, 5, 7]]), 0.0, 2.0),
                      earstage.octave.adaptloop(np.array([2.0, 3, 4]), 0.0, 2.0))
    for shape in [(0, 1), (1, 0), (4, 0), (0, 5)]:
        y, s = earstage.octave.adaptloop(np.zeros(shape), 0.5, 3.25)
        assert y.shape == (1, 0) and s.tolist() == [[3.25]]


def test_adaptloop_multi_is_adaptloop_on_every_column_from_state_one():
    assert_bits_equal(earstage.octave.adaptloop_multi(np.array([[1.0, 4], [2, 5], [3, 6]]), 0.5),
                      np.array([[1, 4], [2, 2], [2, 2.6666666666666665]]))
    m = noise(400, 6, seed=4, lo=0.0, hi=3.0)
    m[16, 3] = 0
    multi = earstage.octave.adaptloop_multi(m, 0.97)
    for c in range(6):
        assert_bits_equal(multi[:, c], earstage.octave.adaptloop(m[:, c], 0.97, 1.0)[0][0])
    order = [2, 0, 5, 1, 4, 3]
    assert_bits_equal(earstage.octave.adaptloop_multi(m[:, order], 0.97), multi[:, order])


def test_adaptloop_multi_more_channels_than_samples():
    both = MORE + "Adaptloop: " + MORE
    for shape in [(1, 4), (0, 3), (2, 3)]:
        assert_bits_equal(with_printed(lambda: earstage.octave.adaptloop_multi(np.ones(shape), 0.5)),
                          (np.zeros(shape), both))
    magic = np.array([[8.0, 1, 6], [3, 5, 7], [4, 9, 2]])
    y, text = with_printed(lambda: earstage.octave.adaptloop_multi(magic, 0.5))
    assert text == "" and y[0].tolist() == magic[0].tolist()
    y, text = with_printed(lambda: earstage.octave.adaptloop_multi(np.zeros((5, 0)), 0.5))
    assert (y.shape, text) == ((5, 0), "")


def test_deadtime_worked_values_and_dead_rows():
    half = 0.5 * np.ones(8)
    expected = column([0, 0, 0.5, 0.25, 0.125, 0.3125, 0.28125, 0.203125])
    assert_bits_equal(earstage.octave.deadtime(half, 2000.0), expected)
    assert_bits_equal(earstage.octave.deadtime(half, -2000.0), expected)
    # Below 1000 Hz no row is dead and every earlier output stays in the window.
    assert_bits_equal(earstage.octave.deadtime(half, 999.0), column(0.5 ** np.arange(1, 9)))
    assert_bits_equal(earstage.octave.deadtime(np.column_stack([half, 2 * half]), 2000.0),
                      np.hstack([expected, earstage.octave.deadtime(2 * half, 2000.0)]))
    # 44 dead rows at 44100 Hz; a signal no longer than its dead rows is
    # all zero, without a message.
    assert np.flatnonzero(earstage.octave.deadtime(0.5 * np.ones(100), 44100.0))[0] == 44
    for x, fs in [(0.5 * np.ones(3), 3000.0), (np.ones((3, 2)), 1e300)]:
        assert_bits_equal(with_printed(lambda: earstage.octave.deadtime(x, fs)),
                          (np.zeros((3, x.size // 3)), ""))


def test_deadtime_more_channels_than_samples():
    assert_bits_equal(with_printed(lambda: earstage.octave.deadtime(np.ones((1, 4)), 2000.0)),
                      (np.zeros((1, 4)), MORE))
    assert_bits_equal(with_printed(lambda: earstage.octave.deadtime(0.5 * np.ones((2, 2)), 999.0)),
                      (np.array([[0.5, 0.5], [0.25, 0.25]]), ""))
    assert earstage.octave.deadtime(np.zeros((5, 0)), 2000.0).shape == (5, 0)


def test_logtrack_worked_values():
    # Rounded to ten significant digits; log, exp and pow add an ulp or two.
    y, v = earstage.octave.logtrack(np.zeros((4, 3)), 1000.0)
    assert_bits_equal(y, np.full((4, 3), -0.009999999999999981))
    assert_bits_equal(v, np.zeros((4, 3)))
    for x, want_v, want_y in [
        ([1], [1], [-0.009489336135]),
        ([1, 1, 1], [1, 0.9945150973, 0.9891400665],
         [-0.009489336135, -0.008984340149, -0.008484956995]),
        ([1e6] * 3, [54.59815003, 42.58258994, 35.56147253],
         [109.3834444, 123.2596897, 135.2358567]),
    ]:
        y, v = earstage.octave.logtrack(np.array(x, dtype=float), 1000.0)
        np.testing.assert_allclose(v, column(want_v), rtol=5e-10, atol=0)
        np.testing.assert_allclose(y, column(want_y), rtol=5e-10, atol=0)
    # A negative sample: the clip gives 300 and output 1 is NaN; the next
    # sample raises the NaN state to the level again.
    y, v = earstage.octave.logtrack(np.array([-1.0, 2.0]), 1000.0)
    assert v[0, 0] == 300 and math.isnan(y[0, 0])
    np.testing.assert_allclose([v[1, 0], y[1, 0]], [11.54870824, -0.1036863975], rtol=5e-10)


def test_logtrack_channels_never_interact_and_more_channels():
    x = np.column_stack([noise(200, seed=5, lo=0.0, hi=1.0), noise(200, seed=6, lo=0.0, hi=1e4),
                         np.zeros(200), np.sin(np.arange(1, 201) / 7)])
    order = [3, 1, 0, 2]
    assert_bits_equal(earstage.octave.logtrack(x[:, order], 16000.0),
                      tuple(out[:, order] for out in earstage.octave.logtrack(x, 16000.0)))
    assert_bits_equal(with_printed(lambda: earstage.octave.logtrack(np.ones((1, 3)), 1000.0)),
                      ((np.zeros((1, 3)), np.zeros((1, 3))), MORE))
    (_, v), text = with_printed(lambda: earstage.octave.logtrack(np.zeros((2, 2)), 1000.0))
    assert text == "" and np.all(v == 0)


def test_softsat_is_libm_tanh():
    libm = np.vectorize(math.tanh, otypes=[float])
    x = 8 * np.random.default_rng(5).standard_normal((300, 400))
    assert_bits_equal(earstage.octave.softsat(x), libm(x))
    r = noise(1000, seed=7, lo=-15.0, hi=15.0)
    assert_bits_equal(earstage.octave.softsat(r[None, :]), libm(r)[:, None])
    assert_bits_equal(earstage.octave.softsat(-x), -earstage.octave.softsat(x))
    assert np.all(np.abs(earstage.octave.softsat(x)) <= 1)
    assert_bits_equal(earstage.octave.softsat(np.array([0.0, 20, -20, 35.5, -1e300, INF, -INF, NAN])),
                      column([0, 1, -1, 1, -1, 1, -1, NAN]), any_nan=True)


def test_softsat_shapes_and_complex_input():
    for shape, out in [((1, 3), (3, 1)), ((3, 1), (3, 1)), ((), (1, 1)), ((1, 0), (0, 1)),
                       ((0, 4), (0, 4)), ((4, 0), (4, 0))]:
        assert earstage.octave.softsat(np.zeros(shape)).shape == out
    # A complex input is read as its real part; nothing is printed.
    y, text = with_printed(lambda: earstage.octave.softsat(np.array([0.5 + 2j, -3 - 1j])))
    assert text == "" and y.dtype == np.float64
    assert_bits_equal(y, column([math.tanh(0.5), math.tanh(-3)]))
