#!/usr/bin/env python3
"""The chain engine of two builds side by side, alternated.

    /usr/bin/python3 bench/chain/versus.py OLD_BUILD NEW_BUILD [--reps N] [--docs] [CH:THREADS ...]

OLD_BUILD and NEW_BUILD are build folders (each with its python/ package),
say a worktree's build/ at the commit before a change and this tree's. Each
repetition runs every configuration (channels:threads of the demo's chain,
10 s of sound at 44.1 kHz, default 16, 32, 64 and 128 channels on 1 and every
core's threads) in a fresh process of each build, the builds' order
alternating from one repetition to the next; a configuration's figure is the
best of two runs after a warm-up run of 1 s. Prints, per configuration, the
real-time factors of both builds over the repetitions and the ratio new / old
within each repetition, each build named by the commit of its sources, with
the load average before and after: on a shared machine only the ratios of
one run mean much. With --docs also writes the table into
docs/performance.md.
"""

import argparse
import json
import os
import subprocess
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

# One build's figures for every configuration, as a JSON list on stdout.
RUN = r"""
import json, sys, time
import numpy as np
import earstage
fs, seconds = 44100, 10
t = np.arange(fs * seconds) / fs
rng = np.random.default_rng(1)
x = np.sin(2 * np.pi * 440 * t) * (1 + np.sin(2 * np.pi * 3 * t)) + 0.3 * (rng.random(t.size) - 0.5)
x = x * 20e-6 * 10 ** (70 / 20) / np.sqrt(np.mean(x ** 2))
doc = json.load(open(sys.argv[1]))
out = []
for cfg in sys.argv[2:]:
    channels, threads = (int(v) for v in cfg.split(":"))
    doc["stages"][0]["bank"]["channels"] = channels
    chain = earstage.Chain(doc)
    chain.run(x[:fs], fs, threads=threads, progress=False)
    best = 0.0
    for _ in range(2):
        start = time.perf_counter()
        chain.run(x, fs, threads=threads, progress=False)
        best = max(best, seconds / (time.perf_counter() - start))
    out.append(best)
print(json.dumps(out))
"""


def commit_of(build):
    """The commit of the sources a build folder was made from."""
    source = None
    for line in open(os.path.join(build, "CMakeCache.txt")):
        if line.startswith("CMAKE_HOME_DIRECTORY:"):
            source = line.split("=", 1)[1].strip()
    git = ["git", "-C", source]
    commit = subprocess.run(git + ["rev-parse", "--short", "HEAD"], capture_output=True,
                            text=True, check=True).stdout.strip()
    dirty = subprocess.run(git + ["status", "--porcelain", "--untracked-files=no"],
                           capture_output=True, text=True, check=True).stdout.strip()
    return commit + (" (with local changes)" if dirty else "")


def span(values, fmt):
    lo, hi = fmt % min(values), fmt % max(values)
    return lo if lo == hi else lo + "-" + hi


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("old")
    parser.add_argument("new")
    parser.add_argument("configs", nargs="*")
    parser.add_argument("--reps", type=int, default=4)
    parser.add_argument("--docs", action="store_true")
    args = parser.parse_args()
    every = os.cpu_count() or 1
    configs = args.configs or [f"{c}:{t}" for c in (16, 32, 64, 128) for t in (1, every)]
    chain = os.path.join(ROOT, "bench", "chain", "demo_chain.json")
    builds = {"old": args.old, "new": args.new}
    figures = {"old": [], "new": []}
    before = os.getloadavg()
    for rep in range(args.reps):
        for name in ("old", "new") if rep % 2 == 0 else ("new", "old"):
            env = dict(os.environ, PYTHONPATH=os.path.join(builds[name], "python"))
            done = subprocess.run([sys.executable, "-c", RUN, chain] + configs, env=env,
                                  capture_output=True, text=True, check=True)
            figures[name].append(json.loads(done.stdout))
    after = os.getloadavg()
    about = subprocess.run(["bash", os.path.join(ROOT, "bench", "machine", "about.sh")],
                           capture_output=True, text=True, check=True).stdout.strip()
    lines = [
        f"Two builds of the chain engine side by side, old {commit_of(args.old)} and new "
        f"{commit_of(args.new)}; the script of {about}.",
        "",
        f"The demo's chain, 10 s of sound at 44.1 kHz from Python, {args.reps} repetitions "
        "(each build once per repetition in a fresh process, the builds' order alternating), "
        "each figure the best of two runs after a warm-up; real-time factor over the "
        "repetitions and the ratio new / old within each; load average "
        f"{before[0]:.2f} before, {after[0]:.2f} after.",
        "",
        "| channels | threads | old | new | new / old |",
        "|---|---|---|---|---|",
    ]
    for i, cfg in enumerate(configs):
        old = [f[i] for f in figures["old"]]
        new = [f[i] for f in figures["new"]]
        ratios = [n / o for n, o in zip(new, old)]
        channels, threads = cfg.split(":")
        lines.append(f"| {channels} | {threads} | {span(old, '%.1f')} | {span(new, '%.1f')} "
                     f"| {span(ratios, '%.2f')} |")
    table = "\n".join(lines)
    print(table)
    if args.docs:
        subprocess.run([sys.executable, os.path.join(ROOT, "bench", "tables", "write_docs.py"),
                        "versus", os.path.join(ROOT, "docs", "performance.md")],
                       input=table, text=True, check=True)


if __name__ == "__main__":
    main()
