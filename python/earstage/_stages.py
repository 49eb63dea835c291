"""The model's stages as numpy functions, one declaration each (see
_declare): a signature, and a numpydoc docstring whose Raises section is
added from the module's help file.

Shapes: rows are samples and columns channels, as in Octave. A 1-D signal
(or a 0-D one, one sample) gives outputs of the signal's shape, and the
states that a call returns as 1-D arrays or scalars; a 2-D signal gives
exactly the Octave module's shapes. Results are the Octave module's bit for
bit, whatever the shapes.
"""

from ._declare import ROW, SCALAR, stage

__all__ = ["phasorfilt", "levelchirp", "ihcpool", "ihcpool_param", "adaptloop",
           "adaptloop_multi", "deadtime", "logtrack", "softsat"]


@stage(coefficients=("num", "den"), outputs={"state": ROW})
def phasorfilt(num, den, x, state=None):
    """Filters one real signal through a bank of complex-coefficient IIR
    filters, each channel returning twice the real part of its output.

    Channel c realises ``H_c(z) = (num[c, 0] + num[c, 1] z^-1 + ...) /
    (den[c, 0] + den[c, 1] z^-1 + ...)``, so its output equals
    ``2 * scipy.signal.lfilter(num[c], den[c], x).real`` up to rounding: the
    complex filter plus its twin with conjugated coefficients, a real
    filter. Every channel starts from a cleared delay line; channels never
    interact.

    Parameters
    ----------
    num : array_like, complex or real, shape (nb,) or (nc, nb)
        Numerator coefficients, 1 <= nb <= 7. A 1-D array is one channel's
        coefficients, as ``scipy.signal.lfilter`` reads ``b``; a 2-D array
        has one row per channel (nc channels; 0 rows is a bank of none).
    den : array_like, complex or real, shape (na,) or (nc, na)
        Denominator coefficients, 1 <= na <= 7 (filter order at most 6), in
        the same layout as `num`, with as many rows. ``den[c, 0]`` is not
        checked: 0 there makes the channel NaN.
    x : array_like, real, shape (n,)
        The signal, in any unit (the outputs have the same). A 2-D array is
        read as Octave reads it: its length is its number of columns, or of
        rows when it has one column.
    state : array_like, complex, optional
        At least ``L = max(nb, na)`` elements. It does not seed the filters
        (there is no state carried between calls): it is copied into the
        returned `state` before the filters run, so it shows only in a bank
        of no channel.

    Returns
    -------
    y : ndarray, float64, shape (n,) or (n, nc)
        Each channel's output, sample t in row t: 1-D when `num`, `den` and
        `x` are (one channel's filter over a 1-D signal), else one column per
        channel.
    state : ndarray, complex128, shape (L + 1,)
        The delay line of the last channel after the last sample: with w
        the output of that channel's all-pole part (direct form II),
        ``state[k] = w[n - 1 - k]`` for k = 0 .. L - 2 (0 before the first
        sample), then two zeros. A row (1, L + 1) unless the call is 1-D.

    Examples
    --------
    >>> import numpy as np, earstage
    >>> impulse = np.r_[1.0, np.zeros(4)]
    >>> y, state = earstage.phasorfilt([1.0], [1.0, -0.5j], impulse)
    >>> y                          # 2 Re (0.5j)^t
    array([ 2.   ,  0.   , -0.5  ,  0.   ,  0.125])
    >>> y, state = earstage.phasorfilt(np.ones((3, 1)), np.ones((3, 1)), impulse)
    >>> y.shape                    # three channels
    (5, 3)
    """


@stage
def levelchirp(x, fc, fs):
    """Filters one channel through a level-dependent compensation filter
    centred on its centre frequency.

    A cascade of four second-order pole-zero sections centred on `fc`,
    reshaped for every sample from the level of the filter's own output
    (half-wave rectified and smoothed with a 20 ms time constant): below
    about 31.6 dB the peak lies above `fc`, above it below. Every call
    starts from empty delay lines and a level of 20 dB; a signal processed in
    pieces restarts at every piece. ``help(earstage.octave.levelchirp)``
    gives the sections' design.

    Parameters
    ----------
    x : array_like, real, shape (n,)
        The signal, in signal units (0 dB is an average rectified output of
        0.1 units). A 2-D array is read as Octave reads it: its length is
        its number of columns, or of rows when it has one column.
    fc : float
        The centre frequency in hertz.
    fs : float
        The sample rate in hertz.

    Returns
    -------
    y : ndarray, float64, shape (n,)
        The filtered signal; a column (n, 1) for a 2-D `x`.
    level : ndarray, float64, shape (n,)
        The level track in decibels, one value per sample, from the output
        up to and including that sample; a column (n, 1) for a 2-D `x`.

    Notes
    -----
    The sections are designed from ``exp``, ``pow`` and ``cos`` on every
    sample, so the results are those of the C library the module runs on
    (Octave's, on the same machine, gives the same bits).

    Examples
    --------
    >>> import numpy as np, earstage
    >>> x = np.r_[0.0, 1.0, np.zeros(998)]          # impulse at sample 1
    >>> y, level = earstage.levelchirp(x, 1000.0, 20000.0)
    >>> y.shape, round(float(y[1]), 8), round(float(level[0]), 9)
    ((1000,), 0.98174562, 19.978285276)
    """


