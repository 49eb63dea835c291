"""The tables of bench/kernels/threads.sh, from its measurements: the Google
Benchmark JSON of the threads/ benchmarks and the Octave sessions' lines
"run<TAB>what<TAB>threads<TAB>ms" (all cores, then two cores).

    python3 bench/tables/threads_table.py 'KERNELS*.json' OCTAVE.tsv TWO_CORES.tsv ABOUT BASE
"""
import json
import re
import statistics
import sys
from collections import defaultdict
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
kernels_json, octave_tsv, two_tsv, about, base = sys.argv[1:6]
STAGES = ["phasorfilt", "ihcpool", "ihcpool_param", "adaptloop_multi", "deadtime",
          "logtrack", "softsat"]
SOURCE = {"phasorfilt": "phasorfilt", "ihcpool": "ihcpool", "adaptloop_multi": "adaptloop",
          "deadtime": "deadtime", "logtrack": "logtrack", "softsat": "softsat"}


def spread(values, digits=1):
    """median [min–max]"""
    values = sorted(values)
    f = f"{{:.{digits}f}}"
    med = f.format(statistics.median(values))
    if len(values) == 1:
        return med
    return f"{med} [{f.format(values[0])}–{f.format(values[-1])}]"


def ranged(values, digits=2):
    """min–max"""
    f = f"{{:.{digits}f}}"
    return f"{f.format(min(values))}–{f.format(max(values))}"


# --- the kernel benchmarks
runs = defaultdict(list)  # name -> [value per repetition]
idle = defaultdict(list)
import glob


def benchmarks(path):
    """The benchmarks of one JSON file; none where its filter matched nothing
    (a pool that the build lacks, as oneTBB without libtbb-dev), which leaves
    the file empty."""
    text = Path(path).read_text()
    return json.loads(text)["benchmarks"] if text.strip() else []


for b in [b for f in sorted(glob.glob(kernels_json)) for b in benchmarks(f)]:
    if b.get("run_type") != "iteration":
        continue
    # threads/KIND/WHAT/T..., without the options Google Benchmark appends.
    name = "/".join(p for p in b["run_name"].split("/")
                    if p != "real_time" and not p.startswith("iterations:"))
    runs[name].append(b["real_time"])
    if "cpu_ms_idle" in b:
        idle[name].append(b["cpu_ms_idle"])

pools = ["ours", "openmp", "tbb"]
counts = sorted({int(n.split("/")[3]) for n in runs if n.startswith("threads/dispatch/")})
print(f"Handing out one job of T empty tasks on T threads, and the processor time "
      f"that the process takes in the 20 ms after it; {about}. Median "
      f"[range] of {len(next(iter(runs.values())))} repetitions.")
print()
print("| pool | " + " | ".join(f"{t} threads: µs per job | {t}: idle CPU ms" for t in counts) + " |")
print("|---|" + "---|---|" * len(counts))
for pool in pools:
    cells = []
    for t in counts:
        d = runs.get(f"threads/dispatch/{pool}/{t}")
        i = idle.get(f"threads/idle/{pool}/{t}")
        cells += [spread(d, 2) if d else "—", spread(i, 2) if i else "—"]
    if any(c != "—" for c in cells):
        label = {"ours": "ours (`kernels/pool.h`)", "openmp": "OpenMP (libgomp)",
                 "tbb": "oneTBB"}[pool]
        print(f"| {label} | " + " | ".join(cells) + " |")
print()

# Where two threads first beat one, in every repetition.
sizes = defaultdict(lambda: defaultdict(dict))  # stage -> elements -> threads -> [times]
for name, times in runs.items():
    parts = name.split("/")
    if parts[1] == "size" and len(parts) >= 5:
        sizes[parts[2]][int(parts[3])][int(parts[4])] = times


def threshold(stage):
    text = (ROOT / "kernels" / f"{SOURCE[stage]}.cpp").read_text()
    m = re.search(r"Split \w*\{(\d+),", text)
    return int(m.group(1)) if m else None


print("The size (samples x channels, 64 channels) from which two threads beat one "
      "in every larger size measured, in each repetition, and the stage's threshold: "
      "a call spreads over T threads only when each gets at least this many elements.")
print()
print("| stage | two threads pay from (elements) | threshold per thread |")
print("|---|---|---|")
for stage, by_size in sizes.items():
    reps = len(next(iter(by_size.values()))[1])
    found = []
    for r in range(reps):
        pay = None
        for e in sorted(by_size, reverse=True):
            if by_size[e][1][r] > by_size[e][2][r]:
                pay = e
            else:
                break
        found.append(pay)
    text = ", ".join("never" if f is None else str(f) for f in found)
    print(f"| `{stage}` | {text} | {threshold(stage)} |")
print()

# --- the Octave sessions
def load(path):
    t = defaultdict(dict)  # (what, threads) -> run -> ms
    for line in Path(path).read_text().splitlines():
        r, what, threads, ms = line.split("\t")
        t[(what, int(threads))][int(r)] = float(ms)
    return t


