"""The stages as PyTorch functions with gradients::

    import torch, earstage.torch as et
    x = torch.rand(44100, 8, dtype=torch.float64, requires_grad=True)
    a = torch.tensor(0.999, dtype=torch.float64, requires_grad=True)
    y = et.adaptloop_multi(x, a)
    y.square().mean().backward()            # x.grad, a.grad

Every function takes float64 CPU tensors (or numbers; complex128 for
`phasorfilt`'s coefficients) with the numpy function's signature and
shapes, and a leading batch dimension besides: a (batch, samples, channels)
signal runs as batch x channels independent channels. The forward is the
numpy function's call, block by block through its stream module
(levelchirp's: its kernel on the rows of a batch, one task a row, the
stream module's bits), so its values are the numpy function's to the last
bit; the backward is the
stage's adjoint kernel (earstage._adjoint), on the same pool of threads
(``earstage.threads``). The forward keeps the stage's state at the start of
every block of BLOCK samples (levelchirp's of LEVELCHIRP_BLOCK), not
every sample's, and the backward runs
each block's forward again from its state, from the last block to the
first: what a backward holds beyond the outputs and their gradients is
about one block.

Not differentiable: sample rates and integer counts (they are no real
numbers of the model, or they change its structure), and the delay line
that `phasorfilt` returns (its second output, for continuing a filter; the
gradients of its outputs reach every coefficient through the first).
"""

try:
    import torch
except ImportError as error:  # pragma: no cover - the message is the point
    raise ImportError("earstage.torch needs PyTorch: install python3-torch (Debian) "
                      "or torch (pip)") from error

import numpy as np

from . import _adjoint
from ._stages import softsat as _softsat
from .stream import (adaptloop_multi_stream, deadtime_stream, ihcpool_param_stream,
                     ihcpool_stream, levelchirp_stream, logtrack_stream, phasorfilt_stream)

__all__ = ["BLOCK", "ChainFunction", "adaptloop", "adaptloop_multi", "phasorfilt", "softsat",
           "ihcpool", "ihcpool_param", "deadtime", "logtrack", "levelchirp"]

# Samples from one checkpoint of a stage's state to the next.
BLOCK = 32768


def _blocks(samples, block):
    """The (first, end) sample ranges of the checkpoints' blocks (one block
    of everything for a stage without state)."""
    step = block or max(samples, 1)
    return [(first, min(first + step, samples)) for first in range(0, samples, step)]


_NUMPY = {torch.float64: np.float64, torch.complex128: np.complex128}


def _tensor(value, name, dtype=torch.float64):
    """`value` as a CPU tensor of `dtype` (a number or an array becomes one;
    a tensor is kept, converted where it is real and `dtype` complex, so
    that its gradient reaches the caller)."""
    if not isinstance(value, torch.Tensor):
        return torch.from_numpy(np.array(value, dtype=_NUMPY[dtype]))
    if value.device.type != "cpu" or value.dtype not in (torch.float64, dtype):
        raise TypeError(f"earstage.torch: {name} must be a {dtype} CPU tensor, "
                        f"not {value.dtype} on {value.device}")
    return value.to(dtype)


def _signals(x):
    """A 1-D signal or a (batch, samples) batch of them as rows."""
    return x.reshape(1 if x.dim() == 1 else x.shape[0], x.shape[-1])


def _plane(tensor):
    """A tensor's values as a numpy array with C order, without a copy where
    it has it already."""
    return tensor.detach().contiguous().numpy()


def _relaid(source, shape, view):
    """A new C-order array of `shape` on huge pages holding the 3-D view
    `source` (batch, channels, samples), laid out as `view` of it makes the
    same view: the copy on the pool (earstage._adjoint.copy_layout)."""
    target = _adjoint.empty(shape)
    _adjoint.copy_layout(source, view(target))
    return target


def _rows_of(grad):
    """A gradient tensor of a (rows, samples) output as a numpy array with
    each row contiguous, copied on the pool where it is laid out otherwise."""
    values = grad.detach().numpy()
    if values.flags.c_contiguous:
        return values
    return _relaid(values[None], values.shape, lambda t: t[None])


