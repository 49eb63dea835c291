"""Chain.torch: the chain as one autograd function. The taps against
Chain.run's bits whatever the block, gradcheck on the chain (the input, its
level and mixing, the glue's and the stages' parameters, taps whose frames
cross blocks), the gradients against autograd through the stages'
functions composed, and batches of signals."""

from pathlib import Path

import numpy as np
import pytest

torch = pytest.importorskip("torch")

import earstage  # noqa: E402
import earstage.torch as et  # noqa: E402

F64 = torch.float64
FS = 16000.0

SMALL_CHAIN = {
    "earstage_chain": 1, "input": {"channel": "mean", "level_db_spl": 60},
    "stages": [{"stage": "phasorfilt", "id": "bm", "bank": {"flow": 200, "fhigh": 4000,
                                                            "channels": 5}},
               {"stage": "power", "exponent": 2},
               {"stage": "offset", "value": 0.01},
               {"stage": "adaptloop_multi", "id": "adapted", "tau": 0.01},
               {"stage": "scale", "factor": 0.5, "divisor": "fs"},
               {"stage": "softsat", "id": "sq"}],
    "taps": [{"of": "bm"}, {"of": "adapted", "mean_seconds": 0.001}, {"of": "sq", "every": 3}]}

# Every glue and every kind of stage, the input's channel picked and no
# level; an unused stage (left out), a mean over frames longer than the
# small blocks.
EVERY_STAGE = {
    "earstage_chain": 1, "input": {"channel": 2},
    "stages": [{"stage": "phasorfilt", "id": "bm", "bank": {"flow": 300, "fhigh": 3000,
                                                            "channels": 3}},
               {"stage": "scale", "id": "pa", "factor": 1000.0},
               {"stage": "levelchirp", "id": "chirp", "fc": "bank", "channel": 2},
               {"stage": "ihcpool_param", "id": "ihc", "input": "pa",
                "params": [5.0, 300.0, 2000.0, 5.0, 2500.0, 6580.0, 66.31]},
               {"stage": "scale", "id": "rate", "factor": 10000.0, "divisor": "fs"},
               {"stage": "deadtime", "id": "prob"},
               {"stage": "scale", "id": "hz", "factor": "fs"},
               {"stage": "logtrack", "id": "net"},
               {"stage": "rectify", "id": "full", "input": "bm", "mode": "full"},
               {"stage": "rectify", "id": "half", "input": "bm"},
               {"stage": "offset", "id": "lifted", "input": "full", "value": 0.5},
               {"stage": "power", "id": "cube", "exponent": 3},
               {"stage": "power", "id": "inverse", "input": "lifted", "exponent": -1},
               {"stage": "power", "id": "root", "input": "lifted", "exponent": 0.5},
               {"stage": "adaptloop", "id": "loop", "input": "chirp.level", "coef": 0.9,
                "state": 2.0},
               {"stage": "softsat", "id": "unused", "input": "half"}],
    "taps": [{"of": "chirp", "every": 4}, {"of": "loop", "mean": 11},
             {"of": "net.adapted", "mean": 3}, {"of": "net"}, {"of": "half", "every": 5},
             {"of": "cube", "mean": 2}, {"of": "inverse"}, {"of": "root", "every": 2}]}

DEMO = earstage.Chain(str(Path(__file__).resolve().parents[2] / "bench" / "chain"
                          / "demo_chain.json"))


def signal(frames, channels=2, seed=0):
    return np.random.default_rng(seed).standard_normal((frames, channels))


@pytest.mark.parametrize("block", [7, 50, et.BLOCK])
@pytest.mark.parametrize("chain,x,fs", [
    (SMALL_CHAIN, signal(800), FS),
    (EVERY_STAGE, signal(300, 3), FS),
    (DEMO, signal(1000, 1)[:, 0], 44100.0),
], ids=["small", "every_stage", "demo"])
def test_the_taps_are_the_engines_bits_whatever_the_block(chain, x, fs, block):
    chain = chain if isinstance(chain, earstage.Chain) else earstage.Chain(chain)
    taps = chain.run(x, fs=fs, progress=False)
    f = chain.torch(fs)
    f.block = block
    ours = f(torch.from_numpy(x))
    assert list(ours) == list(taps)
    for name in taps:
        assert ours[name].shape == taps[name].shape, name
        assert np.array_equal(ours[name].detach().numpy(), taps[name], equal_nan=True), name


def test_gradcheck_on_the_chain():
    f = earstage.Chain(SMALL_CHAIN).torch(FS, parameters=["bm.num", "bm.den", "adapted.coef"])
    f.block = 7
    names = list(f.parameters)

    def tapped(x, *values):
        out = f(x, **dict(zip(names, values)))
        return out["adapted"], out["sq"]

    leaves = [torch.from_numpy(signal(60)).requires_grad_()] + list(f.parameters.values())
    assert torch.autograd.gradcheck(tapped, leaves, eps=1e-6, atol=1e-7, rtol=1e-5)


