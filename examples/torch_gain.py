"""Training a per-channel gain so that a chain with a changed stage matches
the unchanged chain's adapted output.

The normal chain: a 12-channel bank, the hair cell (ihcpool), the
adaptation loop; its 1 ms means of the adapted output are the target. The
changed chain has a less sensitive hair cell (ihcpool_param with three
times the standard half_sat). A gain for every channel of the bank (the
rows of its numerator, earstage.Chain.torch's ``bm.num``) is trained by
Adam, in decibels, so that the changed chain's adapted output comes as
close to the target as a gain can take it. Prints the gains and the loss;
writes the loss curve and the gains as a figure::

    python3 examples/torch_gain.py [--figure docs/torch_gain.png]
"""

import argparse
import sys
from pathlib import Path

import numpy as np
import torch

import earstage

FS = 16000.0
CHANGED_PARAMS = [5.0, 900.0, 2000.0, 5.05, 2500.0, 6580.0, 66.31]


def chain(hair_cell):
    return earstage.Chain({
        "earstage_chain": 1, "input": {"channel": "mean", "level_db_spl": 65},
        "stages": [{"stage": "phasorfilt", "id": "bm",
                    "bank": {"flow": 200, "fhigh": 5000, "channels": 12}},
                   {"stage": "scale", "factor": 1000},
                   dict(hair_cell, id="hair"),
                   {"stage": "scale", "divisor": 0.0012953543974203723},
                   {"stage": "adaptloop_multi", "id": "adapted", "tau": 0.01}],
        "taps": [{"of": "adapted", "mean_seconds": 0.001}]})


def noise(seconds, fs, seed=1):
    """Noise after 20 ms of silence: the onset and the adapted part."""
    x = np.random.default_rng(seed).standard_normal(int(seconds * fs))
    x[:int(0.02 * fs)] = 0
    return torch.from_numpy(x)


def train(seconds=0.3, steps=150, lr=0.05):
    """A dict of the bank's centre frequencies, the gains found (dB) and the
    loss (relative mean square) before every step and after the last."""
    x = noise(seconds, FS)
    target = chain({"stage": "ihcpool"}).torch(FS)(x)["adapted"].detach()
    changed = chain({"stage": "ihcpool_param", "params": CHANGED_PARAMS}).torch(FS)
    num = changed.values["bm.num"]
    gain_db = torch.zeros(num.shape[0], dtype=torch.float64, requires_grad=True)
    adam = torch.optim.Adam([gain_db], lr=lr)
    scale = target.square().mean()
    losses = []

    def loss_now():
        gain = 10 ** (gain_db / 20)
        out = changed(x, **{"bm.num": num * gain[:, None]})["adapted"]
        loss = (out - target).square().mean() / scale
        losses.append(loss.item())
        return loss

    for _ in range(steps):
        adam.zero_grad()
        loss_now().backward()
        adam.step()
    with torch.no_grad():
        loss_now()
    fc = chain({"stage": "ihcpool"}).plan(FS)[0]["fc"]
    return {"fc": np.asarray(fc), "gain_db": gain_db.detach().numpy(), "losses": losses}


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--figure", help="where the PNG goes")
    args = parser.parse_args()
    result = train()
    for fc, g in zip(result["fc"], result["gain_db"]):
        print(f"{fc:8.0f} Hz  {g:+6.2f} dB")
    losses = result["losses"]
    print(f"loss: {losses[0]:.4g} without a gain, {losses[-1]:.4g} after {len(losses) - 1} "
          "steps")
    if args.figure:
        sys.path.insert(0, str(Path(__file__).resolve().parent))
        from torch_common import figure
        figure(args.figure, [
            {"title": "loss (relative mean square)", "xlabel": "step", "ylabel": "loss",
             "logy": True, "series": [("Adam", range(len(losses)), losses, "lines")]},
            {"title": "gain found per channel", "xlabel": "centre frequency (Hz)",
             "ylabel": "gain (dB)",
             "series": [("gain", result["fc"], result["gain_db"], "linespoints pt 7")]}])


if __name__ == "__main__":
    main()
