"""earstage.torch's transmitter models, dead time, log-domain network and
level-dependent filter: gradcheck in float64 on every differentiable input,
on random small cases and on the edges; the forward's bits against the numpy
functions' (the golden cases, batches, checkpoints inside the dead time);
the adjoints against autograd through the plain-PyTorch reference
(torch_reference.py); the one-sided derivatives at the kinks."""

import numpy as np
import pytest

torch = pytest.importorskip("torch")

import earstage  # noqa: E402
import earstage.torch as et  # noqa: E402
import torch_reference as ref  # noqa: E402
from support import golden_cases, golden_input, sha256_of  # noqa: E402

F64 = torch.float64
DEFAULTS = torch.tensor(ref.IHCPOOL_DEFAULTS, dtype=F64)


@pytest.fixture
def short_blocks(monkeypatch):
    """Checkpoints every 7 samples, so that the small cases cross blocks
    (and the dead time of 3 samples at 3 kHz, blocks inside it)."""
    monkeypatch.setattr(et, "BLOCK", 7)


def rand(*shape, seed=0, lo=-1.0, hi=1.0, grad=True):
    g = torch.Generator().manual_seed(seed)
    value = lo + (hi - lo) * torch.rand(*shape, generator=g, dtype=F64)
    return value.requires_grad_(grad)


def params(scale=1.0, seed=0):
    """ihcpool_param's parameters, the standard ones moved by up to
    `scale` 10 % each."""
    return (DEFAULTS * (1 + 0.1 * scale * rand(7, seed=seed, grad=False))).requires_grad_()


# (name, function of tensors, its inputs[, gradcheck's step]): the step is
# absolute, so loud cases take a larger one (at 1e-6 the outputs' rounding,
# 1e-16 of a hundred, would dominate the quotients).
GRADCHECKS = [
    # Samples below -5 clamp the drive at 0.
    ("ihcpool_clamped", lambda x: et.ihcpool(x, 20000.0), lambda: (rand(30, 3, lo=-40, hi=60),)),
    ("ihcpool_batch", lambda x: et.ihcpool(x, 44100.0), lambda: (rand(2, 12, 2, lo=0, hi=500),)),
    ("ihcpool_param", lambda x, p: et.ihcpool_param(x, 20000.0, p),
     lambda: (rand(25, 3, lo=-20, hi=200, seed=1), params(seed=2))),
    ("ihcpool_param_strong", lambda x, p: et.ihcpool_param(x, 48000.0, p),
     lambda: (rand(20, 2, lo=500, hi=2000, seed=3), params(2.0, seed=4))),
    ("ihcpool_param_near_zero", lambda x, p: et.ihcpool_param(x, 20000.0, p),
     lambda: (rand(20, 2, lo=-1e-6, hi=1e-6, seed=5), params(seed=6))),
    # 3 kHz: three dead rows, a block of 7 ends in them only at the start;
    # 2 kHz, 7 kHz: the dead time across a block's end.
    ("deadtime_running", lambda x: et.deadtime(x, 3000.0), lambda: (rand(30, 3, lo=0, hi=0.5),)),
    ("deadtime_across_blocks", lambda x: et.deadtime(x, 9000.0),
     lambda: (rand(2, 25, 2, lo=0, hi=0.3, seed=7),)),
    ("deadtime_no_window", lambda x: et.deadtime(x, 999.0), lambda: (rand(15, 2, lo=0, hi=0.2),)),
    ("deadtime_near_zero", lambda x: et.deadtime(x, 2000.0),
     lambda: (rand(20, 2, lo=0, hi=1e-6, seed=8),)),
    ("logtrack", lambda x: et.logtrack(x, 1000.0), lambda: (rand(30, 3, lo=0.01, hi=100, seed=9),)),
    # Loud, through a scale (gradcheck's step is absolute).
    ("logtrack_loud_batch", lambda x: et.logtrack(1e5 * x, 44100.0),
     lambda: (rand(2, 12, 2, lo=0.1, hi=10, seed=10),), 1e-5),
    ("logtrack_near_zero", lambda x: et.logtrack(x, 8000.0),
     lambda: (rand(20, 2, lo=1e-3, hi=2e-3, seed=11),)),
    ("levelchirp", lambda x, fc: et.levelchirp(x, fc, 20000.0),
     lambda: (rand(30, seed=12), torch.tensor(1000.0, dtype=F64).requires_grad_())),
    # Loud: c < 0 and every section's reference at 0 Hz.
    ("levelchirp_loud_batch", lambda x, fc: et.levelchirp(x, fc, 48000.0),
     lambda: (rand(2, 20, lo=-40, hi=40, seed=13), torch.tensor(3000.0, dtype=F64).requires_grad_()),
     1e-5),
    # A signal of 1e-9: the filtered signal through scales, so that the step
    # stays far below it (else it crosses the rectifier's kink).
    ("levelchirp_near_zero", lambda x, fc: 1e9 * et.levelchirp(1e-9 * x, fc, 16000.0)[0],
     lambda: (rand(20, seed=14), torch.tensor(500.0, dtype=F64).requires_grad_())),
]