def test_gradcheck_on_every_stage_and_glue():
    chosen = ["bm.num", "pa.factor", "ihc.params", "rate.factor", "lifted.value",
              "cube.exponent", "root.exponent", "loop.coef", "loop.state"]
    f = earstage.Chain(EVERY_STAGE).torch(FS, parameters=chosen)
    f.block = 7
    # Frames that cross the blocks; every parameter relative to its value,
    # so that each gets a step of its own size.
    x = torch.from_numpy(signal(40, 3, seed=1)).requires_grad_()

    def tapped(x, *relative):
        out = f(x, **{n: r * f.values[n] for n, r in zip(chosen, relative)})
        return tuple(out[name] for name in ("chirp", "loop", "net.adapted", "net", "cube",
                                            "inverse", "root"))

    relative = [torch.ones_like(f.values[n]).requires_grad_() for n in chosen]
    assert torch.autograd.gradcheck(tapped, [x, *relative], eps=1e-6, atol=1e-5, rtol=1e-4)


def test_the_gradients_are_those_of_the_stages_composed():
    """The demo's chain against autograd through the stage functions (and
    torch glue), on a short signal in many blocks."""
    fs, x = 44100.0, torch.from_numpy(signal(600, 1, seed=2)[:, 0]).requires_grad_()
    f = DEMO.torch(fs, parameters=["bm.num", "adapted.coef"])
    f.block = 128
    num, coef = f.parameters["bm.num"], f.parameters["adapted.coef"]
    weights = {name: torch.from_numpy(np.random.default_rng(k).standard_normal(shape))
               for k, (name, shape) in enumerate(
                   (n, tuple(t.shape)) for n, t in f(x.detach()).items())}

    def loss(taps):
        return sum((weights[n] * t).sum() for n, t in taps.items())

    ours = torch.autograd.grad(loss(f(x)), (x, num, coef))

    def composed():
        rms = torch.sqrt((x * x).cumsum(0)[-1] / x.shape[0])
        levelled = ((x * 20e-6) * 10 ** (70 / 20)) / rms
        bm = et.phasorfilt(num, f.values["bm.den"], levelled)[0]
        pa = bm * 1000.0
        fc = DEMO.plan(fs)[0]["fc"]
        pick = int(np.argmin(np.abs(np.array(fc) - 1000.0)))
        level = et.levelchirp(pa[:, pick], DEMO.plan(fs)[2]["fc"][0], fs)[1]
        cleft = et.ihcpool(pa, fs)
        adapted = et.adaptloop_multi(cleft / 0.0012953543974203723, coef)
        rate = et.deadtime((cleft * 50000.0) / fs, fs) * fs
        squashed = et.softsat(et.logtrack(rate, fs)[1] / 54.598150033144236)

        def ms(y):
            return y[:y.shape[0] // 44 * 44].reshape(-1, 44, y.shape[1]).mean(1)

        return {"bm_ms": ms(bm), "cleft_ms": ms(cleft), "adapted_ms": ms(adapted),
                "rate_ms": ms(rate), "chirp.level": level[::44].reshape(-1, 1),
                "squashed_ms": ms(squashed)}

    theirs = torch.autograd.grad(loss(composed()), (x, num, coef))
    for a, b in zip(ours, theirs):
        assert (a - b).abs().max() <= 1e-9 * b.abs().max()


def test_a_batch_is_signals_on_their_own():
    chain = earstage.Chain(SMALL_CHAIN)
    f = chain.torch(FS, parameters=["bm.den", "adapted.coef"])
    f.block = 50
    batch = torch.from_numpy(np.stack([signal(300, 2, seed=s) for s in range(3)]))
    batch.requires_grad_()
    taps = f(batch)
    for b in range(3):
        alone = chain.run(batch[b].detach().numpy(), fs=FS, progress=False)
        for name, y in taps.items():
            assert np.array_equal(y[b].detach().numpy(), alone[name]), name
    loss = sum(t.square().sum() for t in taps.values())
    grads = torch.autograd.grad(loss, [batch, *f.parameters.values()])
    singles = [torch.autograd.grad(sum(t.square().sum() for t in f(batch[b]).values()),
                                   [batch, *f.parameters.values()]) for b in range(3)]
    # The signal's gradient is each signal's own, and a parameter's the sum
    # of the signals' (added in another order).
    assert torch.equal(grads[0], sum(s[0] for s in singles))
    for k in (1, 2):
        total = sum(s[k] for s in singles)
        assert (grads[k] - total).abs().max() <= 1e-12 * total.abs().max()


def test_refusals():
    f = earstage.Chain(SMALL_CHAIN).torch(FS)
    with pytest.raises(ValueError, match="offers no parameter 'bm.gain'"):
        earstage.Chain(SMALL_CHAIN).torch(FS, parameters=["bm.gain"])
    with pytest.raises(ValueError, match="offers no parameter 'sq.gain'"):
        f(torch.zeros(10, dtype=F64), **{"sq.gain": 1.0})
    with pytest.raises(ValueError, match=r"adapted.coef must be of shape \(\)"):
        f(torch.zeros(10, dtype=F64), **{"adapted.coef": torch.zeros(2, dtype=F64)})
    with pytest.raises(ValueError, match="frames, frames x channels"):
        f(torch.zeros(1, 2, 3, 4, dtype=F64))
