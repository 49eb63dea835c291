"""Joins the kernel benchmarks (JSON) and the Octave timings (name<TAB>ms, a
line a repetition) of bench/kernels/bench.sh into one table of times and
ratios, as Markdown: one row for every module of the module table that the
MEX build has. Kernels, bounds and Octave calls of one table ran on the same
thread count; the peers (m-code, Octave's own functions) are those of
PEERS_TSV, the one-thread session's. Every figure is the range (min-max) of
its repetitions, every ratio the range that its two figures' ranges allow.

    python3 bench/tables/table.py KERNELS_JSON OCTAVE_TSV PEERS_TSV THREADS ROWS CHANNELS
    python3 bench/tables/table.py --filter ROWS CHANNELS   # the benchmarks to run
"""
import json
import sys
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "tools"))
import module_table  # noqa: E402  (the one reader of modules.txt)

# What the table does not say about a stage's benchmarks: its kernel
# benchmark (default: its name), the peer an Octave user would write instead
# (side_by_side.m) and the benchmark of its bound.
STAGES = {
    "phasorfilt": ("phasorfilt/order4", "loop of 2*real(filter(b, a, x))", "bound/arith_phasorfilt_order4"),
    "ihcpool": ("ihcpool", "m-code over channels", "bound/stream_1in_1out"),
    "ihcpool_param": ("ihcpool_param", "m-code over channels", "bound/stream_1in_1out"),
    "adaptloop_multi": ("adaptloop_multi", "m-code over channels", "bound/stream_1in_1out"),
    "deadtime": ("deadtime", "m-code over channels", "bound/stream_1in_1out"),
    "adaptloop": ("adaptloop", "m-code loop", None),
    "levelchirp": ("levelchirp", None, "bound/libm_levelchirp"),
    "logtrack": ("logtrack", None, "bound/libm_logtrack"),
    "softsat": ("softsat", "tanh(x)", "bound/libm_softsat"),
}
# Benchmarks the text below the table names.
EXTRA = ["bound/stream_0in_1out"]


def modules():
    """(name, kind) of every stage of the table that the MEX build has (its
    one-shot module; the stream modules are bench/hosts/stream.sh's)."""
    return [(m.name, m.kind) for m in module_table.read(hosts=("mex",))
            if m.is_stage and not m.name.endswith("_stream")]


def stages():
    """(stage, kernel benchmark, peer, bound, one channel?) in the table's order."""
    return [(name, *STAGES.get(name, (name, None, None)), kind == "channel")
            for name, kind in modules()]


if sys.argv[1] == "--filter":
    rows, channels = sys.argv[2:4]
    multi = set(EXTRA)
    single = set()
    for _, bench, _, bound, one in stages():
        (single if one else multi).update(b for b in (bench, bound) if b)
    alt = lambda names: "|".join(sorted(names))
    print(f"^((({alt(multi)})/.*{channels}ch)|(({alt(single)})/.*1ch))/{rows}$")
    sys.exit(0)

kernels_json, octave_tsv, peers_tsv, threads, rows, channels = sys.argv[1:7]
rows, channels = int(rows), int(channels)

kernel_ms = {}
for b in json.load(open(kernels_json))["benchmarks"]:
    if b.get("run_type", "iteration") != "iteration":
        continue  # the aggregates of repetitions; the range is taken below
    assert b["time_unit"] == "ms"
    name = b.get("run_name", b["name"]).rsplit("/", 2)[0]
    kernel_ms.setdefault(name, []).append(b["real_time"])


def tsv(path):
    times = {}
    for line in open(path):
        name, ms = line.split("\t")
        times.setdefault(name, []).append(float(ms))
    return times


octave_ms = tsv(octave_tsv)
peer_ms_all = tsv(peers_tsv)

# A stage whose baseline and AVX2 forms are one and the same code, by the
# name of that code.
form_names = {"logtrack": {"baseline": "chunked"}}


def fast(name):
    """The form that NAME_process runs: AVX2 lanes where built, else baseline."""
    for form in ("avx2", "baseline"):
        if f"{name}/{form}" in kernel_ms:
            return kernel_ms[f"{name}/{form}"], form_names.get(name, {}).get(form, form)
    return kernel_ms.get(name), ""


def ms(v):
    if not v:
        return "—"
    lo, hi = min(v), max(v)
    return f"{lo:.1f}" if f"{lo:.1f}" == f"{hi:.1f}" else f"{lo:.1f}-{hi:.1f}"


def ratio(a, b):
    if not a or not b:
        return "—"
    lo, hi = min(a) / max(b), max(a) / min(b)
    return f"{lo:.2f}" if f"{lo:.2f}" == f"{hi:.2f}" else f"{lo:.2f}-{hi:.2f}"


label = "one thread" if threads == "1" else f"every core ({threads} threads)"
print(f"On {label}: kernels, references, bounds and Octave calls on {threads} "
      f"thread{'s' if threads != '1' else ''}, the peers as Octave runs them; "
      f"{channels} channels x {rows} samples (one channel for the stages of one "
      "channel); times in ms, the range of the repetitions.\n")
print("| stage | Octave call | kernel (form) | reference kernel | peer | peer in Octave "
      "| bound | peer ÷ call | peer ÷ kernel | reference ÷ kernel | kernel ÷ bound "
      "| call ÷ kernel |")
print("|---|---|---|---|---|---|---|---|---|---|---|---|")
for stage, bench, peer, bound, _ in stages():
    call = octave_ms.get(f"{stage}_call")
    kernel, form = fast(bench)
    reference = kernel_ms.get(f"{bench}/reference")
    peer_ms = peer_ms_all.get(f"{stage}_peer") if peer else None
    bound_ms = kernel_ms.get(bound) if bound else None
    print(f"| `{stage}` | {ms(call)} | {ms(kernel)}{f' ({form})' if form else ''} "
          f"| {ms(reference)} | {peer or '—'} | {ms(peer_ms)} | {ms(bound_ms)} "
          f"| {ratio(peer_ms, call)} | {ratio(peer_ms, kernel)} | {ratio(reference, kernel)} "
          f"| {ratio(kernel, bound_ms)} | {ratio(call, kernel)} |")
fresh = octave_ms.get("octave_fresh_output")
print(f"\nStreaming one output alone: {ms(kernel_ms.get('bound/stream_0in_1out'))} ms; "
      f"Octave's own `x + 0` on the {rows} x {channels} input (one fresh output, "
      f"built in): {ms(fresh)} ms.")