class _Rows(torch.autograd.Function):
    """A (batch, samples, channels) signal's channels as rows: (batch x
    channels, samples), each channel's samples contiguous; the gradient
    back in the signal's layout, C order, which the leaf then keeps as it
    is. Both copies run on the pool."""

    @staticmethod
    def forward(ctx, x):
        ctx.dims = tuple(x.shape)
        batch, samples, channels = ctx.dims
        values = x.detach().numpy()
        rows = _relaid(values.transpose(0, 2, 1), (batch * channels, samples),
                       lambda t: t.reshape(batch, channels, samples))
        return torch.from_numpy(rows)

    @staticmethod
    def backward(ctx, grad):
        batch, samples, channels = ctx.dims
        values = grad.detach().numpy().reshape(batch, channels, samples)
        back = _relaid(values, (batch, samples, channels), lambda t: t.transpose(0, 2, 1))
        return torch.from_numpy(back)


class _Shape:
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
        batch = int(np.prod(self.shape[:-2], dtype=np.int64))
        return _Rows.apply(x.reshape(batch, self.samples, self.shape[-1]))

    def back(self, rows):
        if len(self.shape) == 1:
            return rows.reshape(-1)
        return rows.reshape(*self.shape[:-2], self.shape[-1], self.samples).transpose(-1, -2)


class _Stage:
    """What the checkpointed function asks of a stage; one subclass a stage.

    The signal is `x`, (rows, samples) with contiguous rows; `values` are
    the parameters' values (numpy), in the order of the tensors after the
    signal; a state is what the stage's stream module takes and returns,
    `fields` a state's arrays in the adjoint kernel's layout (one row a
    channel)."""

    final_differentiable = ()   # for each extra output after the signals

    @property
    def block(self):
        """Samples a checkpoint: the module's BLOCK as it is at the call (a
        stage without state says None: one block)."""
        return BLOCK

    def outputs(self, x, values):
        """The row counts of the signal-shaped outputs."""
        return [x.shape[0]]

    def start(self, x, values):
        return None

    def run(self, x, values, state):
        """One block's outputs (each (rows, len)) and the state after it."""
        raise NotImplementedError

    def fields(self, x, values, state):
        return []

    def adjoint(self, x, values, fields, grad_outputs, grad_fields, grad_x, grad_values):
        """Adds one block's gradients into grad_x and grad_values and turns
        grad_fields (at the block's end) into those at its start."""
        raise NotImplementedError

    def grad_values(self, x, values):
        """Zeroed arrays that the blocks' gradients of the parameters add into."""
        return []

    def gradients(self, x, values, grad_values, grad_fields):
        """The gradients of the parameter tensors, from what the blocks
        added up and the state's gradient at the start."""
        return [None] * len(values)

    def final(self, x, values, state):
        """Extra outputs after the signal-shaped ones (tensors)."""
        return []

    def end_fields(self, x, values, grads):
        """The state's gradient at the end, from the extra outputs'."""
        return [np.zeros_like(f) for f in self.fields(x, values, self.start(x, values))]


