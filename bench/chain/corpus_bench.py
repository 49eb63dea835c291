"""The corpus run against its worker count: FILES sound files of SECONDS s
each (16-bit WAV at 16 kHz, made by sox) through the demo's chain at 16
channels with 10 ms means (examples/corpus_chain.json), on a local Dask cluster
of 1, 2, 4, 8 and every core's worker processes of one thread each, the
engine on one thread per file. Each repetition runs every worker count once,
in a random order, into a fresh folder; the cluster is started before the
clock starts. Prints one Markdown table.

    python3 bench/chain/corpus_bench.py CHAIN FILES SECONDS REPS
"""

import os
import random
import shutil
import subprocess
import sys
import tempfile
import time

import distributed

import earstage


def main():
    chain, files, seconds, reps = sys.argv[1], int(sys.argv[2]), float(sys.argv[3]), int(sys.argv[4])
    cores = len(os.sched_getaffinity(0))
    counts = sorted({1, 2, 4, 8, cores})
    work = tempfile.mkdtemp(prefix="earstage-corpus-bench.")
    try:
        sounds = os.path.join(work, "sounds")
        os.mkdir(sounds)
        for k in range(files):
            subprocess.run(["sox", "-n", "-r", "16000", "-b", "16", "-c", "1",
                            os.path.join(sounds, f"f{k:03d}.wav"), "synth", str(seconds),
                            "pinknoise", "synth", "sine", "amod", f"{2 + k / 16:.4f}", "vol", "0.5"],
                           check=True)
        rates = {n: [] for n in counts}
        per_file = {n: [] for n in counts}
        loads = {n: [] for n in counts}
        for rep in range(reps):
            order = counts[:]
            random.shuffle(order)
            for n in order:
                out = os.path.join(work, f"out-{n}-{rep}")
                with distributed.LocalCluster(n_workers=n, threads_per_worker=1, processes=True,
                                              dashboard_address=None, host="127.0.0.1") as cluster, \
                        distributed.Client(cluster) as client:
                    client.run(lambda: __import__("earstage") and None)
                    loads[n].append(os.getloadavg()[0])
                    started = time.perf_counter()
                    s = earstage.corpus(sounds, chain, out, dask=client, threads=1, progress=False)
                    spent = time.perf_counter() - started
                if not s.ok or s.done != files:
                    sys.exit(f"the run with {n} workers did not do every file:\n{s}")
                rates[n].append(files / spent)
                per_file[n].append(sum(r["seconds"] for r in s.records) / files)
                print(f"bench: {n} workers, repetition {rep + 1}: {files / spent:.2f} files/s",
                      file=sys.stderr)
                shutil.rmtree(out)
        serial = rates[1]
        print(f"{files} files of {seconds:g} s (16-bit WAV, 16 kHz), the demo's chain at 16 channels "
              f"with 10 ms means, {reps} repetitions (each worker count once per repetition, in a "
              "random order); worker processes of one thread, the engine on one thread per file; "
              "files per second and real-time factor (sound seconds per second) of the whole run, "
              "best and spread (min-max); the fraction of linear is the files per second over "
              "the worker count times one worker's in the same repetition; a file's run is "
              "the mean time a worker took for one file (its record's seconds: hashing, the "
              "engine, the writes), and its slowdown that over one worker's in the same "
              "repetition; the load is the machine's one-minute load average as the run "
              "started (other jobs included).")
        print()
        print("| workers | files/s | spread | real-time factor | spread | fraction of linear, "
              "min-max | a file's run, s, min-max | its slowdown, min-max | load, min-max |")
        print("|---|---|---|---|---|---|---|---|---|")
        for n in counts:
            r, f = rates[n], per_file[n]
            linear = [x / (n * s1) for x, s1 in zip(r, serial)]
            slow = [x / f1 for x, f1 in zip(f, per_file[1])]
            label = f"{n} (every core)" if n == cores and n not in (1, 2, 4, 8) else str(n)
            print(f"| {label} | {max(r):.2f} | {min(r):.2f}-{max(r):.2f} | "
                  f"{max(r) * seconds:.0f} | {min(r) * seconds:.0f}-{max(r) * seconds:.0f} | "
                  f"{min(linear):.2f}-{max(linear):.2f} | {min(f):.2f}-{max(f):.2f} | "
                  f"{min(slow):.2f}-{max(slow):.2f} | {min(loads[n]):.1f}-{max(loads[n]):.1f} |")
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