@stage
def ihcpool(x, fs):
    """Inner hair-cell transmitter model with fixed parameters, on every
    channel.

    Turns every channel into the transmitter content of an inner hair
    cell's synaptic cleft, through a three-reservoir model (free pool,
    cleft, reprocessing store), one forward-Euler step per sample, with the
    fixed parameters A = 5, B = 300 (signal units), g = 2000, y = 5.05,
    l = 2500, r = 6580, x = 66.31 (per second). Every channel starts at the
    resting state, so silence returns the resting cleft content
    0.0012953543974203723 in every sample. `ihcpool_param` takes the
    parameters from the caller.

    Parameters
    ----------
    x : array_like, real, shape (n,) or (n, channels)
        Samples in rows, channels in columns, in signal units.
    fs : float
        The sample rate in hertz: at least 9080, the lowest at which the
        step keeps every reservoir in range.

    Returns
    -------
    c : ndarray, float64, shape of `x`
        The cleft content of every channel after every sample (a fraction
        of the free pool's capacity).

    Warns
    -----
    ConsoleMessage
        "More channels than samples?" when `x` has more columns than rows;
        `c` is then all zero.

    Examples
    --------
    >>> import numpy as np, earstage
    >>> earstage.ihcpool(np.zeros(3), 20000.0)      # the resting state
    array([0.00129535, 0.00129535, 0.00129535])
    >>> earstage.ihcpool(np.full((4800, 2), 1000.0), 48000.0).shape
    (4800, 2)
    """


@stage
def ihcpool_param(x, fs, params=None):
    """Inner hair-cell transmitter model with the caller's parameters, on
    every channel.

    The model of `ihcpool`, with its seven parameters taken from `params`,
    or the defaults without it. Every channel starts at the resting state of
    the parameters in use, so silence returns its cleft content in every
    sample. With the defaults the resting free pool is one unit in the last
    place above the one `ihcpool` starts from, so the two may differ in the
    last digit.

    Parameters
    ----------
    x : array_like, real, shape (n,) or (n, channels)
        Samples in rows, channels in columns, in signal units.
    fs : float
        The sample rate in hertz: at least the largest of l + r, g, y and x
        of the parameters in use (9080 for the defaults).
    params : array_like, real, optional
        At least 7 elements, any shape; the first seven are A (offset, signal
        units, default 5), B (half-saturation, signal units, 300), g (maximum
        permeability, 1/s, 2000), y (replenishment, 1/s, 5.05), l (loss,
        1/s, 2500), r (reuptake, 1/s, 6580), x (reprocessing, 1/s, 66.31).
        None (the default) uses the defaults. Not checked: A = 0 or g = 0
        makes every output NaN, and a rate that is NaN or infinite makes
        every output NaN at any sample rate.

    Returns
    -------
    c : ndarray, float64, shape of `x`
        The cleft content of every channel after every sample.

    Warns
    -----
    ConsoleMessage
        "More channels than samples?" when `x` has more columns than rows;
        `c` is then all zero.

    Examples
    --------
    >>> import numpy as np, earstage
    >>> p = [5, 300, 1000, 5.05, 2500, 6580, 66.31]   # half the permeability
    >>> c = earstage.ihcpool_param(np.zeros(100), 20000.0, params=np.array(p))
    >>> round(float(c[-1]), 8)
    0.00095335
    """


@stage(outputs={"s": SCALAR})
def adaptloop(x, a, s0):
    """Divisive adaptation loop on one channel, with carried state.

    For each sample x, with the state s before it: ``y = x / s``, then
    ``s = a s + (1 - a) y``. For a constant positive input (and 0 < a < 1)
    state and output settle at sqrt(x). A signal processed in pieces, each
    call starting from the state the previous one returned, gives bit for
    bit the output and state of one call over the whole signal.

    Parameters
    ----------
    x : array_like, real, shape (n,)
        The signal. A 2-D array is read as Octave reads it: its length is
        its number of columns, or of rows when it has one column.
    a : float
        The weight the old state keeps per sample, used as given; for a time
        constant tau at sample rate fs, ``a = exp(-1 / (tau fs))``.
    s0 : float
        The state to start from (the divisor of the first sample); 0 gives
        Inf or NaN, carried on.

    Returns
    -------
    y : ndarray, float64, shape (n,)
        The loop's output; a row (1, n) for a 2-D `x`.
    s : numpy.float64
        The state after the last sample (`s0` for an empty `x`); an array
        (1, 1) for a 2-D `x`.

    Examples
    --------
    >>> import numpy as np, earstage
    >>> y1, s = earstage.adaptloop(np.array([1.0, 2.0]), 0.9, 2.0)
    >>> y2, s = earstage.adaptloop(np.array([3.0, 4.0, 5.0]), 0.9, s)
    >>> whole, _ = earstage.adaptloop(np.arange(1.0, 6.0), 0.9, 2.0)
    >>> bool(np.array_equal(np.r_[y1, y2], whole))
    True
    """