class _Checkpointed(torch.autograd.Function):
    """One stage over a whole signal: the forward block by block through the
    stream module, the state kept at every block's start; the backward block
    by block from the last, each block's forward re-run by its adjoint."""

    @staticmethod
    def forward(ctx, stage, rows, *params):
        x = _plane(rows)
        values = [_plane(p) for p in params]
        samples = x.shape[1]
        outs = [_adjoint.empty((r, samples)) for r in stage.outputs(x, values)]
        state = stage.start(x, values)
        starts = []
        ctx.blocks = _blocks(samples, stage.block)  # the backward's too
        for first, end in ctx.blocks:
            starts.append(stage.fields(x, values, state))
            block, state = stage.run(x[:, first:end], values, state)
            for out, part in zip(outs, block):
                out[:, first:end] = part
        extra = stage.final(x, values, state)
        ctx.stage, ctx.values, ctx.starts = stage, values, starts
        ctx.save_for_backward(rows)
        ctx.mark_non_differentiable(*[e for e, d in zip(extra, stage.final_differentiable)
                                      if not d])
        return (*[torch.from_numpy(o) for o in outs], *extra)

    @staticmethod
    def backward(ctx, *grads):
        stage, values = ctx.stage, ctx.values
        (rows,) = ctx.saved_tensors
        x = _plane(rows)
        samples = x.shape[1]
        counts = stage.outputs(x, values)
        grad_outputs = [_adjoint.zeros((r, samples)) if g is None else _rows_of(g)
                        for r, g in zip(counts, grads)]
        grad_fields = stage.end_fields(x, values, grads[len(counts):])
        grad_x = _adjoint.zeros(x.shape)
        grad_values = stage.grad_values(x, values)
        for (first, end), fields in reversed(list(zip(ctx.blocks, ctx.starts))):
            stage.adjoint(x[:, first:end], values, fields,
                          [g[:, first:end] for g in grad_outputs], grad_fields,
                          grad_x[:, first:end], grad_values)
        return (None, torch.from_numpy(grad_x),
                *stage.gradients(x, values, grad_values, grad_fields))


def _from_module(out, rows):
    """A stage's (samples, rows) output as (rows, samples), as the kernels
    hold it, whatever the module's row-vector rule made of its shape."""
    return np.asarray(out).reshape(rows.shape[::-1], order="F").T


def _channel_sum(per_channel):
    """A shared parameter's gradient from its channels' (added in channel
    order, as every split gives them), as a float64 tensor (torch.tensor of
    a float would round it to float32)."""
    return torch.tensor(float(np.add.reduce(np.ravel(per_channel))), dtype=torch.float64)


class _AdaptloopStage(_Stage):
    """adaptloop and adaptloop_multi: values (coef, start), the loop states
    at the start one a row."""

    final_differentiable = (True,)

    def start(self, x, values):
        channels = x.shape[0]
        return {"stage": "adaptloop_multi_stream", "channels": np.array([[float(channels)]]),
                "coef": np.array([[float(values[0])]]),
                "loop_state": values[1].reshape(1, channels)}

    def run(self, x, values, state):
        out, state = adaptloop_multi_stream(x.T, float(values[0]), state)
        return [_from_module(out, x)], state

    def fields(self, x, values, state):
        return [np.array(state["loop_state"]).reshape(x.shape[0], 1)]

    def adjoint(self, x, values, fields, grad_outputs, grad_fields, grad_x, grad_values):
        _adjoint.adaptloop(x, float(values[0]), fields[0], grad_outputs[0], grad_fields[0],
                           grad_x, grad_values[0])

    def grad_values(self, x, values):
        return [np.zeros((x.shape[0], 1))]

    def gradients(self, x, values, grad_values, grad_fields):
        return [_channel_sum(grad_values[0]),
                torch.from_numpy(grad_fields[0].reshape(-1))]

    def final(self, x, values, state):
        return [torch.from_numpy(np.array(state["loop_state"]).reshape(-1))]

    def end_fields(self, x, values, grads):
        (final,) = grads
        if final is None:
            return [np.zeros((x.shape[0], 1))]
        return [np.array(_plane(final)).reshape(-1, 1)]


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
    rows = _signals(x)
    start = _tensor(s0, "s0").reshape(-1).expand(rows.shape[0]).contiguous()
    y, final = _Checkpointed.apply(_AdaptloopStage(), rows, _tensor(a, "a"), start)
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
    shape = _Shape(x)
    rows = shape.rows(x)
    start = torch.ones(rows.shape[0], dtype=torch.float64)
    y, _ = _Checkpointed.apply(_AdaptloopStage(), rows, _tensor(a, "a"), start)
    return shape.back(y)