@pytest.mark.parametrize("name,function,inputs,eps", [(*c, 1e-6)[:4] for c in GRADCHECKS],
                         ids=[c[0] for c in GRADCHECKS])
def test_gradcheck(name, function, inputs, eps, short_blocks):
    assert torch.autograd.gradcheck(function, inputs(), eps=eps, atol=1e-8, rtol=1e-6)


def test_gradcheck_over_several_stretches():
    # One block of 600 samples: the adjoints run it in stretches of 256.
    x = rand(600, 1, lo=0.0, hi=0.05, seed=15)
    assert torch.autograd.gradcheck(lambda x, p: et.ihcpool_param(1000 * x, 44100.0, p),
                                    (x, params(seed=16)), eps=1e-6, atol=1e-8, rtol=1e-6)
    assert torch.autograd.gradcheck(lambda x: et.deadtime(x, 44100.0), (x,), eps=1e-6,
                                    atol=1e-8, rtol=1e-6)


STAGES = {"ihcpool", "ihcpool_param", "deadtime", "logtrack", "levelchirp"}
GOLDEN = [c for c in golden_cases() if c["module"] in STAGES]


@pytest.mark.parametrize("block", [et.BLOCK, 997])
@pytest.mark.parametrize("case", GOLDEN, ids=[f"{c['module']}@{c['line']}" for c in GOLDEN])
def test_golden_outputs(case, block, monkeypatch):
    monkeypatch.setattr(et, "BLOCK", block)
    inputs = [golden_input(r) for r in case["recipes"]]
    module, x = case["module"], torch.from_numpy(inputs[0])
    if module == "ihcpool":
        outputs = (et.ihcpool(x, inputs[1].item()),)
    elif module == "ihcpool_param":
        p = torch.from_numpy(inputs[2].ravel().copy()) if len(inputs) > 2 else None
        outputs = (et.ihcpool_param(x, inputs[1].item(), p),)
    elif module == "deadtime":
        outputs = (et.deadtime(x, inputs[1].item()),)
    elif module == "logtrack":
        outputs = et.logtrack(x, inputs[1].item())
    else:
        outputs = et.levelchirp(x[:, 0].contiguous(), inputs[1].item(), inputs[2].item())
    hashes = [sha256_of(o.detach().numpy()) for o in outputs]
    assert hashes == case["hashes"], f"line {case['line']}"


def test_a_batch_is_independent_channels(short_blocks):
    x = rand(3, 40, 2, lo=0.0, hi=0.4, grad=False)
    for b in range(3):
        signal = x[b].numpy()
        assert np.array_equal(et.deadtime(x, 3000.0)[b].numpy(), earstage.deadtime(signal, 3000.0))
        assert np.array_equal(et.ihcpool_param(100 * x, 20000.0, DEFAULTS)[b].numpy(),
                              earstage.ihcpool_param(100 * signal, 20000.0))
        for ours, theirs in zip(et.logtrack(x + 0.01, 1000.0), earstage.logtrack(signal + 0.01, 1000.0)):
            assert np.array_equal(ours[b].numpy(), theirs)
        for ours, theirs in zip(et.levelchirp(x[:, :, 0], 1000.0, 20000.0),
                                earstage.levelchirp(signal[:, 0], 1000.0, 20000.0)):
            assert np.array_equal(ours[b].numpy(), theirs)


def loss_of_every_stage(x, p, fc):
    """One loss through the five functions, for the threads' bits."""
    value, adapted = et.logtrack(x + 0.01, 1000.0)
    y, level = et.levelchirp(x[:, 0], fc, 20000.0)
    return (et.ihcpool_param(100 * x, 20000.0, p).sum() + et.ihcpool(100 * x, 20000.0).sum()
            + et.deadtime(x, 3000.0).square().sum() + value.sum() + adapted.sum()
            + y.square().sum() + level.sum())


