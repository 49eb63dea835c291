"""earstage.torch: the stages' gradients (gradcheck in float64, on random
small cases and on the edges), the forward's bits against the numpy
functions' (the golden cases, batches, checkpoints), the adjoints against
autograd through the plain-PyTorch reference (torch_reference.py), and the
package without PyTorch."""

import subprocess
import sys

import numpy as np
import pytest

torch = pytest.importorskip("torch")

import earstage  # noqa: E402
import earstage.torch as et  # noqa: E402
import torch_reference as ref  # noqa: E402
from support import golden_cases, golden_input, sha256_of  # noqa: E402

F64 = torch.float64


@pytest.fixture
def short_blocks(monkeypatch):
    """Checkpoints every 7 samples, so that the small cases cross blocks."""
    monkeypatch.setattr(et, "BLOCK", 7)


def rand(*shape, seed=0, lo=-1.0, hi=1.0, grad=True):
    g = torch.Generator().manual_seed(seed)
    value = lo + (hi - lo) * torch.rand(*shape, generator=g, dtype=F64)
    return value.requires_grad_(grad)


def bank(channels, nb, na, seed=0, pole=0.3):
    """Complex coefficients of a stable bank: den[:, 0] near 1, the others
    small."""
    g = torch.Generator().manual_seed(seed)
    num = torch.randn(channels, nb, generator=g, dtype=torch.complex128)
    den = pole * torch.randn(channels, na, generator=g, dtype=torch.complex128)
    den[:, 0] += 1
    return num.requires_grad_(), den.requires_grad_()


def test_import_without_torch_says_what_to_install():
    code = ("import sys; sys.modules['torch'] = None\n"
            "import earstage\n"
            "try:\n    import earstage.torch\nexcept ImportError as e:\n    print(e)\n")
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True,
                         check=True).stdout
    assert "python3-torch" in out and len(out.strip().splitlines()) == 1


# (name, function of tensors, its inputs): every stage and input, on random
# small cases and on the edges.
GRADCHECKS = [
    ("adaptloop_multi", et.adaptloop_multi,
     lambda: (rand(30, 3, lo=0.1, hi=2.0), torch.tensor(0.9, dtype=F64).requires_grad_())),
    ("adaptloop_multi_batch", et.adaptloop_multi,
     lambda: (rand(2, 16, 2, lo=0.1, hi=2.0), torch.tensor(0.5, dtype=F64).requires_grad_())),
    ("adaptloop_multi_near_zero", et.adaptloop_multi,
     lambda: (rand(20, 2, lo=-1e-6, hi=1e-6), torch.tensor(0.99, dtype=F64).requires_grad_())),
    ("adaptloop_coefficient_zero", et.adaptloop,
     lambda: (rand(12, lo=0.5, hi=1.5), torch.tensor(0.0, dtype=F64).requires_grad_(),
              torch.tensor(2.0, dtype=F64).requires_grad_())),
    ("adaptloop_batch", et.adaptloop,
     lambda: (rand(3, 20, lo=0.1, hi=2.0), torch.tensor(0.9, dtype=F64).requires_grad_(),
              rand(3, lo=0.5, hi=2.0, seed=1))),
    ("phasorfilt_iir", lambda n, d, x: et.phasorfilt(n, d, x)[0],
     lambda: (*bank(3, 3, 3), rand(25, seed=2))),
    ("phasorfilt_order_six_batch", lambda n, d, x: et.phasorfilt(n, d, x)[0],
     lambda: (*bank(2, 7, 7, pole=0.1), rand(2, 20, seed=3))),
    ("phasorfilt_fir_one_channel", lambda n, d, x: et.phasorfilt(n, d, x)[0],
     lambda: (*bank(1, 4, 1), rand(15, seed=4))),
    ("phasorfilt_one_coefficient", lambda n, d, x: et.phasorfilt(n, d, x)[0],
     lambda: (*bank(2, 1, 1), rand(9, seed=5))),
    ("softsat", et.softsat, lambda: (rand(6, 5, lo=-4.0, hi=4.0),)),
    ("softsat_near_zero", et.softsat, lambda: (rand(10, lo=-1e-9, hi=1e-9),)),
]


