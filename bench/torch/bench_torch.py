"""The gradients' benchmark: for every stage of earstage.torch at 441000
samples x 64 channels, the forward's time and the backward's over the
forward's, on one thread and on every core; and our forward + backward on
every core against the plain-PyTorch reference of the same stage
(python/tests/torch_reference.py), which runs one sample a step and is timed
on a part of the samples (--fraction, a hundredth by default) and scaled:
its time grows with the samples as ours does (softsat's, one tanh of the
whole array, runs at full size). The backward is timed from the output's
gradient, made before its clock starts. Prints a Markdown table and the line
that names the sizes, the commit and the machine; bench/torch/bench_torch.sh
runs it with the load recorded and writes the docs.

    PYTHONPATH=build/python python3 bench/torch/bench_torch.py [--samples N] [--repeat R]
"""

import argparse
import os
import subprocess
import sys
import time
from pathlib import Path

import numpy as np
import torch

import earstage
import earstage.torch as et

ROOT = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "python" / "tests"))
import torch_reference as ref  # noqa: E402

F64 = torch.float64


def bank(channels, order=4):
    """A bank of one-pole-per-order resonators (the demo's kind of filter)."""
    fc = np.geomspace(100, 8000, channels)[:, None]
    pole = np.exp(-2 * np.pi * 0.1 * fc / 44100) * np.exp(2j * np.pi * fc / 44100)
    den = np.poly1d([1.0])
    rows = [np.poly([p[0]] * order) for p in pole]
    num = (1 - np.abs(pole)) ** order * np.ones((channels, 1))
    return torch.tensor(num + 0j), torch.tensor(np.array(rows))


def cases(samples, channels):
    """(stage, ours(leaves), reference(leaves) or None, leaves) per stage;
    the reference takes (channels, samples) rows."""
    g = torch.Generator().manual_seed(0)
    x = torch.rand(samples, channels, generator=g, dtype=F64) + 0.1
    signal = torch.randn(samples, generator=g, dtype=F64)
    num, den = bank(channels)
    fs = 44100.0
    hair = 1000 * torch.randn(samples, channels, generator=g, dtype=F64)
    rows = lambda v: v.t()  # noqa: E731
    return [
        ("phasorfilt", lambda s, n, d: et.phasorfilt(n, d, s)[0],
         lambda s, n, d: ref.phasorfilt(n, d, s), [signal, num, den]),
        ("levelchirp", lambda v, fc: et.levelchirp(v, fc, fs)[0],
         lambda v, fc: ref.levelchirp(v, fc, fs)[0],
         [x.t().contiguous(), torch.tensor(1000.0, dtype=F64)]),
        ("ihcpool", lambda v: et.ihcpool(v, fs), lambda v: ref.ihcpool(rows(v), fs), [hair]),
        ("ihcpool_param", lambda v, p: et.ihcpool_param(v, fs, p),
         lambda v, p: ref.ihcpool(rows(v), fs, p),
         [hair, torch.tensor(ref.IHCPOOL_DEFAULTS, dtype=F64)]),
        ("adaptloop", lambda v, a: et.adaptloop(v, a, 1.0)[0],
         lambda v, a: ref.adaptloop(v, a, torch.ones(v.shape[0], dtype=F64))[0],
         [x.t().contiguous(), torch.tensor(0.999, dtype=F64)]),
        ("adaptloop_multi", et.adaptloop_multi,
         lambda v, a: ref.adaptloop(rows(v), a, torch.ones(v.shape[1], dtype=F64))[0],
         [x, torch.tensor(0.999, dtype=F64)]),
        ("deadtime", lambda v: et.deadtime(v, fs), lambda v: ref.deadtime(rows(v), fs),
         [x * 0.01]),
        ("logtrack", lambda v: et.logtrack(v, fs)[0], lambda v: ref.logtrack(rows(v), fs)[0],
         [x * 100]),
        ("softsat", et.softsat, ref.softsat, [4 * x - 2.2]),
    ]


def cut(leaves, samples):
    """The leaves over the first `samples` samples (coefficients whole)."""
    out = []
    for leaf in leaves:
        if leaf.dim() == 0 or leaf.is_complex():
            out.append(leaf)
        elif leaf.dim() == 1:
            out.append(leaf[:samples].contiguous())
        elif leaf.shape[0] > leaf.shape[1]:
            out.append(leaf[:samples].contiguous())
        else:
            out.append(leaf[:, :samples].contiguous())
    return out


def timed(function, leaves, repeat):
    """The best forward's and backward's times in seconds (the output's
    gradient, ones, is made between them, off the clock)."""
    best_f = best_b = float("inf")
    for _ in range(repeat):
        leaves = [leaf.detach().requires_grad_() for leaf in leaves]
        start = time.perf_counter()
        y = function(*leaves)
        mid = time.perf_counter()
        grad = torch.ones_like(y)
        begin = time.perf_counter()
        y.backward(grad)
        end = time.perf_counter()
        best_f, best_b = min(best_f, mid - start), min(best_b, end - begin)
        del y, grad
    return best_f, best_b


def about():
    return subprocess.run(["bash", str(ROOT / "bench" / "machine" / "about.sh")], capture_output=True,
                          text=True, check=True).stdout.strip()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--samples", type=int, default=441000,
                        help="samples a channel (a quick run: a few thousand)")
    parser.add_argument("--channels", type=int, default=64)
    parser.add_argument("--repeat", type=int, default=3)
    parser.add_argument("--stages", nargs="*", help="only these stages")
    parser.add_argument("--no-reference", nargs="*", default=[],
                        help="stages whose plain-PyTorch reference is not timed")
    parser.add_argument("--header", action=argparse.BooleanOptionalAction, default=True,
                        help="print the table's head (off: rows for a table of the same columns)")
    parser.add_argument("--fraction", type=int, default=100,
                        help="the reference runs on samples / FRACTION")
    args = parser.parse_args()
    cores = os.cpu_count()
    torch.set_num_threads(cores)
    short = max(1, args.samples // args.fraction)
    if args.header:
        print(f"| stage | forward, 1 thread | backward / forward, 1 thread | forward, {cores} "
              f"threads | backward / forward, {cores} threads | forward + backward, {cores} "
              f"threads | plain PyTorch, {cores} threads | plain / ours |")
        print("|---|---|---|---|---|---|---|---|")
    for stage, ours, theirs, leaves in cases(args.samples, args.channels):
        if args.stages and stage not in args.stages:
            continue
        if stage in args.no_reference:
            theirs = None
        with earstage.threads(1):
            f1, b1 = timed(ours, leaves, args.repeat)
        with earstage.threads(cores):
            fn, bn = timed(ours, leaves, args.repeat)
        if theirs is None:
            plain = "| (not timed) | |"
        elif stage == "softsat":
            rf, rb = timed(theirs, leaves, args.repeat)
            plain = f"| {rf + rb:.3f} s | {(rf + rb) / (fn + bn):.1f} |"
        else:
            rf, rb = timed(theirs, cut(leaves, short), 1)
            reference = (rf + rb) * args.samples / short
            plain = f"| {reference:.0f} s | {reference / (fn + bn):.0f} |"
        print(f"| {stage} | {f1:.3f} s | {b1 / f1:.2f} | {fn:.3f} s | {bn / fn:.2f} "
              f"| {fn + bn:.3f} s {plain}", flush=True)
    print()
    print(f"{args.samples} samples x {args.channels} channels, the best of {args.repeat} runs "
          f"(the plain-PyTorch reference: one run on {short} samples, scaled, softsat's on "
          f"all); {about()}.")


if __name__ == "__main__":
    main()
