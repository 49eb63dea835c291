"""Peak memory of a forward and a backward through the demo's chain
(bench/chain/demo_chain.json) by Chain.torch: SECONDS of noise at 44.1 kHz, 64
channels; the loss is the mean square of every tap. Prints the peak
resident memory that the run added, the bytes of the forward's own outputs
(every stage's output, as the chain's function keeps them for the
backward) and their ratio.

    PYTHONPATH=build/python python3 bench/torch/chain_memory.py [SECONDS]
"""

import resource
import sys
from pathlib import Path

import numpy as np
import torch

import earstage

ROOT = Path(__file__).resolve().parents[2]


def peak_bytes():
    return resource.getrusage(resource.RUSAGE_SELF).ru_maxrss * 1024


def main():
    seconds = float(sys.argv[1]) if len(sys.argv) > 1 else 6.0
    fs = 44100.0
    chain = earstage.Chain(str(ROOT / "bench" / "chain" / "demo_chain.json"))
    x = torch.from_numpy(np.random.default_rng(0).standard_normal(int(seconds * fs)))
    f = chain.torch(fs, parameters=["bm.num", "adapted.coef"])
    f(x[:4410])  # the pool, the imports and the first-call costs before the baseline
    before = peak_bytes()
    taps = f(x)
    loss = sum(t.square().mean() for t in taps.values())
    # The outputs that the forward made: every stage's, in the plan.
    outputs = sum(stage["channels"] for stage in chain.plan(fs)) * x.numel() * 8
    loss.backward()
    added = peak_bytes() - before
    print(f"{seconds:g} s x 64 channels: peak {added / 2**30:.2f} GiB added, the forward's "
          f"outputs {outputs / 2**30:.2f} GiB, ratio {added / outputs:.2f}")


if __name__ == "__main__":
    main()
