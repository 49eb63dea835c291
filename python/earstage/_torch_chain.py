"""The chain as one autograd function: ``Chain(...).torch(fs, ...)``.

The forward runs the chain block by block through the stages' stream forms
and keeps, of the whole signal, only the taps and every stage's state at
the start of each segment (about the square root of the blocks' count of
blocks). The backward walks the segments from the last to the first,
running each again from its states to find those at each of its blocks'
starts, and walks its blocks from the last to the first: it runs the
block's forward again from the states at its start, keeping that block's
stage outputs, then takes the taps' reductions, each stage's block adjoint
and the glue's derivatives in reverse stage order; at last the input's
level and mixing. What a forward and backward hold beyond the taps, their
gradients and the input's is about one block of every stage's output and
its gradient, and two segments' states.
"""

import copy

import numpy as np
import torch

from .torch import (_AdaptloopStage, _channel_sum, _coefficients, _DeadtimeStage, _IhcpoolStage,
                    _LevelchirpStage, _LogtrackStage, _PhasorfiltStage, _plane, _SoftsatStage,
                    _Stage, _tensor)
from .stream import State, ihcpool_param_stream

# Samples a block (a ChainFunction's `block`): every stage's block output
# and their gradients are held at once in the backward, so this sets what
# it holds beyond the taps.
BLOCK = 2048

# Every stage's outputs as the chain names them ("ID" is the first).
_OUTPUTS = {"levelchirp": ("out", "level"), "logtrack": ("out", "adapted")}


def _carried(g, d):
    """g * d, and 0 where g is 0 whatever d is: an output that the loss does
    not use never turns another gradient NaN."""
    return np.where(g != 0, g * d, 0.0)


class _Glue(_Stage):
    """An element-wise glue stage: no state, its numbers in `values` (0-d
    arrays), their gradients summed over every element."""

    block = None

    def run(self, x, values, state):
        return [self.apply(x, values)], None

    def end_fields(self, x, values, grads):
        return []

    def grad_values(self, x, values):
        return [np.zeros(()) for _ in values]

    def gradients(self, x, values, grad_values, grad_fields):
        return [torch.from_numpy(g) for g in grad_values]


class _Scale(_Glue):
    """x * factor, (x * factor) / divisor or x / divisor: values (factor,
    divisor), None where the chain gives none."""

    def apply(self, x, values):
        factor, divisor = values
        y = x if factor is None else x * factor
        return y if divisor is None else y / divisor

    def adjoint(self, x, values, fields, grad_outputs, grad_fields, grad_x, grad_values):
        factor, divisor = values
        g = grad_outputs[0]
        if divisor is not None:
            y = self.apply(x, values)
            grad_values[1] -= np.sum(g * y) / divisor
            g = g / divisor
        if factor is not None:
            grad_values[0] += np.sum(g * x)
            g = g * factor
        grad_x += g

    def grad_values(self, x, values):
        return [None if v is None else np.zeros(()) for v in values]

    def gradients(self, x, values, grad_values, grad_fields):
        return [None if g is None else torch.from_numpy(g) for g in grad_values]


class _Offset(_Glue):
    """x + value."""

    def apply(self, x, values):
        return x + values[0]

    def adjoint(self, x, values, fields, grad_outputs, grad_fields, grad_x, grad_values):
        grad_values[0] += np.sum(grad_outputs[0])
        grad_x += grad_outputs[0]


