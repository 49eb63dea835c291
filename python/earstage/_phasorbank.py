"""The filter-bank design of Octave's ``phasorbank``, with the same bits.

Every step is Octave's, in its order: the C library's ``log10``, ``pow``,
``exp``, ``cos`` and ``sin`` one value at a time (numpy's own vector forms
of them round differently), Octave's ``linspace`` (built from both ends),
``poly``'s recursion, complex products and quotients as the C runtime forms
them, and Octave's ``\\`` on the 2 x 2 system: the kind of matrix it finds
(triangular, symmetric positive definite or full) and the operations of the
reference LAPACK routines it then calls, written out.
"""

import math

import numpy as np


class PhasorBankError(ValueError):
    """A frequency, channel count or order that ``phasorbank`` refuses;
    ``identifier`` is Octave's, ``phasorbank:badInput``."""

    identifier = "phasorbank:badInput"


def _erbrate(f):
    return 21.4 * math.log10(1 + 0.00437 * f)


def _linspace(x1, x2, n):
    """Octave's linspace: the ends exact, the inside from both ends, an odd
    count's middle the ends' mean."""
    if n == 1 or x1 == x2:
        return [x2] * n
    out = [0.0] * n
    out[0], out[-1] = x1, x2
    delta = (x2 - x1) / (n - 1)
    for i in range(1, n // 2):
        out[i] = x1 + i * delta
        out[n - 1 - i] = x2 - i * delta
    if n % 2:
        out[n // 2] = 0.0 if x1 == -x2 else (x1 + x2) / 2
    return out


def _cexp(re, im):
    """exp of re + i im as the C library's cexp gives it for finite values."""
    e = math.exp(re)
    return complex(e * math.cos(im), e * math.sin(im))


def _reciprocal(z):
    """1 / z with the C runtime's complex quotient (Smith's form)."""
    a, b, c, d = 1.0, 0.0, z.real, z.imag
    if abs(c) < abs(d):
        ratio = c / d
        denom = c * ratio + d
        return complex((a * ratio + b) / denom, (b * ratio - a) / denom)
    ratio = d / c
    denom = d * ratio + c
    return complex((b * ratio + a) / denom, (b - a * ratio) / denom)


def _poly(root, order):
    """Octave's poly of ORDER copies of ROOT: y(2:j+1) -= root .* y(1:j)."""
    y = [complex(1.0, 0.0)] + [complex(0.0, 0.0)] * order
    for j in range(1, order + 1):
        y[1:j + 1] = [y[i] - root * y[i - 1] for i in range(1, j + 1)]
    return y


def _solve2(m11, m12, m21, m22):
    """Octave's [m11, m12; m21, m22] \\ [1; 0] over the reference LAPACK.
    A right-hand side element that is zero is skipped as DTRSM skips it."""
    if m11 != 0 and m22 != 0 and (m21 == 0 or m12 == 0):
        if m21 == 0:                            # upper: DTRTRS
            return 1.0 / m11, 0.0
        x1 = 1.0 / m11                          # lower: DTRTRS
        x2 = 0.0 - x1 * m21
        return x1, x2 / m22 if x2 != 0 else x2
    if m11 > 0 and m22 > 0 and m12 == m21 and m12 * m12 < m11 * m22:
        # Symmetric with a positive diagonal: DPOTRF ('L', through DPOTRF2)
        # and DPOTRS, unless the factor fails.
        l11 = math.sqrt(m11)
        l21 = (1.0 / l11) * m21
        c22 = m22 + (-1.0 * l21) * l21 if l21 != 0 else m22
        if c22 > 0:
            l22 = math.sqrt(c22)
            y1 = 1.0 / l11
            y2 = 0.0 - y1 * l21
            if y2 != 0:
                y2 = y2 / l22
            x2 = y2 / l22
            return (y1 - l21 * x2) / l11, x2
    # Full: DGETRF (through DGETRF2, partial pivoting) and DGETRS.
    b1, b2 = 1.0, 0.0
    if abs(m21) > abs(m11):
        m11, m12, m21, m22 = m21, m22, m11, m12
        b1, b2 = b2, b1
    l21 = m21 * (1.0 / m11)
    u22 = m22 + (-1.0 * m12) * l21 if m12 != 0 else m22
    if b1 != 0:
        b2 = b2 - b1 * l21
    x2 = b2 / u22 if b2 != 0 else b2
    if x2 != 0:
        b1 = b1 - x2 * m12
    return (b1 / m11 if b1 != 0 else b1), x2


def phasorbank(fs, flow, fhigh, channels=None, order=4):
    """Design a bank of complex resonators on the ERB-rate scale for
    :func:`earstage.phasorfilt`, with the bits of Octave's ``phasorbank``.

    Parameters
    ----------
    fs : float
        Sample rate in hertz.
    flow, fhigh : float
        Lowest and highest centre frequency in hertz,
        ``0 < flow <= fhigh < fs / 2``.
    channels : int, optional
        Number of channels; by default one per ERB-rate unit,
        ``floor(E(fhigh) - E(flow)) + 1``. One channel sits at `fhigh`.
    order : int, optional
        Filter order, 1 to 6 (default 4): every channel's poles are one
        ORDER-fold pole.

    Returns
    -------
    b : ndarray of complex128, shape (channels, 1)
        Numerators, one gain per channel: the real filter that `phasorfilt`
        runs has gain 1 and phase 0 at each centre frequency.
    a : ndarray of complex128, shape (channels, order + 1)
        Denominator rows, ``a[:, 0] == 1``.
    fc : ndarray of float64, shape (channels,)
        Centre frequencies in hertz, ascending.

    Raises
    ------
    PhasorBankError
        A frequency, channel count or order out of range
        (``phasorbank:badInput``, a ``ValueError``).

    Examples
    --------
    >>> b, a, fc = earstage.phasorbank(20000, 100, 8000, 32)
    >>> y, _ = earstage.phasorfilt(b, a, np.random.randn(20000))  # 20000 x 32
    """
    fs, flow, fhigh = (float(v) for v in (fs, flow, fhigh))
    if not (fs > 0 and flow > 0 and flow <= fhigh and fhigh < fs / 2):
        raise PhasorBankError(f"phasorbank: needs 0 < FLOW <= FHIGH < FS/2 "
                              f"(got {flow:g}, {fhigh:g}, {fs:g})")
    if channels is None:
        channels = math.floor(_erbrate(fhigh) - _erbrate(flow)) + 1
    if not (float(channels) == int(channels) and channels >= 1):
        raise PhasorBankError("phasorbank: CHANNELS must be a positive integer")
    if order not in range(1, 7) or float(order) != int(order):
        raise PhasorBankError("phasorbank: ORDER must be an integer from 1 to 6")
    channels, order = int(channels), int(order)

    if channels == 1:
        fc = [fhigh]
    else:
        fc = [(math.pow(10.0, r / 21.4) - 1) / 0.00437
              for r in _linspace(_erbrate(flow), _erbrate(fhigh), channels)]
    beta = (math.factorial(order - 1) ** 2 * 2 ** (2 * order - 2)
            / (math.pi * math.factorial(2 * order - 2)))
    decay = -2 * math.pi * beta

    b = np.empty((channels, 1), complex)
    a = np.empty((channels, order + 1), complex)
    for c, f in enumerate(fc):
        erb = 24.7 + 0.108 * f
        # exp (-2 pi beta erb / fs) .* exp (2i pi f / fs), the second a cexp
        # of a zero real part.
        r = math.exp(decay * erb / fs)
        turn = _cexp(0.0, 2 * math.pi * f / fs)
        row = _poly(complex(r * turn.real, r * turn.imag), order)
        a[c] = row
        # The real filter's response at w is g H(w) + conj (g H(-w)); the
        # complex g makes it exactly 1 at the centre frequency.
        w = 2 * math.pi * f / fs
        down = up = complex(0.0, 0.0)
        for k in range(order + 1):
            down += row[k] * _cexp(-0.0, -w * k)
            up += row[k] * _cexp(0.0, w * k)
        u = _reciprocal(down)
        v = _reciprocal(up).conjugate()
        g = _solve2((u + v).real, -(u - v).imag, (u + v).imag, (u - v).real)
        b[c, 0] = complex(*g)
    return b, a, np.array(fc)
