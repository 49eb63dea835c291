"""Peak memory and time of a forward and a backward through the demo's chain
(bench/chain/demo_chain.json, 64 channels) by Chain.torch, with gradients of
two parameters (bm.num, adapted.coef; --input: of the input too): noise of SECONDS at
44.1 kHz; the loss is the sum of every tap's mean square, by mse_loss, whose
backward makes one gradient the size of its tap (t.square().mean() would
make three temporaries of that size besides). For each length, in a process
of its own, prints the peak resident memory that the forward and backward
added to what the process held before them, the bytes of the chain
function's own outputs (its taps) and their ratio, and the times of the
forward and of the forward + backward; then the line that names commit and
machine. The peak is measured twice: with glibc's malloc as it comes, whose
threshold for giving large blocks their own mapping rises after a free, so
that freed temporaries (the loss's backward's above all) stay resident and
count; and with that threshold fixed (MALLOC_MMAP_THRESHOLD_=131072), which
gives the memory in use.

    PYTHONPATH=build/python python3 bench/torch/chain_memory.py [SECONDS ...] \\
      | python3 bench/tables/write_docs.py chain_memory docs/torch.md
"""

import json
import os
import resource
import subprocess
import sys
import time
from pathlib import Path

import numpy as np
import torch
import torch.nn.functional as F

import earstage

ROOT = Path(__file__).resolve().parents[2]
FS = 44100.0


def peak_bytes():
    return resource.getrusage(resource.RUSAGE_SELF).ru_maxrss * 1024


def resident_bytes():
    with open("/proc/self/statm") as statm:
        return int(statm.read().split()[1]) * os.sysconf("SC_PAGE_SIZE")


def loss_of(taps):
    return sum(F.mse_loss(t, t.new_zeros(()).expand_as(t)) for t in taps.values())


def measure(seconds, of_input):
    """One length in this process: a dict of the numbers."""
    chain = earstage.Chain(str(ROOT / "bench" / "chain" / "demo_chain.json"))
    x = torch.from_numpy(np.random.default_rng(0).standard_normal(int(seconds * FS)))
    x.requires_grad_(of_input)
    f = chain.torch(FS, parameters=["bm.num", "adapted.coef"])
    # The pool, the imports and the first-call costs before the baseline
    # (on a short signal, whose peak stays below the run's).
    loss_of(f(x[:4410].detach().requires_grad_(of_input))).backward()
    before = resident_bytes()
    start = time.perf_counter()
    taps = f(x)
    forward = time.perf_counter() - start
    loss_of(taps).backward()
    both = time.perf_counter() - start
    added = peak_bytes() - before
    outputs = sum(t.numel() for t in taps.values()) * 8
    return {"seconds": seconds, "added": added, "outputs": outputs, "forward": forward,
            "both": both, "block": f.block}


def about():
    return subprocess.run(["bash", str(ROOT / "bench" / "machine" / "about.sh")],
                          capture_output=True, text=True, check=True).stdout.strip()


def main():
    args = sys.argv[1:]
    of_input = "--input" in args
    args = [a for a in args if a != "--input"]
    if args[:1] == ["--one"]:
        print(json.dumps(measure(float(args[1]), of_input)))
        return
    lengths = [float(s) for s in args] or [3.0, 6.0, 20.0, 60.0]
    load = os.getloadavg()[0]
    print("| sound | the taps | peak added by forward and backward | ratio | the same, "
          "memory in use | ratio | forward | forward + backward | (forward + backward) / "
          "forward |")
    print("|---|---|---|---|---|---|---|---|---|")
    for seconds in lengths:
        runs = []
        for threshold in (None, "131072"):
            env = dict(os.environ)
            env.pop("MALLOC_MMAP_THRESHOLD_", None)
            if threshold:
                env["MALLOC_MMAP_THRESHOLD_"] = threshold
            line = subprocess.run([sys.executable, __file__, "--one", str(seconds)]
                                  + ["--input"] * of_input, env=env,
                                  capture_output=True, text=True, check=True).stdout
            runs.append(json.loads(line))
        r, used = runs
        gib = 2**30
        print(f"| {seconds:g} s | {r['outputs'] / gib:.3f} GiB | {r['added'] / gib:.3f} GiB "
              f"| {r['added'] / r['outputs']:.2f} | {used['added'] / gib:.3f} GiB "
              f"| {used['added'] / r['outputs']:.2f} | {r['forward']:.1f} s | {r['both']:.1f} s "
              f"| {r['both'] / r['forward']:.2f} |", flush=True)
    print()
    of = "the input and two parameters" if of_input else "two parameters"
    print(f"The demo's chain, 64 channels, noise at 44.1 kHz, the gradients of {of}, "
          f"blocks of {r['block']} samples, "
          f"on {earstage.get_threads()} threads; load average {load:.1f} at the start, "
          f"{os.getloadavg()[0]:.1f} at the end; {about()}.")


if __name__ == "__main__":
    main()