@stage
def adaptloop_multi(x, a):
    """Divisive adaptation loop on every channel of a matrix.

    The loop of `adaptloop` on every channel (column), each with a loop of
    its own starting from state 1, all sharing the coefficient `a`: column j
    of the output equals ``adaptloop(x[:, j], a, 1.0)[0]``. No state is taken
    or returned: every call starts afresh.

    Parameters
    ----------
    x : array_like, real, shape (n,) or (n, channels)
        Samples in rows, channels in columns.
    a : float
        The weight the old state keeps per sample, used as given; for a time
        constant tau at sample rate fs, ``a = exp(-1 / (tau fs))``.

    Returns
    -------
    y : ndarray, float64, shape of `x`
        The loop's output on every channel.

    Warns
    -----
    ConsoleMessage
        "More channels than samples?Adaptloop: More channels than samples?"
        when `x` has more columns than rows; `y` is then all zero.

    Examples
    --------
    >>> import numpy as np, earstage
    >>> earstage.adaptloop_multi(np.array([[1.0, 4.0], [2.0, 5.0], [3.0, 6.0]]), 0.5)
    array([[1.        , 4.        ],
           [2.        , 2.        ],
           [2.        , 2.66666667]])
    """


@stage
def deadtime(x, fs):
    """One-millisecond refractory dead time on every channel.

    Reads every sample as the probability of a discharge within it and
    scales it by the probability that the channel is not still dead from an
    output discharge in the preceding D samples:
    ``y[i] = x[i] (1 - (y[i-D] + ... + y[i-1]))``, with
    ``D = fix(abs(fs * 0.001))`` (44 at 44100 Hz). The first D samples of
    every channel are 0. Below 1000 Hz, D is 0 and every earlier output
    stays in the window.

    Parameters
    ----------
    x : array_like, real, shape (n,) or (n, channels)
        Samples in rows, channels in columns: discharge probabilities per
        sample, normally within 0 .. 1 (not checked).
    fs : float
        The sample rate in hertz; its sign is ignored, and it must be finite.

    Returns
    -------
    y : ndarray, float64, shape of `x`
        The dead-time-limited probabilities; all zero when n <= D.

    Warns
    -----
    ConsoleMessage
        "More channels than samples?" when `x` has more columns than rows;
        `y` is then all zero.

    Examples
    --------
    >>> import numpy as np, earstage
    >>> earstage.deadtime(np.full(8, 0.5), 2000.0)     # D = 2
    array([0.      , 0.      , 0.5     , 0.25    , 0.125   , 0.3125  ,
           0.28125 , 0.203125])
    """


@stage
def logtrack(x, fs):
    """Adaptive network in the logarithmic domain, on every channel.

    Each channel has two states p and q, both 0 at the start of every call;
    every sample is divided by the exponential of the mean of the states
    raised to its log level (``log(x) - 3.5``), limited to 300, and the
    states follow the adapted sample with weights of 1/fs, 100/fs (p) and
    10/fs, 7.5/fs (q). ``help(earstage.octave.logtrack)`` gives every step.
    A negative or NaN sample gives v = 300, a zero sample v = 0.

    Parameters
    ----------
    x : array_like, real, shape (n,) or (n, channels)
        Samples in rows, channels in columns, normally positive (such as a
        discharge rate in spikes per second).
    fs : float
        The sample rate in hertz.

    Returns
    -------
    q : ndarray, float64, shape of `x`
        ``0.14 * 10 ** ((q + p) * 5.75 * 0.025) - 0.15`` of the two new states
        (-0.009999999999999981 when both are 0).
    v : ndarray, float64, shape of `x`
        The adapted samples, in the unit of `x`.

    Warns
    -----
    ConsoleMessage
        "More channels than samples?" when `x` has more columns than rows;
        both outputs are then all zero.

    Notes
    -----
    ``log``, ``exp`` and ``pow`` come from the C library the module runs on
    (Octave's, on the same machine, gives the same bits).

    Examples
    --------
    >>> import numpy as np, earstage
    >>> q, v = earstage.logtrack(np.ones(3), 1000.0)
    >>> [round(float(value), 10) for value in v]
    [1.0, 0.9945150973, 0.9891400665]
    """


@stage
def softsat(x):
    """Element-wise hyperbolic tangent: a smooth, odd saturation with slope 1
    at zero, computed with the C library's ``tanh``.

    Magnitudes of 20 or more give exactly +1 or -1; NaN stays NaN.

    Parameters
    ----------
    x : array_like, real, shape (n,) or (rows, columns)
        Any unit-free values.

    Returns
    -------
    y : ndarray, float64
        The tanh of every element, in the shape of `x`; as in Octave, a 2-D
        row (1, n) gives a column (n, 1).

    Examples
    --------
    >>> import numpy as np, earstage
    >>> earstage.softsat(np.array([0.0, 0.5, 20.0, -np.inf]))
    array([ 0.        ,  0.46211716,  1.        , -1.        ])
    """
