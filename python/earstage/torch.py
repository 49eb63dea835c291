"""The stages as PyTorch functions with gradients::

    import torch, earstage.torch as et
    x = torch.rand(44100, 8, dtype=torch.float64, requires_grad=True)
    a = torch.tensor(0.999, dtype=torch.float64, requires_grad=True)
    y = et.adaptloop_multi(x, a)
    y.square().mean().backward()            # x.grad, a.grad

Every function takes float64 CPU tensors (or numbers) with the numpy
function's signature and shapes, and a leading batch dimension besides: a
(batch, samples, channels) signal runs as batch x channels independent
channels. The forward is the numpy function's call, block by block through
its stream module, so its values are the numpy function's to the last bit;
the backward is the stage's adjoint kernel (earstage._adjoint), on the same
pool of threads. The forward keeps the stage's state at the start of every
block of BLOCK samples, not every sample's, and the backward runs each
block's forward again from its state, from the last block to the first: the
memory that a backward takes beyond the outputs is about one block's.
"""

try:
    import torch
except ImportError as error:  # pragma: no cover - the message is the point
    raise ImportError("earstage.torch needs PyTorch: install python3-torch (Debian) "
                      "or torch (pip)") from error

import numpy as np

from . import _adjoint
from .stream import (adaptloop_multi_stream, deadtime_stream, ihcpool_param_stream,
                     ihcpool_stream)

__all__ = ["BLOCK", "adaptloop", "adaptloop_multi", "ihcpool", "ihcpool_param", "deadtime"]

# Samples from one checkpoint of a stage's state to the next.
BLOCK = 32768


def _blocks(samples):
    """The (first, end) sample ranges of the checkpoints' blocks."""
    return [(first, min(first + BLOCK, samples)) for first in range(0, samples, BLOCK)]


def _tensor(value, name):
    """`value` as a float64 CPU tensor (a number becomes one, a tensor is
    kept as it is so that its gradient reaches the caller)."""
    if not isinstance(value, torch.Tensor):
        return torch.tensor(np.asarray(value, dtype=np.float64))
    if value.dtype != torch.float64 or value.device.type != "cpu":
        raise TypeError(f"earstage.torch: {name} must be a float64 CPU tensor, "
                        f"not {value.dtype} on {value.device}")
    return value


class _Rows:
    """A signal's channels as rows: (samples,), (samples, channels) and
    (batch, samples, channels) to (channels, samples) with each channel's
    samples contiguous, as the kernels read them, and back (a view)."""

    def __init__(self, x, name="x"):
        if x.dim() not in (1, 2, 3):
            raise ValueError(f"earstage.torch: {name} must be 1-D (samples), 2-D "
                             f"(samples, channels) or 3-D (batch, samples, channels)")
        self.shape = x.shape
        self.samples = x.shape[0] if x.dim() == 1 else x.shape[-2]

    def rows(self, x):
        if x.dim() == 1:
            return x.reshape(1, -1)
        return x.transpose(-1, -2).reshape(-1, self.samples).contiguous()

    def back(self, rows):
        if len(self.shape) == 1:
            return rows.reshape(-1)
        channels = self.shape[-1]
        return rows.reshape(*self.shape[:-2], channels, self.samples).transpose(-1, -2)


def _plane(tensor):
    """A (channels, samples) tensor's doubles as numpy, for the kernels:
    without a copy where its samples are contiguous already."""
    return tensor.detach().contiguous().numpy()


class _Adaptloop(torch.autograd.Function):
    """adaptloop_run over (channels, samples) rows from a state per channel:
    the outputs and the state after the last sample."""

    @staticmethod
    def forward(ctx, rows, coef, start):
        x = _plane(rows)
        channels, samples = x.shape
        a = float(coef)
        state = {"stage": "adaptloop_multi_stream", "channels": np.array([[float(channels)]]),
                 "coef": np.array([[a]]), "loop_state": _plane(start).reshape(1, channels)}
        y = np.empty_like(x)
        starts = []
        for first, end in _blocks(samples):
            starts.append(np.ascontiguousarray(state["loop_state"].reshape(channels, 1)))
            out, state = adaptloop_multi_stream(x[:, first:end].T, a, state)
            y[:, first:end] = out.T
        ctx.save_for_backward(rows)
        ctx.starts, ctx.coef = starts, a
        return torch.from_numpy(y), torch.from_numpy(state["loop_state"].reshape(channels).copy())

    @staticmethod
    def backward(ctx, grad_y, grad_final):
        (rows,) = ctx.saved_tensors
        x = _plane(rows)
        channels, samples = x.shape
        gy = _plane(grad_y)
        gs = np.array(_plane(grad_final).reshape(channels, 1))
        gx = np.zeros_like(x)
        gc = np.zeros((channels, 1))
        for (first, end), start in reversed(list(zip(_blocks(samples), ctx.starts))):
            _adjoint.adaptloop(x[:, first:end], ctx.coef, start, gy[:, first:end], gs,
                               gx[:, first:end], gc)
        return (torch.from_numpy(gx), torch.tensor(float(np.add.reduce(gc[:, 0]))),
                torch.from_numpy(gs.reshape(channels)))