@pytest.mark.parametrize("name,function,inputs", GRADCHECKS, ids=[c[0] for c in GRADCHECKS])
def test_gradcheck(name, function, inputs, short_blocks):
    assert torch.autograd.gradcheck(function, inputs(), eps=1e-6, atol=1e-8, rtol=1e-6)


def test_phasorfilt_real_coefficients_take_a_real_gradient():
    num = torch.tensor([1.0, 0.5], dtype=F64, requires_grad=True)
    den = torch.tensor([1.0, -0.5], dtype=F64, requires_grad=True)
    assert torch.autograd.gradcheck(lambda n, d, x: et.phasorfilt(n, d, x)[0],
                                    (num, den, rand(20)))


STAGES = {"phasorfilt", "adaptloop", "adaptloop_multi", "softsat"}
GOLDEN = [c for c in golden_cases() if c["module"] in STAGES]


@pytest.mark.parametrize("block", [et.BLOCK, 997])
@pytest.mark.parametrize("case", GOLDEN, ids=[f"{c['module']}@{c['line']}" for c in GOLDEN])
def test_golden_outputs(case, block, monkeypatch):
    monkeypatch.setattr(et, "BLOCK", block)
    inputs = [golden_input(r) for r in case["recipes"]]
    module = case["module"]
    if module == "phasorfilt":
        num, den, x = inputs[:3]
        outputs = et.phasorfilt(torch.from_numpy(num), torch.from_numpy(den),
                                torch.from_numpy(x[:, 0].copy()))
    elif module == "adaptloop":
        x, a, s0 = inputs
        outputs = et.adaptloop(torch.from_numpy(x[:, 0].copy()), a.item(), s0.item())
    elif module == "adaptloop_multi":
        outputs = (et.adaptloop_multi(torch.from_numpy(inputs[0]), inputs[1].item()),)
    else:
        outputs = (et.softsat(torch.from_numpy(inputs[0])),)
    hashes = [sha256_of(o.detach().numpy()) for o in outputs]
    # adaptloop's output is a row in the table's Octave shape: its bytes
    # are the same.
    assert hashes == case["hashes"], f"line {case['line']}"


def test_a_batch_is_independent_channels(short_blocks):
    x = rand(3, 40, 2, lo=0.1, hi=2.0, grad=False)
    y = et.adaptloop_multi(x, 0.9)
    for b in range(3):
        assert np.array_equal(y[b].numpy(), earstage.adaptloop_multi(x[b].numpy(), 0.9))
    num, den = bank(2, 3, 2)
    signals = rand(2, 30, grad=False)
    y, lines = et.phasorfilt(num, den, signals)
    for b in range(2):
        yn, ln = earstage.phasorfilt(num.detach().numpy(), den.detach().numpy(),
                                     signals[b].numpy())
        assert np.array_equal(y[b].detach().numpy(), yn) and np.array_equal(lines[b], ln[0])


def test_threads_change_no_gradient_bit(short_blocks):
    x = rand(50, 12, lo=0.1, hi=2.0)
    num, den = bank(12, 3, 3)
    signal = rand(50, seed=1)
    results = []
    for threads in (1, 4):
        with earstage.threads(threads):
            for leaf in (x, num, den, signal):
                leaf.grad = None
            (et.adaptloop_multi(x, 0.9).sum() + et.phasorfilt(num, den, signal)[0].square().sum()
             ).backward()
            results.append([leaf.grad.clone() for leaf in (x, num, den, signal)])
    for one, many in zip(*results):
        assert torch.equal(one, many)


# The reference's forward agrees to rounding; its autograd gradients agree
# with the adjoints to 1e-8 of the largest: the order of operations differs
# (autograd's x / s^2 against our g * y / s), and the backward recursion
# carries the rounding over every sample into a coefficient's sum, whose
# terms partly cancel.
TOLERANCE = 1e-8


def close(ours, theirs, tol=TOLERANCE):
    ours, theirs = ours.detach(), theirs.detach()
    scale = theirs.abs().max().item() or 1.0
    assert (ours - theirs).abs().max().item() <= tol * scale


def compare(ours, theirs, leaves):
    """ours and theirs: the same loss from ours and the reference."""
    close(ours, theirs)
    mine = torch.autograd.grad(ours, leaves)
    reference = torch.autograd.grad(theirs, leaves)
    for a, b in zip(mine, reference):
        close(a, b)