class _PhasorfiltStage(_Stage):
    """phasorfilt: x is (batch, samples), one signal a row, each through the
    whole bank; values (num, den), complex, one row a channel. A state is
    one stream state a signal; the outputs' rows are the bank's channels,
    signal after signal."""

    final_differentiable = (False,)

    def outputs(self, x, values):
        return [x.shape[0] * values[0].shape[0]]

    def start(self, x, values):
        return [None] * x.shape[0]

    def run(self, x, values, state):
        num, den = values
        out = np.empty((x.shape[0] * num.shape[0], x.shape[1]))
        after = []
        for b, st in enumerate(state):
            y, st = phasorfilt_stream(num, den, x[b], st)
            out[b * num.shape[0]:(b + 1) * num.shape[0]] = _from_module(y, out[:num.shape[0]])
            after.append(st)
        return [out], after

    def fields(self, x, values, state):
        num, den = values
        delay = max(num.shape[1], den.shape[1]) - 1
        zero = np.zeros((num.shape[0], delay))
        return [(zero, zero) if st is None else
                (np.array(st["delay_re"].T), np.array(st["delay_im"].T)) for st in state]

    def adjoint(self, x, values, fields, grad_outputs, grad_fields, grad_x, grad_values):
        channels = values[0].shape[0]
        planes = [np.ascontiguousarray(p.T) for v in values for p in (v.real, v.imag)]
        for b, ((start_re, start_im), (grad_re, grad_im)) in enumerate(zip(fields, grad_fields)):
            _adjoint.phasorfilt(x[b:b + 1], *planes, start_re, start_im,
                                grad_outputs[0][b * channels:(b + 1) * channels], grad_re,
                                grad_im, grad_x[b:b + 1], *grad_values)

    def grad_values(self, x, values):
        return [np.zeros(v.shape[::-1]) for v in values for _ in (0, 1)]

    def gradients(self, x, values, grad_values, grad_fields):
        num_re, num_im, den_re, den_im = grad_values
        return [torch.from_numpy((num_re + 1j * num_im).T.copy()),
                torch.from_numpy((den_re + 1j * den_im).T.copy())]

    def final(self, x, values, state):
        # phasorfilt's output 2 for every signal: the last channel's delay
        # line, then two zeros.
        num, den = values
        delay = max(num.shape[1], den.shape[1]) - 1
        lines = np.zeros((x.shape[0], delay + 2), dtype=np.complex128)
        for b, (re, im) in enumerate(self.fields(x, values, state)):
            lines[b, :delay] = re[-1] + 1j * im[-1]
        return [torch.from_numpy(lines)]

    def end_fields(self, x, values, grads):
        return [(np.zeros_like(re), np.zeros_like(im))
                for re, im in self.fields(x, values, self.start(x, values))]


def _coefficients(value, name):
    """phasorfilt's coefficients as a complex128 tensor with one row a
    channel (a 1-D array is one channel's, as the numpy function reads it)."""
    value = _tensor(value, name, torch.complex128)
    if value.dim() not in (1, 2) or value.shape[-1] < 1 or value.shape[-1] > 7:
        raise ValueError(f"earstage.torch: {name} must be 1-D or 2-D (channels, "
                         f"coefficients), 1 to 7 coefficients")
    return value.reshape(-1, value.shape[-1]) if value.dim() == 1 else value