oct_ = load(octave_tsv)
sessions = sorted({r for v in oct_.values() for r in v})
threads = sorted({n for (w, n) in oct_ if w.endswith(".oct")})
top = max(threads)


def per_run(f):
    return [f(r) for r in sessions]


print(f"From Octave, 441000 samples x 64 channels (phasorfilt: order 4, one signal), "
      f"the native build; {about}; {len(sessions)} sessions, each time the best of "
      f"three calls in its session. Times in ms as median [range] over the sessions; "
      f"speed-ups (the time on one thread over the time on T) taken within a session, "
      f"as their range over the sessions.")
print()
print("| stage | 1 thread, ms | " + " | ".join(f"{n} threads, ms" for n in threads[1:]) +
      " | " + " | ".join(f"speed-up {n}" for n in threads[1:]) + " |")
print("|---|---|" + "---|" * (2 * len(threads) - 2))
for s in STAGES:
    key = s + ".oct"
    cells = [spread(oct_[(key, n)].values()) for n in threads]
    cells += [ranged(per_run(lambda r: oct_[(key, 1)][r] / oct_[(key, n)][r]))
              for n in threads[1:]]
    print(f"| `{s}` | " + " | ".join(cells) + " |")
print()

zeros = oct_[("zeros", 0)]
loop = oct_[("filter_loop", 0)]
rows = []


def target(what, values, goal, ok):
    rows.append(f"| {what} | {ranged(values)} | {goal} | {'yes' if all(map(ok, values)) else 'no'} |")


for s in ["adaptloop_multi", "deadtime", "ihcpool", "ihcpool_param"]:
    target(f"`{s}` ({top} threads) ÷ `zeros (441000, 64)`",
           per_run(lambda r: oct_[(s + ".oct", top)][r] / zeros[r]), "≤ 0.5", lambda v: v <= 0.5)
target("loop of `2*real (filter (b, a, x))` ÷ `phasorfilt` (order 4)",
       per_run(lambda r: loop[r] / oct_[("phasorfilt.oct", top)][r]), "≥ 30", lambda v: v >= 30)
for s in ["logtrack", "softsat"]:
    target(f"`{s}`: 1 thread ÷ {top} threads",
           per_run(lambda r: oct_[(s + ".oct", 1)][r] / oct_[(s + ".oct", top)][r]), "≥ 8",
           lambda v: v >= 8)
if any(w.endswith(".mex-before") for (w, _) in oct_):
    for s in STAGES:
        target(f"`{s}.mex`: before ({base}) ÷ now",
               per_run(lambda r: oct_[(s + ".mex-before", 0)][r] / oct_[(s + ".mex", 0)][r]),
               "≥ 1.5", lambda v: v >= 1.5)
mex_rows = []
if any(w.endswith(".mex-before") for (w, _) in oct_):
    for s in STAGES:
        cells = [spread(oct_[(s + suffix, 0)].values()) for suffix in (".mex-before", ".mex")]
        cells.append(spread(oct_[(s + ".oct", top)].values()))
        mex_rows.append(f"| `{s}` | " + " | ".join(cells) + " |")
floors = [(w[len("mex output: "):], v) for (w, _), v in oct_.items() if w.startswith("mex output: ")]
two = load(two_tsv)
two_sessions = sorted({r for v in two.values() for r in v})
two_counts = sorted({n for (w, n) in two if w.endswith(".oct")})
for s in STAGES:
    off, on = two[(s + ".oct", 1)], two[(s + ".oct", max(two_counts))]
    target(f"`{s}` on two cores: threads off ÷ {max(two_counts)} threads",
           [off[r] / on[r] for r in two_sessions], "≥ 1", lambda v: v >= 1)

print(f"The targets: each ratio taken within one session, its range over the "
      f"{len(sessions)} sessions (on two cores: `taskset -c 0,1`, {len(two_sessions)} "
      f"sessions); met only where it holds in every session. `zeros` took "
      f"{spread(zeros.values())} ms, the loop of `filter` {spread(loop.values(), 0)} ms.")
print()
print("| ratio | range | target | met in every session |")
print("|---|---|---|---|")
print("\n".join(rows))
if mex_rows:
    print()
    print(f"The MEX build from Octave, ms as median [range] over the sessions: before the "
          f"pool ({base}), now (every core), and the native build on {top} threads. Octave "
          f"copies every output of a MEX function into an array of its own after the call, "
          f"which it zero-fills first; what an output of 441000 x 64 costs apart from any "
          f"computing, returned as it is:")
    print()
    for what, v in floors:
        print(f"- {what}: {spread(v.values())} ms")
    print()
    print(f"| stage | .mex before ({base}) | .mex now | .oct, {top} threads |")
    print("|---|---|---|---|")
    print("\n".join(mex_rows))