def test_against_the_reference(short_blocks):
    weight = rand(5, 60, seed=9, grad=False)
    x = rand(60, 5, lo=0.1, hi=3.0)
    a = torch.tensor(0.95, dtype=F64, requires_grad=True)
    s0 = rand(5, lo=0.5, hi=2.0, seed=3)
    y, final = et.adaptloop(x.t(), a, s0)
    y_ref, final_ref = ref.adaptloop(x.t(), a, s0)
    compare((weight * y).sum() + final.sum(), (weight * y_ref).sum() + final_ref.sum(),
            (x, a, s0))

    num, den = bank(4, 4, 3, seed=2)
    signal = rand(60, seed=4)
    weight = rand(60, 4, seed=5, grad=False)
    compare((weight * et.phasorfilt(num, den, signal)[0]).sum(),
            (weight * ref.phasorfilt(num, den, signal).t()).sum(), (num, den, signal))

    v = rand(8, 9, lo=-5.0, hi=5.0)
    compare(et.softsat(v).square().sum(), ref.softsat(v).square().sum(), (v,))


def test_kinks_and_non_finite_values():
    # softsat where tanh rounds to +-1: the derivative is 0 exactly; a NaN
    # element gives a NaN gradient, the others are unaffected.
    x = torch.tensor([20.0, -30.0, 0.0, float("nan")], dtype=F64, requires_grad=True)
    et.softsat(x).sum().backward()
    assert x.grad[:3].tolist() == [0.0, 0.0, 1.0] and torch.isnan(x.grad[3])
    # A loop state of 0: the output is infinite; an output that the loss
    # does not use adds nothing (no 0 * inf), one that it uses gives what
    # plain arithmetic gives.
    x = torch.tensor([[1.0, 1.0], [2.0, 2.0]], dtype=F64, requires_grad=True)
    y, _ = et.adaptloop(x, 0.5, torch.tensor([0.0, 1.0], dtype=F64))
    y[1].sum().backward(retain_graph=True)
    assert torch.isinf(y[0, 0]) and torch.isfinite(x.grad[1]).all()
    assert x.grad[0].tolist() == [0.0, 0.0]
    y[0, 0].backward()
    assert torch.isinf(x.grad[0, 0])
    # An infinite sample through the bank: the outputs that the loss leaves
    # out give the coefficients no NaN.
    num, den = bank(2, 2, 2)
    signal = torch.tensor([1.0, float("inf"), 0.0, 0.0], dtype=F64)
    y, _ = et.phasorfilt(num, den, signal)
    y[0].sum().backward()
    assert torch.isfinite(num.grad).all() and torch.isfinite(den.grad).all()


def test_no_sample():
    x = torch.zeros(0, 3, dtype=F64, requires_grad=True)
    a = torch.tensor(0.9, dtype=F64, requires_grad=True)
    y = et.adaptloop_multi(x, a)
    assert y.shape == (0, 3)
    y.sum().backward()
    assert x.grad.shape == (0, 3) and a.grad.item() == 0.0
    y, final = et.adaptloop(torch.zeros(0, dtype=F64), 0.9, 2.0)
    assert y.shape == (0,) and final.item() == 2.0


def example(name):
    """A module of examples/ by its file's name."""
    import importlib
    import sys
    from pathlib import Path
    folder = str(Path(__file__).resolve().parents[2] / "examples")
    if folder not in sys.path:
        sys.path.insert(0, folder)
    return importlib.import_module(name)


def test_the_fit_recovers_ihcpool_params():
    result = example("torch_fit_ihcpool").fit(adam_steps=60, lbfgs_rounds=2)
    assert np.allclose(result["found"], result["true"], rtol=1e-5, atol=0)
    assert result["losses"][-1] < 1e-10 * result["losses"][0]


def test_the_gain_brings_the_changed_chain_closer():
    result = example("torch_gain").train(seconds=0.15, steps=100)
    losses = result["losses"]
    assert losses[-1] < 0.8 * losses[0] and result["gain_db"].shape == (12,)
    assert (result["gain_db"] > 0).all()  # a less sensitive hair cell wants more drive