class _Power(_Glue):
    """x ^ exponent as the engine computes it: whole exponents 2, 3 and -1
    by multiplication and division, any other through pow."""

    def apply(self, x, values):
        e = float(values[0])
        if e == 2:
            return x * x
        if e == 3:
            return x * x * x
        if e == -1:
            return 1 / x
        return np.power(x, e)

    def adjoint(self, x, values, fields, grad_outputs, grad_fields, grad_x, grad_values):
        e, g = float(values[0]), grad_outputs[0]
        with np.errstate(all="ignore"):
            y = self.apply(x, values)
            derivative = {2: 2 * x, 3: 3 * (x * x), -1: -1 / (x * x)}.get(e)
            if derivative is None:
                derivative = e * np.power(x, e - 1)
            grad_x += _carried(g, derivative)
            # d/de of x ^ e: y log x, and 0 at x = 0 for e >= 0 (the limit
            # from above, where y is 0 or 1 and the logarithm's infinity
            # is no slope of the output).
            by_exponent = np.where((x == 0) & (e >= 0), 0.0, y * np.log(x))
            grad_values[0] += np.sum(_carried(g, by_exponent))


class _Rectify(_Glue):
    """|x| (full) or x > 0 ? x : 0 (half); the derivative at 0 is 0."""

    def __init__(self, full):
        self.full = full

    def apply(self, x, values):
        return np.abs(x) if self.full else np.where(x > 0, x, 0.0)

    def adjoint(self, x, values, fields, grad_outputs, grad_fields, grad_x, grad_values):
        g = grad_outputs[0]
        grad_x += _carried(g, np.sign(x)) if self.full else np.where(x > 0, g, 0.0)