def test_threads_change_no_gradient_bit(short_blocks):
    leaves = (rand(50, 12, lo=0.0, hi=0.5), params(), torch.tensor(1000.0, dtype=F64).requires_grad_())
    results = []
    for threads in (1, 4):
        with earstage.threads(threads):
            results.append(torch.autograd.grad(loss_of_every_stage(*leaves), leaves))
    for one, many in zip(*results):
        assert torch.equal(one, many)


# The reference's forward agrees to 1e-12 of the largest (rounding in
# another order, and the library functions of PyTorch); its autograd
# gradients with the adjoints to 1e-8 of the largest: over 60 samples the
# recursions carry the rounding of both orders into every sum.
FORWARD, TOLERANCE = 1e-12, 1e-8


def close(ours, theirs, tol):
    ours, theirs = ours.detach(), theirs.detach()
    scale = theirs.abs().max().item() or 1.0
    assert (ours - theirs).abs().max().item() <= tol * scale


def compare(ours, theirs, leaves):
    """Two lists of outputs, ours and the reference's: each pair close, and
    the gradients of one weighted sum of them close for every leaf."""
    weights = [rand(*o.shape, seed=20 + k, grad=False) for k, o in enumerate(ours)]
    for a, b in zip(ours, theirs):
        close(a, b, FORWARD)
    mine = torch.autograd.grad(sum((w * o).sum() for w, o in zip(weights, ours)), leaves)
    reference = torch.autograd.grad(sum((w * o).sum() for w, o in zip(weights, theirs)), leaves)
    for a, b in zip(mine, reference):
        close(a, b, TOLERANCE)


REFERENCE = [
    ("ihcpool", lambda x: ([et.ihcpool(x.t(), 20000.0).t()], [ref.ihcpool(x, 20000.0)]),
     lambda: (rand(4, 60, lo=-20, hi=300),)),
    ("ihcpool_param",
     lambda x, p: ([et.ihcpool_param(x.t(), 20000.0, p).t()], [ref.ihcpool(x, 20000.0, p)]),
     lambda: (rand(4, 60, lo=-20, hi=300, seed=1), params(seed=2))),
    ("deadtime", lambda x: ([et.deadtime(x.t(), 5000.0).t()], [ref.deadtime(x, 5000.0)]),
     lambda: (rand(4, 60, lo=0, hi=0.3, seed=3),)),
    ("logtrack", lambda x: ([o.t() for o in et.logtrack(x.t(), 2000.0)], list(ref.logtrack(x, 2000.0))),
     lambda: (rand(4, 60, lo=0.01, hi=1000, seed=4),)),
    ("levelchirp", lambda x, fc: (list(et.levelchirp(x, fc, 20000.0)), list(ref.levelchirp(x, fc, 20000.0))),
     lambda: (rand(2, 60, lo=-3, hi=3, seed=5), torch.tensor(1500.0, dtype=F64).requires_grad_())),
]


@pytest.mark.parametrize("name,both,inputs", REFERENCE, ids=[c[0] for c in REFERENCE])
def test_against_the_reference(name, both, inputs, short_blocks):
    leaves = inputs()
    ours, theirs = both(*leaves)
    compare(ours, theirs, leaves)


def gradient(function, x):
    (g,) = torch.autograd.grad(function(x), x)
    return g


def test_one_sided_derivatives_at_the_kinks():
    # ihcpool: a sample of exactly -A clamps the drive (v = 0): no gradient.
    x = torch.tensor([[-5.0], [10.0], [-5.0]], dtype=F64, requires_grad=True)
    g = gradient(lambda x: et.ihcpool(x, 20000.0).sum(), x)
    assert g[0, 0] == 0 and g[2, 0] == 0 and g[1, 0] > 0
    # deadtime: the rows of the dead start give 0 whatever their samples.
    x = rand(8, 1, lo=0.1, hi=0.5)
    g = gradient(lambda x: et.deadtime(x, 3000.0).sum(), x)
    assert g[:3, 0].tolist() == [0.0, 0.0, 0.0] and (g[3:, 0] != 0).all()
    # logtrack: a zero sample takes the derivative from above, 1 / exp(E)
    # (E = 0 from the states 0); a negative one the clip's 0 for the
    # adapted sample.
    x = torch.tensor([0.0, -1.0], dtype=F64, requires_grad=True)
    g = gradient(lambda x: et.logtrack(x, 1000.0)[1][:1].sum() + et.logtrack(x, 1000.0)[1][1:].sum(), x)
    assert g[0] == 1.0 and g[1] == 0.0
    # levelchirp: an output of exactly 0 (a first sample of 0) is on the
    # rectifier's clamped side: the level has no gradient there.
    x = torch.tensor([0.0, 0.5], dtype=F64, requires_grad=True)
    g = gradient(lambda x: et.levelchirp(x, 1000.0, 20000.0)[1][0], x)
    assert g[0] == 0.0