def adaptloop(x, a, s0):
    """`earstage.adaptloop` with gradients with respect to `x`, `a` and `s0`.

    Parameters
    ----------
    x : Tensor, float64, shape (n,) or (batch, n)
        The signal; a batch runs one loop a row.
    a : float or Tensor, 0-d
        The coefficient.
    s0 : float or Tensor, 0-d or shape (batch,)
        The starting state (one for every row of a batch, or one each).

    Returns
    -------
    y : Tensor, float64, shape of `x`
    state : Tensor, float64, 0-d or shape (batch,)
        The state after the last sample.
    """
    x = _tensor(x, "x")
    if x.dim() not in (1, 2):
        raise ValueError("earstage.torch: adaptloop's x must be 1-D (samples) or 2-D "
                         "(batch, samples)")
    rows = x.reshape(-1, x.shape[-1])
    start = _tensor(s0, "s0").reshape(-1).expand(rows.shape[0]).contiguous()
    y, final = _Adaptloop.apply(rows, _tensor(a, "a"), start)
    return y.reshape(x.shape), final.reshape(x.shape[:-1])


def adaptloop_multi(x, a):
    """`earstage.adaptloop_multi` with gradients with respect to `x` and `a`.

    Parameters
    ----------
    x : Tensor, float64, shape (n,), (n, channels) or (batch, n, channels)
        The signal, samples in rows; every channel from state 1.
    a : float or Tensor, 0-d
        The coefficient.

    Returns
    -------
    y : Tensor, float64, shape of `x`
    """
    x = _tensor(x, "x")
    shape = _Rows(x)
    rows = shape.rows(x)
    start = torch.ones(rows.shape[0], dtype=torch.float64)
    y, _ = _Adaptloop.apply(rows, _tensor(a, "a"), start)
    return shape.back(y)


def _fields(state, names):
    """A stream state's fields as the adjoint kernels take them: each
    (channels, rows) with contiguous rows (the state holds them (rows,
    channels), one column a channel)."""
    return [np.ascontiguousarray(state[name].T) for name in names]


_IHCPOOL_STATE = ("cleft", "free_pool", "store")


def _ihcpool_stream(x, fs, params, state):
    """One block of (channels, samples) rows through ihcpool's stream module
    (params None) or ihcpool_param's; a block of no samples from no state
    gives the start."""
    if params is None:
        return ihcpool_stream(x.T, fs, state)
    return ihcpool_param_stream(x.T, fs, params, state)


class _Ihcpool(torch.autograd.Function):
    """The transmitter model over (channels, samples) rows from its resting
    state: ihcpool's (params None) or ihcpool_param's with the given
    parameters."""

    @staticmethod
    def forward(ctx, rows, fs, params):
        x = _plane(rows)
        samples = x.shape[1]
        p = None if params is None else _plane(params).reshape(7)
        y = np.empty_like(x)
        _, state = _ihcpool_stream(x[:, :0], fs, p, None)
        starts = []
        for first, end in _blocks(samples):
            starts.append(_fields(state, _IHCPOOL_STATE))
            out, state = _ihcpool_stream(x[:, first:end], fs, p, state)
            y[:, first:end] = out.T
        ctx.save_for_backward(rows)
        ctx.fs, ctx.params, ctx.starts = fs, p, starts
        return torch.from_numpy(y)

    @staticmethod
    def backward(ctx, grad_y):
        (rows,) = ctx.saved_tensors
        x = _plane(rows)
        channels, samples = x.shape
        gy = _plane(grad_y)
        gx = np.zeros_like(x)
        gs = [np.zeros((channels, 1)) for _ in _IHCPOOL_STATE]
        gk = None if ctx.params is None else np.zeros((channels, 7))
        for (first, end), start in reversed(list(zip(_blocks(samples), ctx.starts))):
            _adjoint.ihcpool(x[:, first:end], ctx.fs, ctx.params, start, gy[:, first:end], gs,
                             gx[:, first:end], gk)
        grad_params = None
        if ctx.params is not None:
            # Every channel started at the parameters' resting state.
            grad_params = torch.from_numpy(_adjoint.ihcpool_param_grad(ctx.params, ctx.fs, gk, gs))
        return torch.from_numpy(gx), None, grad_params