def phasorfilt(num, den, x, state=None):
    """`earstage.phasorfilt` with gradients with respect to `x` and the
    complex coefficients `num` and `den`.

    Parameters
    ----------
    num, den : Tensor or array_like, complex or real, shape (nb,), (na,) or (nc, nb), (nc, na)
        The bank's coefficients, one row a channel, as `earstage.phasorfilt`
        reads them. A gradient with respect to a complex value is
        dL/dRe + i dL/dIm, PyTorch's convention.
    x : Tensor, float64, shape (n,) or (batch, n)
        The signal; a batch runs every signal through the whole bank.
    state : optional
        As in `earstage.phasorfilt`, where a fourth input changes no output
        of a bank with a channel: it is not read.

    Returns
    -------
    y : Tensor, float64, shape (n,), (n, nc), or (batch, n, nc)
        Each channel's output (1-D coefficients and a 1-D signal: 1-D).
    state : Tensor, complex128, shape (L + 1,), (1, L + 1) or (batch, L + 1)
        The last channel's delay line, then two zeros, in the numpy
        function's shape (a row a signal of a batch); no gradient.
    """
    one = isinstance(num, torch.Tensor) and num.dim() == 1 or \
        not isinstance(num, torch.Tensor) and np.ndim(num) == 1
    num, den = _coefficients(num, "num"), _coefficients(den, "den")
    if num.shape[0] != den.shape[0] or num.shape[0] < 1:
        raise ValueError("earstage.torch: num and den need the same channels, at least one")
    x = _tensor(x, "x")
    if x.dim() not in (1, 2):
        raise ValueError("earstage.torch: phasorfilt's x must be 1-D (samples) or 2-D "
                         "(batch, samples)")
    rows = _signals(x).contiguous()
    y, lines = _Checkpointed.apply(_PhasorfiltStage(), rows, num, den)
    if x.dim() == 1:
        # The numpy function's shapes: 1-D coefficients give 1-D outputs,
        # 2-D ones a (1, L + 1) delay line. Views whose backward copies
        # nothing (a select's would fill a zero gradient of the whole).
        return (y.reshape(-1), lines.reshape(-1)) if one else (y.t(), lines)
    return y.reshape(rows.shape[0], num.shape[0], -1).transpose(-1, -2), lines


class _SoftsatStage(_Stage):
    """softsat: no state, every element at once."""

    block = None

    def run(self, x, values, state):
        return [_from_module(_softsat(x.T), x)], None

    def adjoint(self, x, values, fields, grad_outputs, grad_fields, grad_x, grad_values):
        # One block: the whole signal, contiguous.
        _adjoint.softsat(x, np.ascontiguousarray(grad_outputs[0]), grad_x)

    def end_fields(self, x, values, grads):
        return []


def softsat(x):
    """`earstage.softsat` with its gradient, 1 - tanh(x)^2.

    Parameters
    ----------
    x : Tensor, float64, any shape
        Every element on its own.

    Returns
    -------
    y : Tensor, float64, shape of `x`
    """
    x = _tensor(x, "x")
    rows = x.reshape(1, -1).contiguous()
    (y,) = _Checkpointed.apply(_SoftsatStage(), rows)
    return y.reshape(x.shape)


def _fields(state, names):
    """A stream state's fields as the adjoint kernels take them: each
    (channels, rows) with contiguous rows (the state holds them (rows,
    channels), one column a channel)."""
    return [np.ascontiguousarray(state[name].T) for name in names]


class _IhcpoolStage(_Stage):
    """ihcpool (no values: the standard parameters and the stored resting
    state) and ihcpool_param (values: the seven parameters), every row from
    the resting state."""

    names = ("cleft", "free_pool", "store")

    def __init__(self, fs, param):
        self.fs, self.param = fs, param

    def _stream(self, x, values, state):
        if self.param:
            return ihcpool_param_stream(x.T, self.fs, values[0], state)
        return ihcpool_stream(x.T, self.fs, state)

    def start(self, x, values):
        return self._stream(x[:, :0], values, None)[1]

    def run(self, x, values, state):
        out, state = self._stream(x, values, state)
        return [_from_module(out, x)], state

    def fields(self, x, values, state):
        return _fields(state, self.names)

    def adjoint(self, x, values, fields, grad_outputs, grad_fields, grad_x, grad_values):
        _adjoint.ihcpool(x, self.fs, values[0] if self.param else None, fields, grad_outputs[0],
                         grad_fields, grad_x, grad_values[0] if self.param else None)

    def grad_values(self, x, values):
        return [np.zeros((x.shape[0], 7))] if self.param else []

    def gradients(self, x, values, grad_values, grad_fields):
        if not self.param:
            return []
        # Every row started at the parameters' resting state.
        return [torch.from_numpy(_adjoint.ihcpool_param_grad(values[0], self.fs, grad_values[0],
                                                             grad_fields))]