def test_not_differentiable_inputs_get_no_gradient():
    # The sample rates are floats: a tensor that asks for a gradient is
    # refused by float() only when it is not 0-d; a 0-d one is read as its
    # value and gets none.
    fs = torch.tensor(20000.0, dtype=F64, requires_grad=True)
    x = rand(10, 2, lo=0, hi=100)
    et.ihcpool_param(x, fs, params()).sum().backward()
    assert fs.grad is None and x.grad is not None


def test_no_sample():
    for function in (lambda x: et.ihcpool(x, 20000.0), lambda x: et.deadtime(x, 3000.0),
                     lambda x: et.ihcpool_param(x, 20000.0, params()),
                     lambda x: et.logtrack(x, 1000.0)[0]):
        x = torch.zeros(0, 3, dtype=F64, requires_grad=True)
        y = function(x)
        assert y.shape == (0, 3)
        y.sum().backward()
        assert x.grad.shape == (0, 3)
    p = params()
    et.ihcpool_param(torch.zeros(0, 2, dtype=F64), 20000.0, p).sum().backward()
    assert p.grad.tolist() == [0.0] * 7
    fc = torch.tensor(1000.0, dtype=F64, requires_grad=True)
    y, level = et.levelchirp(torch.zeros(0, dtype=F64), fc, 20000.0)
    assert y.shape == (0,) and level.shape == (0,)


def test_a_nan_in_a_channel_the_loss_leaves_out_spreads_nowhere(short_blocks):
    # Channel 0 gets a NaN sample; the loss reads channel 1 only: its
    # gradients, and the shared parameters', stay finite, and channel 0's
    # are 0.
    base = rand(20, 2, lo=0.01, hi=0.4, grad=False)
    base[5, 0] = float("nan")
    cases = [(lambda x, p: et.ihcpool_param(100 * x, 20000.0, p)[:, 1], (params(),)),
             (lambda x: et.deadtime(x, 3000.0)[:, 1], ()),
             (lambda x: et.logtrack(x, 1000.0)[0][:, 1] + et.logtrack(x, 1000.0)[1][:, 1], ())]
    for function, extra in cases:
        x = base.clone().requires_grad_()
        grads = torch.autograd.grad(function(x, *extra).sum(), (x, *extra))
        assert torch.isfinite(grads[0][:, 1]).all() and (grads[0][:, 0] == 0).all()
        assert all(torch.isfinite(g).all() for g in grads[1:])
    x = base.t().contiguous().requires_grad_()
    fc = torch.tensor(1000.0, dtype=F64, requires_grad=True)
    gx, gfc = torch.autograd.grad(et.levelchirp(x, fc, 20000.0)[0][1].sum(), (x, fc))
    assert torch.isfinite(gx[1]).all() and (gx[0] == 0).all() and torch.isfinite(gfc)


def test_every_layout_of_the_signal_and_the_gradient_gives_the_same_bits():
    # The signal's channels to rows and the gradients back are copies on the
    # pool from any strides: a leaf laid out channel by channel, a batch cut
    # from a larger one, and an output gradient in C order or not.
    base = rand(2, 40, 3, lo=0.0, hi=200.0, grad=False)
    weight = rand(2, 40, 3, seed=1, grad=False)
    layouts = [base.clone(), base.transpose(1, 2).contiguous().transpose(1, 2),
               torch.cat([base, base], 2)[:, :, :3]]
    results = []
    for x in layouts:
        x = x.clone() if x.is_contiguous() else x.detach()
        x.requires_grad_()
        for w in (weight, weight.transpose(1, 2).contiguous().transpose(1, 2)):
            y = et.ihcpool_param(x, 20000.0, DEFAULTS)
            (g,) = torch.autograd.grad(y, x, w)
            results.append((y.detach(), g))
    for y, g in results[1:]:
        assert torch.equal(y, results[0][0]) and torch.equal(g, results[0][1])