class _Node:
    """One stage of the chain: its _Stage, the port it reads (and the rows
    of it that it picks, or None), and its values: each either a parameter
    of the chain (a name) or a constant. `rows` is its outputs' rows for
    one signal."""

    def __init__(self, entry, stage, names, constants=None, picks=None):
        self.id, self.kind = entry["id"], entry["stage"]
        self.input = entry["input"]
        self.stage, self.names = stage, names
        self.constants = constants or [None] * len(names)
        self.picks = picks
        self.outputs = _OUTPUTS.get(self.kind, ("out",))

    def values(self, parameters, rows):
        """The stage's values from the chain's parameters (numpy) for an
        input of `rows` rows."""
        values = [c if n is None else parameters[n] for n, c in zip(self.names, self.constants)]
        if self.kind == "adaptloop":
            values[1] = np.full(rows, float(values[1]))
        elif self.kind == "adaptloop_multi":
            values.append(np.ones(rows))
        return values

    def pick(self, v, signals):
        """The node's input from its port's block (rows of every signal)."""
        if self.picks is None:
            return v
        by_signal = v.reshape(signals, v.shape[0] // signals, v.shape[1])
        return np.ascontiguousarray(by_signal[:, self.picks]).reshape(signals * len(self.picks),
                                                                      v.shape[1])

    def add_picked(self, grad_port, grad_in, signals):
        """Adds the gradient of the node's input into its port's."""
        if self.picks is None:
            grad_port += grad_in
        else:
            rows, n = grad_port.shape
            grad_port.reshape(signals, rows // signals, n)[:, self.picks] += \
                grad_in.reshape(signals, len(self.picks), n)


class _Tap:
    """A tap's reduction of its port, block by block: the means over frames
    of `frames` samples (0, plus each of the frame's values in time order,
    then divided by the frame's length; a last partial frame gives no
    row), every `every`-th sample from the first, or every sample."""

    def __init__(self, entry, fs):
        self.name, self.of = entry["name"], entry["of"]
        self.frames = self.every = None
        if "mean" in entry or "mean_seconds" in entry:
            self.frames = int(entry["mean"] if "mean" in entry else
                              max(1, round(entry["mean_seconds"] * fs)))
        elif "every" in entry or "every_seconds" in entry:
            self.every = int(entry["every"] if "every" in entry else
                             max(1, round(entry["every_seconds"] * fs)))

    def count(self, samples):
        if self.frames:
            return samples // self.frames
        if self.every:
            return -(-samples // self.every)
        return samples

    def start(self, signals, rows, samples):
        """The tap's output before the first block: (signals, count,
        channels), as the taps are given; `rows` of the port's blocks are
        signals x channels."""
        self.out = np.empty((signals, self.count(samples), rows // signals))
        self.total, self.filled = np.zeros(rows), 0

    def _put(self, row, values):
        """Writes values (rows, k) as the output's rows row .. row + k - 1."""
        signals, _, channels = self.out.shape
        self.out.transpose(0, 2, 1)[:, :, row:row + values.shape[1]] = \
            values.reshape(signals, channels, -1)

    def _grad(self, grad, rows):
        """The gradient's rows `rows` (an index or a slice) as (rows, k)."""
        signals, _, channels = grad.shape
        return grad.transpose(0, 2, 1)[:, :, rows].reshape(signals * channels, -1)

    def take(self, y, first):
        """Adds the block y (rows, n) that starts at sample `first`."""
        n = y.shape[1]
        if self.every:
            skip = -first % self.every
            picked = y[:, skip::self.every]
            row = (first + skip) // self.every
            self._put(row, picked)
            return
        if not self.frames:
            self._put(first, y)
            return
        frames, row = self.frames, first // self.frames
        done = min(-first % frames, n) if self.filled else 0
        for k in range(done):
            self.total = self.total + y[:, k]
        self.filled += done
        if self.filled == frames:
            self._put(row, (self.total / frames)[:, None])
            row, self.filled = row + 1, 0
        whole = (n - done) // frames
        if whole:
            part = y[:, done:done + whole * frames].reshape(y.shape[0], whole, frames)
            total = np.zeros((y.shape[0], whole))
            for k in range(frames):
                total = total + part[:, :, k]
            self._put(row, total / frames)
        rest = y[:, done + whole * frames:]
        if rest.shape[1]:
            self.total, self.filled = np.zeros(y.shape[0]), rest.shape[1]
            for k in range(rest.shape[1]):
                self.total = self.total + rest[:, k]

    def gradient(self, grad, first, n):
        """The gradient of the port's block [first, first + n) (rows, n) from
        the tap's `grad`, of the output's shape; None where the block gives
        the tap nothing."""
        rows = grad.shape[0] * grad.shape[2]
        if self.every:
            skip = -first % self.every
            if skip >= n:
                return None
            g = np.zeros((rows, n))
            row = (first + skip) // self.every
            picked = g[:, skip::self.every]
            picked[:] = self._grad(grad, slice(row, row + picked.shape[1]))
            return g
        if not self.frames:
            return np.ascontiguousarray(self._grad(grad, slice(first, first + n)))
        frame = np.arange(first, first + n) // self.frames
        inside = frame < grad.shape[1]
        if not inside.any():
            return None
        g = np.zeros((rows, n))
        g[:, inside] = self._grad(grad, frame[inside]) / self.frames
        return g


class _Input:
    """The chain's input as its rule makes it: frames, frames x channels or
    (signals, frames, channels), mixed to one channel (the mean, 0 plus
    every channel in order, then divided by their count; or one channel)
    and brought to a level (((m * 20e-6) * 10^(dB / 20)) / rms, the rms
    from 0 plus every square in order), one row a signal."""

    def __init__(self, rule):
        self.channel = rule.get("channel", "mean")
        self.level = rule.get("level_db_spl")

    def mono(self, x):
        """The mixed signals (signals, frames), before the level."""
        self.shape = x.shape
        if x.ndim == 1:
            return x.reshape(1, -1)
        x = x.reshape(-1, *x.shape[-2:])
        if self.channel == "mean":
            total = np.zeros(x.shape[:2])
            for c in range(x.shape[2]):
                total = total + x[:, :, c]
            return total / x.shape[2]
        return np.ascontiguousarray(x[:, :, int(self.channel) - 1])

    def start(self, mono):
        self.mixed = mono
        if self.level is not None:
            squares = np.zeros((mono.shape[0], 1))
            for first in range(0, mono.shape[1], BLOCK):
                part = mono[:, first:first + BLOCK]
                squares = np.add.accumulate(np.concatenate([squares, part * part], axis=1),
                                            axis=1)[:, -1:]
            with np.errstate(all="ignore"):
                self.rms = np.sqrt(squares / mono.shape[1])
            self.gain = 10 ** (self.level / 20)
        # The levelled signals' sum of g * y, which the rms's gradient takes
        # (one backward's: a second starts again).
        self.sum_gy = np.zeros((mono.shape[0], 1))

    def block(self, first, end):
        m = self.mixed[:, first:end]
        if self.level is None:
            return np.ascontiguousarray(m)
        return ((m * 20e-6) * self.gain) / self.rms

    def add_gradient(self, grad_mono, g, y, first, end):
        """The mixed signals' gradient of the block from the levelled
        block's (g), and the sums that the level's rms takes."""
        if self.level is None:
            grad_mono[:, first:end] = g
            return
        grad_mono[:, first:end] = ((g / self.rms) * self.gain) * 20e-6
        self.sum_gy += np.sum(g * y, axis=1, keepdims=True)

    def gradient(self, grad_mono):
        """The gradient of the input, in its shape, once every block's is in."""
        if self.level is not None:
            n = self.mixed.shape[1]
            grad_rms = -self.sum_gy / self.rms
            grad_mono += (2 * self.mixed) * (grad_rms / (2 * self.rms * n))
        if len(self.shape) == 1:
            return grad_mono.reshape(self.shape)
        channels = self.shape[-1]
        grad = np.zeros((grad_mono.shape[0], self.shape[-2], channels))
        if self.channel == "mean":
            grad[:] = (grad_mono / channels)[:, :, None]
        else:
            grad[:, :, int(self.channel) - 1] = grad_mono
        return grad.reshape(self.shape)


class _Checkpoints:
    """Every node's state at each segment's start. The first segment's are kept
    as they are (a stage's start may be None); those of the blocks after
    it, which hold the same fields of the same shapes one after the other,
    go into one array, a row a segment: a long run then holds one allocation
    for them rather than thousands of small ones between the blocks'
    large temporaries, which would keep the allocator from reusing them."""

    def __init__(self, count, first):
        self.count, self.first = count, first
        self.rows = self.layout = None

    def put(self, k, states):
        if k == 0:
            return
        if self.rows is None:
            self.layout = []  # a node's: None, or its States' (stage, fields)
            size = 0
            for state in states:
                layout = None
                if state is not None:
                    layout = []
                    for one in (state if isinstance(state, list) else [state]):
                        fields = []
                        # A State's fields by name, or one bare array (a
                        # stage whose state is a list of its fields).
                        bare = isinstance(one, np.ndarray)
                        for name in ([None] if bare else one.keys()):
                            if name != "stage":
                                # In the field's own order: one column a
                                # channel, as the stages read them.
                                field = one if bare else one[name]
                                order = "F" if field.flags.f_contiguous else "C"
                                fields.append((name, field.shape, order, size))
                                size += field.size
                        layout.append((None if bare else one.stage, fields))
                    layout = (isinstance(state, list), layout)
                self.layout.append(layout)
            self.rows = np.empty((self.count - 1, size))
        row = self.rows[k - 1]
        for state, layout in zip(states, self.layout):
            if layout is None:
                continue
            for one, (_, fields) in zip(state if layout[0] else [state], layout[1]):
                for name, shape, order, at in fields:
                    field = one if name is None else one[name]
                    row[at:at + field.size] = np.ravel(field, order)

    def get(self, k):
        if k == 0:
            return self.first
        row, states = self.rows[k - 1], []
        for layout in self.layout:
            if layout is None:
                states.append(None)
                continue
            def field(shape, order, at):
                return row[at:at + int(np.prod(shape, dtype=np.int64))].reshape(shape, order=order)

            ones = [field(*fields[0][1:]) if fields and fields[0][0] is None else
                    State({"stage": stage, **{name: field(shape, order, at)
                                              for name, shape, order, at in fields}})
                    for stage, fields in layout[1]]
            states.append(ones if layout[0] else ones[0])
        return states


class _Run:
    """One call of the chain's function: the forward over every block, the
    states it keeps, and the backward."""

    def __init__(self, function, x, parameters):
        self.f = function
        # The input's rule and the taps' sums are this call's own.
        self.source = copy.copy(function.source)
        self.taps = [copy.copy(tap) for tap in function.taps]
        self.x = x
        self.parameters = dict(zip(function.names, parameters))

    def _ports(self, v, starts):
        """Runs a block's forward on the levelled input `v` from the states
        at its start: every node's input and outputs by port, and the
        states after it."""
        ports = {("input", 0): v}
        inputs, after = [], []
        for node, state, values in zip(self.f.nodes, starts, self.values):
            v = node.pick(ports[self.f.ports[node.input]], self.signals)
            outs, state = node.stage.run(v, values, state)
            inputs.append(v)
            after.append(state)
            for j, out in enumerate(outs):
                ports[(node.id, j)] = np.ascontiguousarray(out)
        return ports, inputs, after

    def forward(self):
        f = self.f
        mono = self.source.mono(self.x)
        self.source.start(mono)
        self.signals, samples = mono.shape
        self.blocks = [(first, min(first + f.block, samples))
                       for first in range(0, samples, f.block)]
        empty = {("input", 0): np.empty((self.signals, 0))}
        self.values, states = [], []
        for node in f.nodes:
            v = node.pick(empty[f.ports[node.input]], self.signals)
            self.values.append(node.values(self.parameters, v.shape[0]))
            states.append(node.stage.start(v, self.values[-1]))
            for j in range(len(node.outputs)):
                empty[(node.id, j)] = np.empty((self.signals * f.rows[node.id], 0))
        self.empty = empty
        for tap in self.taps:
            tap.start(self.signals, empty[f.ports[tap.of]].shape[0], samples)
        # The states are kept at every segment's start; the backward finds
        # those of a segment's blocks by running it again.
        self.segment = max(1, int(np.sqrt(len(self.blocks))))
        self.starts = _Checkpoints(-(-len(self.blocks) // self.segment), states)
        for k, (first, end) in enumerate(self.blocks):
            if k % self.segment == 0:
                self.starts.put(k // self.segment, states)
            ports, _, states = self._ports(self.source.block(first, end), states)
            for tap in self.taps:
                tap.take(ports[f.ports[tap.of]], first)
        return [tap.out for tap in self.taps]

    def _segment(self, s):
        """The states at the start of every block of segment s, from its
        checkpoint, by running all but its last block again."""
        starts = [self.starts.get(s)]
        for first, end in self.blocks[s * self.segment:(s + 1) * self.segment][:-1]:
            starts.append(self._ports(self.source.block(first, end), starts[-1])[2])
        return starts

    def backward(self, grads, needs):
        """The gradients of the input and of the parameters (None where not
        needed) from the taps' (None where not used)."""
        f = self.f
        needs_x, needs_parameters = needs[0], dict(zip(f.names, needs[1:]))
        self.needed = f.needed(needs_x, needs_parameters)
        self.grad_fields, self.grad_values = [], []
        for node, values in zip(f.nodes, self.values):
            v = node.pick(self.empty[f.ports[node.input]], self.signals)
            finals = [None] * len(node.stage.final_differentiable)
            self.grad_fields.append(node.stage.end_fields(v, values, finals))
            self.grad_values.append(node.stage.grad_values(v, values))
        grad_mono = np.zeros(self.source.mixed.shape) if needs_x else None
        self.source.sum_gy[:] = 0
        for k in reversed(range(len(self.blocks))):
            if k % self.segment == self.segment - 1 or k == len(self.blocks) - 1:
                segment = self._segment(k // self.segment)
            first, end = self.blocks[k]
            levelled = self.source.block(first, end)
            g = self._block(levelled, segment.pop(), grads, first, end)
            if needs_x and g is not None:
                self.source.add_gradient(grad_mono, g, levelled, first, end)
        grad_x = None
        if needs_x:
            grad_x = torch.from_numpy(np.ascontiguousarray(self.source.gradient(grad_mono)))
        found = {}
        for i, node in enumerate(f.nodes):
            if not any(needs_parameters.get(n) for n in node.names if n):
                continue
            v = node.pick(self.empty[f.ports[node.input]], self.signals)
            tensors = node.stage.gradients(v, self.values[i], self.grad_values[i],
                                           self.grad_fields[i])
            for name, g in zip(node.names, tensors):
                if name is not None and g is not None:
                    shape = self.parameters[name].shape
                    found[name] = g if tuple(g.shape) == shape else _channel_sum(g.numpy())
        return grad_x, [found.get(n) if needs_parameters[n] else None for n in f.names]

    def _block(self, levelled, starts, grads, first, end):
        """One block's backward: its forward again from the states at its
        start, the taps' gradients into their ports', then every needed
        node's adjoint in reverse order (its state's gradient carried to
        the block's start, its parameters' added up). Returns the levelled
        input's gradient (None where nothing reaches it)."""
        f = self.f
        ports, inputs, _ = self._ports(levelled, starts)
        grad_ports = {}

        def add(port, g):
            if port in grad_ports:
                grad_ports[port] += g
            else:
                grad_ports[port] = g

        for tap, grad in zip(self.taps, grads):
            g = None if grad is None else tap.gradient(grad, first, end - first)
            if g is not None:
                add(f.ports[tap.of], g)
        for i in reversed(range(len(f.nodes))):
            node = f.nodes[i]
            if not self.needed[i]:
                continue
            outs = [grad_ports.get((node.id, j)) for j in range(len(node.outputs))]
            if all(g is None for g in outs) and node.stage.block is None:
                continue  # nothing reaches it, and no state carries anything
            outs = [np.zeros_like(ports[(node.id, j)]) if g is None else g
                    for j, g in enumerate(outs)]
            v, values = inputs[i], self.values[i]
            grad_in = np.zeros_like(v)
            node.stage.adjoint(v, values, node.stage.fields(v, values, starts[i]), outs,
                               self.grad_fields[i], grad_in, self.grad_values[i])
            # What the node's outputs held is needed no more.
            for j in range(len(node.outputs)):
                ports.pop((node.id, j), None)
                grad_ports.pop((node.id, j), None)
            inputs[i] = outs = None
            port = f.ports[node.input]
            if node.picks is None:
                add(port, grad_in)
            else:
                if port not in grad_ports:
                    grad_ports[port] = np.zeros_like(ports[port])
                node.add_picked(grad_ports[port], grad_in, self.signals)
        return grad_ports.get(("input", 0))


class _Autograd(torch.autograd.Function):
    """The chain over a whole input: the taps' tensors out."""

    @staticmethod
    def forward(ctx, function, x, *parameters):
        run = _Run(function, _plane(x), [_plane(p) for p in parameters])
        taps = run.forward()
        ctx.run = run
        return tuple(torch.from_numpy(t) for t in taps)

    @staticmethod
    def backward(ctx, *grads):
        grad_x, grad_parameters = ctx.run.backward(
            [None if g is None else g.detach().numpy() for g in grads], ctx.needs_input_grad[1:])
        return (None, grad_x, *grad_parameters)


class ChainFunction:
    """A chain at one sample rate as one differentiable function of its
    input and of chosen stage parameters: ``Chain(...).torch(fs, ...)``.

    ``parameters`` holds the chosen parameters as leaf tensors with
    ``requires_grad`` (names ``ID.NAME``, below), for an optimiser;
    ``f(x)`` runs the chain over `x` and returns a dict of the taps, as
    ``Chain.run`` returns them; ``f(x, **{"ID.NAME": t})`` runs with `t`
    (of the parameter's shape) in the place of a parameter. ``values``
    holds every parameter that the chain offers, as the chain sets it
    (tensors without gradients), to start from or to build on.

    `x` is frames, or frames x channels (which the input's rule mixes; a
    row is one channel), with taps of rows x channels; or a batch of
    signals, (batch, frames, channels), each on its own, with taps of
    (batch, rows, channels).

    The parameters that a chain offers: ``ID.num``, ``ID.den`` (a
    phasorfilt's coefficient rows, complex, as the plan designs them);
    ``ID.coef`` (adaptloop, adaptloop_multi: the coefficient, from ``tau``
    where the chain gives that); ``ID.state`` (adaptloop's starting
    state); ``ID.params`` (ihcpool_param's seven); ``ID.factor``,
    ``ID.divisor`` (scale, where they are numbers), ``ID.value`` (offset),
    ``ID.exponent`` (power). The sample rate is the function's, no
    parameter.

    The forward runs the stages' stream forms and the glue in the engine's
    order of operations, `block` samples at a time, so that every tap
    equals ``Chain.run``'s to the last bit, whatever the block; it keeps the
    taps and every stage's state at each block's start. The backward runs
    each block again from its states, from the last block to the first,
    through the stages' adjoint kernels.
    """

    def __init__(self, chain, fs, parameters=()):
        self.fs = float(fs)
        self.block = BLOCK
        description = chain.description()
        self.source = _Input(description["input"])
        plan = {stage["id"]: stage for stage in chain.plan(self.fs)}
        self.rows = {id_: stage["channels"] for id_, stage in plan.items()}
        self.rows["input"] = 1
        self.ports = {"input": ("input", 0)}
        self.values, self.nodes = {}, []
        for entry in description["stages"]:
            node, offered = self._node(entry, plan)
            for j, name in enumerate(node.outputs):
                self.ports[f"{node.id}.{name}"] = (node.id, j)
            self.ports[node.id] = (node.id, 0)
            self.nodes.append(node)
            self.values.update(offered)
        self.taps = [_Tap(entry, self.fs) for entry in description["taps"]]
        self._keep_live()
        self.names = list(self.values)
        unknown = [name for name in parameters if name not in self.values]
        if unknown:
            raise ValueError(f"earstage.torch: the chain offers no parameter {unknown[0]!r} "
                             f"(it offers {', '.join(sorted(self.values)) or 'none'})")
        self.parameters = {name: self.values[name].clone().requires_grad_()
                           for name in parameters}

    def _node(self, entry, plan):
        """The node of a stage and the parameters it offers (tensors)."""
        kind, id_, fs = entry["stage"], entry["id"], self.fs
        number = lambda v: torch.tensor(float(v), dtype=torch.float64)  # noqa: E731
        offered = {}

        def offer(name, value):
            offered[f"{id_}.{name}"] = value
            return f"{id_}.{name}"

        if kind == "phasorfilt":
            names = [offer("num", torch.from_numpy(np.array(plan[id_]["b"], np.complex128))),
                     offer("den", torch.from_numpy(np.array(plan[id_]["a"], np.complex128)))]
            return _Node(entry, _PhasorfiltStage(), names), offered
        if kind in ("adaptloop", "adaptloop_multi"):
            coef = entry["coef"] if "coef" in entry else np.exp(-1 / (entry["tau"] * fs))
            names = [offer("coef", number(coef))]
            if kind == "adaptloop":
                names.append(offer("state", number(entry.get("state", 1.0))))
            return _Node(entry, _AdaptloopStage(), names), offered
        if kind in ("ihcpool", "ihcpool_param"):
            if kind == "ihcpool":
                return _Node(entry, _IhcpoolStage(fs, False), []), offered
            if "params" in entry:
                names = [offer("params", torch.tensor(entry["params"], dtype=torch.float64))]
                return _Node(entry, _IhcpoolStage(fs, True), names), offered
            standard = np.array(ihcpool_param_stream(np.zeros((0, 1)), fs, None, None)[1]["params"],
                                dtype=np.float64).reshape(7)
            return _Node(entry, _IhcpoolStage(fs, True), [None], [standard]), offered
        if kind == "levelchirp":
            fc = np.asarray(plan[id_]["fc"], dtype=np.float64).reshape(-1)[0]
            picks = None
            if "channel" in entry and self.rows[entry["input"].split(".")[0]] > 1:
                channel = entry["channel"]
                if isinstance(channel, dict):
                    bank = np.asarray(plan[entry["input"].split(".")[0]]["fc"], dtype=np.float64)
                    channel = int(np.argmin(np.abs(bank - channel["nearest"]))) + 1
                picks = [int(channel) - 1]
            return _Node(entry, _LevelchirpStage(fs), [None], [np.array(fc)], picks), offered
        stages = {"deadtime": _DeadtimeStage, "logtrack": _LogtrackStage}
        if kind in stages:
            return _Node(entry, stages[kind](fs), []), offered
        if kind == "softsat":
            return _Node(entry, _SoftsatStage(), []), offered
        glue = {"scale": (_Scale(), ("factor", "divisor")), "offset": (_Offset(), ("value",)),
                "power": (_Power(), ("exponent",)),
                "rectify": (_Rectify(entry.get("mode") == "full"), ())}
        if kind not in glue:
            raise ValueError(f"earstage.torch: no differentiable {kind} in this build")
        stage, keys = glue[kind]
        names, constants = [], []
        for key in keys:
            given = entry.get(key)
            fixed = given is None or given == "fs"
            names.append(None if fixed else offer(key, number(given)))
            constants.append(np.array(fs) if given == "fs" else None)
        return _Node(entry, stage, names, constants), offered

    def _keep_live(self):
        """Leaves out the stages whose outputs no tap takes, directly or
        through other stages (their parameters stay offered)."""
        live = {self.ports[tap.of][0] for tap in self.taps}
        for node in reversed(self.nodes):
            if node.id in live:
                live.add(self.ports[node.input][0])
        self.nodes = [node for node in self.nodes if node.id in live]

    def needed(self, needs_x, needs_parameters):
        """For each node, whether its adjoint can reach a gradient that is
        needed: one of its parameters', or one upstream of its input."""
        upstream = {"input": needs_x}
        needed = []
        for node in self.nodes:
            own = any(needs_parameters.get(n) for n in node.names if n)
            needed.append(own or upstream[self.ports[node.input][0]])
            upstream[node.id] = needed[-1]
        return needed

    def _tensor(self, name, value):
        """A parameter's value as the function takes it (of the offered
        one's dtype and shape)."""
        offered = self.values[name]
        if offered.is_complex():
            value = _coefficients(value, name)
        else:
            value = _tensor(value, name)
        if value.shape != offered.shape:
            raise ValueError(f"earstage.torch: {name} must be of shape {tuple(offered.shape)}, "
                             f"not {tuple(value.shape)}")
        return value

    def __call__(self, x, **overrides):
        unknown = [name for name in overrides if name not in self.values]
        if unknown:
            raise ValueError(f"earstage.torch: the chain offers no parameter {unknown[0]!r}")
        values = {**self.values, **self.parameters, **overrides}
        x = _tensor(x, "x")
        if x.dim() == 2 and x.shape[0] == 1 and x.shape[1] > 1:
            x = x[0]  # a row is one channel
        if x.dim() not in (1, 2, 3):
            raise ValueError("earstage.torch: the chain's x must be frames, frames x channels "
                             "or (batch, frames, channels)")
        taps = _Autograd.apply(self, x, *[self._tensor(n, values[n]) for n in self.names])
        # A view whose backward copies nothing (a select's would fill a zero
        # gradient of the whole).
        return {tap.name: y if x.dim() == 3 else y.reshape(y.shape[1:])
                for tap, y in zip(self.taps, taps)}

def chain_function(chain, fs, parameters=()):
    """The body of ``Chain.torch``: a ChainFunction of `chain` at `fs`."""
    return ChainFunction(chain, fs, parameters)
