"""The stages in plain PyTorch operations, one sample a step: slow, and
independent of the kernels and their adjoints. Their forward agrees with
ours to rounding (the arithmetic is the model's, the order of operations
PyTorch's), and autograd through them gives the gradients that the adjoint
kernels must match. For the tests (and the benchmark's comparison) only.

Signals are (channels, samples) rows, as earstage.torch's kernels hold
them."""

import torch


def adaptloop(x, a, s0):
    """The loop on every row from its state in s0 (channels,): the outputs
    and the final states."""
    s, out = s0, []
    for t in range(x.shape[1]):
        y = x[:, t] / s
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
    for t in range(x.shape[0]):
        w = x[t].to(torch.complex128)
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