def ihcpool(x, fs):
    """`earstage.ihcpool` with gradients with respect to `x`.

    Parameters
    ----------
    x : Tensor, float64, shape (n,), (n, channels) or (batch, n, channels)
        The signal, samples in rows; every channel from the resting state.
    fs : float
        The sample rate in hertz; not differentiable.

    Returns
    -------
    c : Tensor, float64, shape of `x`
        The cleft content after every sample.
    """
    x = _tensor(x, "x")
    shape = _Shape(x)
    (c,) = _Checkpointed.apply(_IhcpoolStage(float(fs), False), shape.rows(x))
    return shape.back(c)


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
    params : Tensor or array_like, float64, shape (7,), optional
        offset, half_sat, max_perm, replenish, loss, reuptake, reprocess;
        None for the standard ones. The gradient reaches them through every
        step and through the resting state.

    Returns
    -------
    c : Tensor, float64, shape of `x`
    """
    x = _tensor(x, "x")
    shape = _Shape(x)
    if params is None:
        # The standard parameters, as the stream module's state names them.
        params = ihcpool_param_stream(np.zeros((0, 1)), fs, None, None)[1]["params"]
    params = _tensor(params, "params")
    if params.numel() != 7:
        raise ValueError("earstage.torch: ihcpool_param's params must hold seven values")
    (c,) = _Checkpointed.apply(_IhcpoolStage(float(fs), True), shape.rows(x), params.reshape(7))
    return shape.back(c)


class _DeadtimeStage(_Stage):
    """deadtime: every row from the stage's start (the whole dead time to
    come)."""

    names = ("window", "window_sum", "lead_in")

    def __init__(self, fs):
        self.fs = fs

    def start(self, x, values):
        return deadtime_stream(x[:, :0].T, self.fs, None)[1]

    def run(self, x, values, state):
        out, state = deadtime_stream(x.T, self.fs, state)
        return [_from_module(out, x)], state

    def fields(self, x, values, state):
        return _fields(state, self.names)

    def adjoint(self, x, values, fields, grad_outputs, grad_fields, grad_x, grad_values):
        _adjoint.deadtime(x, self.fs, fields, grad_outputs[0], grad_fields, grad_x)


def deadtime(x, fs):
    """`earstage.deadtime` with gradients with respect to `x`.

    Parameters
    ----------
    x : Tensor, float64, shape (n,), (n, channels) or (batch, n, channels)
        The discharge probabilities, samples in rows.
    fs : float
        The sample rate in hertz; not differentiable (it sets the whole
        number D of dead samples). As for the stream module, D is at most
        65536.

    Returns
    -------
    y : Tensor, float64, shape of `x`
        The first D outputs of every channel are 0, and their samples'
        gradients too.
    """
    x = _tensor(x, "x")
    shape = _Shape(x)
    (y,) = _Checkpointed.apply(_DeadtimeStage(float(fs)), shape.rows(x))
    return shape.back(y)


class _LogtrackStage(_Stage):
    """logtrack: both states of every row from 0; two outputs."""

    names = ("state_p", "state_q")

    def __init__(self, fs):
        self.fs = fs

    def outputs(self, x, values):
        return [x.shape[0], x.shape[0]]

    def start(self, x, values):
        return logtrack_stream(x[:, :0].T, self.fs, None)[2]

    def run(self, x, values, state):
        value, adapted, state = logtrack_stream(x.T, self.fs, state)
        return [_from_module(value, x), _from_module(adapted, x)], state

    def fields(self, x, values, state):
        return _fields(state, self.names)

    def adjoint(self, x, values, fields, grad_outputs, grad_fields, grad_x, grad_values):
        _adjoint.logtrack(x, self.fs, fields, grad_outputs[0], grad_outputs[1], grad_fields,
                          grad_x)


def logtrack(x, fs):
    """`earstage.logtrack` with gradients with respect to `x`.

    Parameters
    ----------
    x : Tensor, float64, shape (n,), (n, channels) or (batch, n, channels)
        The signal, samples in rows; both states of every channel from 0.
    fs : float
        The sample rate in hertz; not differentiable.

    Returns
    -------
    y : Tensor, float64, shape of `x`
        The value computed from the two states.
    v : Tensor, float64, shape of `x`
        The adapted signal.

    Notes
    -----
    At each maximum, clip and weight choice the derivative is that of the
    branch that the forward takes (ties included); a zero sample has the
    derivative from above. A negative sample gives a NaN value, which turns
    the gradients that it weighs NaN; an output whose gradient is 0 adds
    nothing.
    """
    x = _tensor(x, "x")
    shape = _Shape(x)
    y, v = _Checkpointed.apply(_LogtrackStage(float(fs)), shape.rows(x))
    return shape.back(y), shape.back(v)


# levelchirp's checkpoints: its backward keeps 46 doubles a sample of a
# block (the state and the sections' designs), 48 MB for 64 rows.
LEVELCHIRP_BLOCK = 2048


class _LevelchirpStage(_Stage):
    """levelchirp: x is (batch, samples), one signal a row, each from the
    filter's start; values (fc,). A state is the kernel's two fields, one
    row a signal, which the forward (one task a row on the pool) advances
    in a copy of its own."""

    names = ("section_delay", "level_average")

    def __init__(self, fs):
        self.fs = fs

    @property
    def block(self):
        return min(BLOCK, LEVELCHIRP_BLOCK)

    def outputs(self, x, values):
        return [x.shape[0], x.shape[0]]

    def start(self, x, values):
        # The filter's start, as the stream module makes it, for every row.
        start = levelchirp_stream(np.zeros(0), float(values[0]), self.fs, None)[2]
        return [np.repeat(field, x.shape[0], axis=0) for field in _fields(start, self.names)]

    def run(self, x, values, state):
        x = np.ascontiguousarray(x)
        y, level = np.empty(x.shape), np.empty(x.shape)
        # The kernel advances the state in place: a copy, so that the state
        # given (a checkpoint that a caller keeps) stays the block's start.
        state = [field.copy() for field in state]
        _adjoint.levelchirp_forward(x, float(values[0]), self.fs, state, y, level)
        return [y, level], state

    def fields(self, x, values, state):
        return [field.copy() for field in state]

    def adjoint(self, x, values, fields, grad_outputs, grad_fields, grad_x, grad_values):
        _adjoint.levelchirp(x, float(values[0]), self.fs, fields, grad_outputs[0], grad_outputs[1],
                            grad_fields, grad_x, grad_values[0])

    def grad_values(self, x, values):
        return [np.zeros((x.shape[0], 1))]

    def gradients(self, x, values, grad_values, grad_fields):
        return [_channel_sum(grad_values[0])]


def levelchirp(x, fc, fs):
    """`earstage.levelchirp` with gradients with respect to `x` and `fc`.

    Parameters
    ----------
    x : Tensor, float64, shape (n,) or (batch, n)
        The signal; a batch filters every row on its own.
    fc : float or Tensor, 0-d
        The centre frequency in hertz, the same for every row.
    fs : float
        The sample rate in hertz; not differentiable.

    Returns
    -------
    y : Tensor, float64, shape of `x`
        The filtered signal.
    level : Tensor, float64, shape of `x`
        The level track in dB.

    Notes
    -----
    The half-wave rectifier of the level has derivative 0 where the output
    is <= 0; |c| has derivative +1 at c = 0; each section's reference point
    is held where the forward chooses it.
    """
    x = _tensor(x, "x")
    if x.dim() not in (1, 2):
        raise ValueError("earstage.torch: levelchirp's x must be 1-D (samples) or 2-D "
                         "(batch, samples)")
    rows = _signals(x).contiguous()
    y, level = _Checkpointed.apply(_LevelchirpStage(float(fs)), rows, _tensor(fc, "fc"))
    return y.reshape(x.shape), level.reshape(x.shape)


# The chain as one differentiable function (its own module, which takes the
# stages above).
from ._torch_chain import ChainFunction, chain_function  # noqa: E402,F401
