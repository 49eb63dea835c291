"""The stages in plain PyTorch operations, one sample a step: slow, and
independent of the kernels and their adjoints. Their forward agrees with
ours to rounding (the arithmetic is the model's, the order of operations
PyTorch's), and autograd through them gives the gradients that the adjoint
kernels must match. For the tests (and the benchmark's comparison) only.

Signals are (channels, samples) rows, as earstage.torch's kernels hold
them. The loops walk the samples of x.unbind (whose backward is one stack),
not x[:, t] (whose backward fills a zero gradient of the whole x for every
sample: quadratic in the samples)."""

import math

import torch


def adaptloop(x, a, s0):
    """The loop on every row from its state in s0 (channels,): the outputs
    and the final states."""
    s, out = s0, []
    for column in x.unbind(1):
        y = column / s
        s = a * s + (1 - a) * y
        out.append(y)
    return (torch.stack(out, 1) if out else x.new_zeros(x.shape)), s


def phasorfilt(num, den, x):
    """The bank (num (nc, nb), den (nc, na), complex) on one signal x (n,):
    every channel's output, (nc, n), in direct form II."""
    nc, nb = num.shape
    na = den.shape[1]
    taps = max(nb, na)
    s = [x.new_zeros(nc, dtype=torch.complex128) for _ in range(taps - 1)]
    out = []
    for sample in x.unbind(0):
        w = sample.to(torch.complex128)
        for j in range(1, na):
            w = w - den[:, j] * s[j - 1]
        w = w / den[:, 0]
        y = num[:, 0] * w
        for j in range(1, nb):
            y = y + num[:, j] * s[j - 1]
        out.append(2 * y.real)
        s = ([w] + s)[:taps - 1]
    return torch.stack(out, 1) if out else x.new_zeros(nc, 0)


def softsat(x):
    return torch.tanh(x)


IHCPOOL_DEFAULTS = (5.0, 300.0, 2000.0, 5.05, 2500.0, 6580.0, 66.31)
# ihcpool's stored resting state (c0, q0; w0 = c0 r / x as stored).
IHCPOOL_REST = (0.0012953543974203723, 0.3587354468215978, 99.23088523601267)


def ihcpool(x, fs, params=None):
    """The transmitter model on every row from rest: ihcpool's stored resting
    state (params None) or ihcpool_param's, computed from the seven params (a
    tensor)."""
    if params is None:
        a, b, g, y, l, r, xr = (torch.tensor(v, dtype=x.dtype) for v in IHCPOOL_DEFAULTS)
        c = torch.full((x.shape[0],), IHCPOOL_REST[0], dtype=x.dtype)
        q = torch.full((x.shape[0],), IHCPOOL_REST[1], dtype=x.dtype)
        w = c * IHCPOOL_REST[2]
    else:
        a, b, g, y, l, r, xr = params
        k0 = (g / (b + a)) * a
        c0 = (k0 / (l * k0 + y * (r + l))) * y
        c, q, w = (c0.expand(x.shape[0]), ((c0 / k0) * (r + l)).expand(x.shape[0]),
                   ((c0 / xr) * r).expand(x.shape[0]))
    dt = 1.0 / fs
    out = []
    for column in x.unbind(1):
        s = column + a
        v = torch.where(s <= 0, torch.zeros_like(s), s)
        kdt = ((g * dt) / (v + b)) * v
        rep = torch.where(q < 1, (1 - q) * (y * dt), torch.zeros_like(q))
        e, lo, u, p = q * kdt, c * (l * dt), c * (r * dt), w * (xr * dt)
        q, c, w = ((q - e) + p) + rep, ((c - u) - lo) + e, (w - p) + u
        out.append(c)
    return torch.stack(out, 1) if out else x.new_zeros(x.shape)


def deadtime(x, fs):
    """The dead time on every row from its start: D = |fs 0.001| dead rows."""
    dead = int(abs(fs * 0.001))
    zero = x.new_zeros(x.shape[0])
    total, out = zero, []
    for t, column in enumerate(x.unbind(1)):
        if t < dead:
            out.append(zero)
            continue
        y = (1 - total) * column
        total = (total - (out[t - dead] if dead > 0 else zero)) + y
        out.append(y)
    return torch.stack(out, 1) if out else x.new_zeros(x.shape)


def logtrack(x, fs):
    """The log-domain network on every row from states 0: (value, adapted).
    Positive samples only (at a zero one, autograd's log gives 0 inf)."""
    p = q = x.new_zeros(x.shape[0])
    values, adapted = [], []
    for column in x.unbind(1):
        level = torch.log(column) - 3.5
        m1 = torch.where(level >= p, level, p)
        m2 = torch.where(q >= level - 1, q, level - 1)
        r = column / torch.exp((m1 + m2) * 0.5)
        v = torch.where(r < 300, r, torch.full_like(r, 300.0))
        wp = torch.where(v > m1, torch.full_like(v, 1 / fs), torch.full_like(v, 100 / fs))
        wq = torch.where(v > m2, torch.full_like(v, 10 / fs), torch.full_like(v, 7.5 / fs))
        p, q = (1 - wp) * m1 + wp * v, (1 - wq) * m2 + wq * v
        values.append(0.14 * 10 ** (((q + p) * 5.75) * 0.025) - 0.15)
        adapted.append(v)
    if not values:
        return x.new_zeros(x.shape), x.new_zeros(x.shape)
    return torch.stack(values, 1), torch.stack(adapted, 1)


def levelchirp(x, fc, fs):
    """The level-dependent filter on every row from its start: (y, level)."""
    erb = 24.7 + 0.108 * fc
    w0, bw, d = 2 * math.pi * fc / fs, 3.36 * math.pi * erb / fs, 1.68 * erb / fs
    a = math.exp(-1 / (0.02 * fs))
    rows = x.shape[0]
    lines = [[x.new_zeros(rows), x.new_zeros(rows)] for _ in range(4)]
    avg = x.new_ones(rows)
    ys, levels = [], []
    for column in x.unbind(1):
        c = 3.38 - 0.107 * (20 * torch.log10(avg) + 20)
        p1, p2 = 1.35 - 0.19 * c.abs(), 0.29 - 0.004 * c.abs()
        u = column
        for k in range(4):
            r = torch.exp(-(k + 1) * p1 * bw)
            dk = 2 ** k * p2 * c * d
            plus, minus = w0 + dk, w0 - dk
            b1, a1, b2 = -2 * r * torch.cos(minus), -2 * r * torch.cos(plus), r * r
            zero_hz = minus > plus
            bz = torch.where(zero_hz, 1 + b1 + b2, 1 - b1 + b2)
            az = torch.where(zero_hz, 1 + a1 + b2, 1 - a1 + b2)
            s1, s2 = lines[k]
            w = (az / bz) * u - a1 * s1 - b2 * s2
            u = w + b1 * s1 + b2 * s2
            lines[k] = [w, s1]
        avg = a * avg + (1 - a) * torch.where(u <= 0, torch.zeros_like(u), u)
        ys.append(u)
        levels.append(20 * torch.log10(avg) + 20)
    if not ys:
        return x.new_zeros(x.shape), x.new_zeros(x.shape)
    return torch.stack(ys, 1), torch.stack(levels, 1)