def ihcpool(x, fs):
    """`earstage.ihcpool` with gradients with respect to `x`.

    Parameters
    ----------
    x : Tensor, float64, shape (n,), (n, channels) or (batch, n, channels)
        The signal, samples in rows; every channel from the resting state.
    fs : float
        The sample rate in hertz; not differentiable (it sets the time
        step).

    Returns
    -------
    c : Tensor, float64, shape of `x`
        The cleft content after every sample.
    """
    x = _tensor(x, "x")
    shape = _Rows(x)
    return shape.back(_Ihcpool.apply(shape.rows(x), float(fs), None))


def ihcpool_param(x, fs, params=None):
    """`earstage.ihcpool_param` with gradients with respect to `x` and the
    seven parameters.

    Parameters
    ----------
    x : Tensor, float64, shape (n,), (n, channels) or (batch, n, channels)
        The signal, samples in rows; every channel from the parameters'
        resting state.
    fs : float
        The sample rate in hertz; not differentiable.
    params : Tensor, float64, shape (7,), optional
        offset, half_sat, max_perm, replenish, loss, reuptake, reprocess;
        None for the standard ones. The gradient reaches them through every
        step and through the resting state.

    Returns
    -------
    c : Tensor, float64, shape of `x`
    """
    x = _tensor(x, "x")
    shape = _Rows(x)
    if params is None:
        # The standard parameters, as the stream module's state names them.
        params = _ihcpool_stream(np.zeros((1, 0)), 1.0, [], None)[1]["params"].reshape(7)
    p = _tensor(params, "params").reshape(7)
    return shape.back(_Ihcpool.apply(shape.rows(x), float(fs), p))


_DEADTIME_STATE = ("window", "window_sum", "lead_in")


class _Deadtime(torch.autograd.Function):
    """The dead time over (channels, samples) rows from its start."""

    @staticmethod
    def forward(ctx, rows, fs):
        x = _plane(rows)
        y = np.empty_like(x)
        _, state = deadtime_stream(x[:, :0].T, fs, None)
        starts = []
        for first, end in _blocks(x.shape[1]):
            starts.append(_fields(state, _DEADTIME_STATE))
            out, state = deadtime_stream(x[:, first:end].T, fs, state)
            y[:, first:end] = out.T
        ctx.save_for_backward(rows)
        ctx.fs, ctx.starts = fs, starts
        return torch.from_numpy(y)

    @staticmethod
    def backward(ctx, grad_y):
        (rows,) = ctx.saved_tensors
        x = _plane(rows)
        gy = _plane(grad_y)
        gx = np.zeros_like(x)
        gs = [np.zeros_like(field) for field in ctx.starts[0]] if ctx.starts else []
        for (first, end), start in reversed(list(zip(_blocks(x.shape[1]), ctx.starts))):
            _adjoint.deadtime(x[:, first:end], ctx.fs, start, gy[:, first:end], gs,
                              gx[:, first:end])
        return torch.from_numpy(gx), None


def deadtime(x, fs):
    """`earstage.deadtime` with gradients with respect to `x`.

    Parameters
    ----------
    x : Tensor, float64, shape (n,), (n, channels) or (batch, n, channels)
        The discharge probabilities, samples in rows.
    fs : float
        The sample rate in hertz; not differentiable (it sets the whole
        number of dead samples). The stream module's limit holds: a dead time
        of at most 65536 samples.

    Returns
    -------
    y : Tensor, float64, shape of `x`
        The first D outputs of every channel are 0, and so is their samples'
        gradient.
    """
    x = _tensor(x, "x")
    shape = _Rows(x)
    return shape.back(_Deadtime.apply(shape.rows(x), float(fs)))
