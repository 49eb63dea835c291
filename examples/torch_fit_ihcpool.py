"""Recovering ihcpool_param's seven parameters by gradient descent.

A target response is made with known parameters (the standard ones) from
tone bursts at three levels; the fit starts from parameters 20 to 30 %
off and descends on the mean squared difference of the cleft contents
(relative to the target's mean square), in the logarithms of the
parameters: Adam for a start, then L-BFGS. Prints the parameters found
against the true ones and writes the loss curve and the parameters'
errors as a figure::

    python3 examples/torch_fit_ihcpool.py [--figure docs/torch_fit_ihcpool.png]
"""

import argparse
import sys
from pathlib import Path

import numpy as np
import torch

import earstage.torch as et

NAMES = ("offset", "half_sat", "max_perm", "replenish", "loss", "reuptake", "reprocess")
TRUE = (5.0, 300.0, 2000.0, 5.05, 2500.0, 6580.0, 66.31)
START = (0.3, -0.3, 0.25, -0.2, 0.3, -0.25, 0.2)   # relative errors of the start


def bursts(seconds, fs):
    """1 kHz tone bursts (20-120, 140-170 ms and from 300 ms) at 30, 150 and
    600 signal units, one channel each: onsets, steady parts and recovery."""
    t = np.arange(int(seconds * fs)) / fs
    on = ((t >= 0.02) & (t < 0.12)) | ((t >= 0.14) & (t < 0.17)) | ((t >= 0.30) & (t < 0.38))
    tone = np.sin(2 * np.pi * 1000 * t) * on
    return torch.from_numpy(np.stack([a * tone for a in (30.0, 150.0, 600.0)], axis=1))


def fit(seconds=0.4, fs=20000.0, adam_steps=100, lbfgs_rounds=3):
    """The fit: a dict of the true, starting and found parameters and the
    loss after every evaluation."""
    x = bursts(seconds, fs)
    true = torch.tensor(TRUE, dtype=torch.float64)
    target = et.ihcpool_param(x, fs, true).detach()
    scale = target.square().mean()
    theta = torch.log1p(torch.tensor(START, dtype=torch.float64)).requires_grad_()
    losses = []

    def loss_now():
        c = et.ihcpool_param(x, fs, true * torch.exp(theta))
        loss = (c - target).square().mean() / scale
        losses.append(loss.item())
        return loss

    adam = torch.optim.Adam([theta], lr=0.03)
    for _ in range(adam_steps):
        adam.zero_grad()
        loss_now().backward()
        adam.step()
    lbfgs = torch.optim.LBFGS([theta], lr=1, max_iter=200, history_size=20,
                              line_search_fn="strong_wolfe", tolerance_grad=1e-14,
                              tolerance_change=1e-16)

    def closure():
        lbfgs.zero_grad()
        loss = loss_now()
        loss.backward()
        return loss

    for _ in range(lbfgs_rounds):
        lbfgs.step(closure)
    found = (true * torch.exp(theta)).detach()
    return {"true": true.numpy(), "start": (true * (1 + torch.tensor(START))).numpy(),
            "found": found.numpy(), "losses": losses}


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--figure", help="where the PNG goes")
    args = parser.parse_args()
    result = fit()
    print(f"{'parameter':>10} {'true':>10} {'start':>10} {'found':>14} {'error':>9}")
    for name, t, s, f in zip(NAMES, result["true"], result["start"], result["found"]):
        print(f"{name:>10} {t:10.4g} {s:10.4g} {f:14.8g} {f / t - 1:9.1e}")
    losses = result["losses"]
    print(f"loss: {losses[0]:.3g} at the start, {losses[-1]:.3g} after {len(losses)} "
          "evaluations")
    if args.figure:
        sys.path.insert(0, str(Path(__file__).resolve().parent))
        from torch_common import figure
        errors = np.abs(result["found"] / result["true"] - 1)
        starts = np.abs(result["start"] / result["true"] - 1)
        figure(args.figure, [
            {"title": "loss (relative mean square)", "xlabel": "evaluation", "ylabel": "loss",
             "logy": True,
             "series": [("Adam, then L-BFGS", range(len(losses)), losses, "lines")]},
            {"title": "parameters: |found / true - 1|", "xlabel": "parameter (1-7: "
             "offset ... reprocess)", "ylabel": "relative error", "logy": True,
             "xrange": (0.5, 7.5), "key": "center right",
             "series": [("start", range(1, 8), starts, "points pt 7 ps 1.5"),
                        ("found", range(1, 8), np.maximum(errors, 1e-16),
                         "points pt 5 ps 1.5")]}])


if __name__ == "__main__":
    main()
