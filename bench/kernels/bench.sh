#!/usr/bin/env bash
# Side-by-side timings in one run: every module called from Octave, its peer
# in Octave, its kernel alone (the fast form and the reference form) and the
# bound of its stage, on 64 channels x 441000 samples (one channel for the
# stages of one channel), in two tables of times and ratios: everything on
# one thread, then everything on every core (the kernels, the references,
# the bounds and the Octave calls on the same count; the peers are Octave's
# own, as a user runs them). Each kernel runs REPS repetitions, in random
# order among the others, each after half a second of warm-up (the first
# runs over fresh outputs are slower); each Octave call three. Every figure
# is the range of its repetitions. The stages are the modules of the module
# table; what each stage's benchmarks are is in bench/tables/table.py.
# Prints the tables with the commit, the machine, its own speed and the load;
# with --docs also writes them into docs/performance.md, unless the machine
# was busier than the threshold of bench/machine/machine.sh. Needs the
# packages of tools/setup.sh.
#
#   bash bench/kernels/bench.sh [--docs]     # the tables
#   EARSTAGE_BENCH_ROWS=44100 bash bench/kernels/bench.sh   # a shorter signal
#   EARSTAGE_BENCH_REPS=1 bash bench/kernels/bench.sh         # each kernel timed once
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="${EARSTAGE_BENCH_BUILD_DIR:-$root/build/bench}"
rows="${EARSTAGE_BENCH_ROWS:-441000}"
channels=64
reps="${EARSTAGE_BENCH_REPS:-3}"
out="$build/results"
source "$root/bench/machine/machine.sh"

cmake -S "$root" -B "$build" -DEARSTAGE_BENCHMARKS=ON -DEARSTAGE_TESTS=OFF >/dev/null
cmake --build "$build" -j "${EARSTAGE_JOBS:-4}" >/dev/null
mkdir -p "$out"
all="$(nproc)"

measure_start 1 "$all"
large=()
if ((rows > 44100)); then large=(--large); fi
for threads in 1 "$all"; do
  echo "bench: kernels on $threads thread(s) (${channels} x ${rows})" >&2
  EARSTAGE_THREADS="$threads" "$build/bench/kernel_benchmarks" "${large[@]}" \
    --benchmark_filter="$(python3 "$root/bench/tables/table.py" --filter "$rows" "$channels")" \
    --benchmark_repetitions="$reps" \
    --benchmark_enable_random_interleaving=true --benchmark_min_warmup_time=0.5 \
    --benchmark_out="$out/kernels-$threads.json" \
    --benchmark_out_format=json >/dev/null
  echo "bench: Octave calls on $threads thread(s)$([[ $threads == 1 ]] && echo ", and peers")" >&2
  EARSTAGE_THREADS="$threads" octave-cli --no-init-file --no-window-system --quiet \
    --eval "addpath('$build/octave'); addpath('$root/bench/hosts'); addpath('$root/tests/octave'); side_by_side($rows, $channels, $([[ $threads == 1 ]] && echo true || echo false))" \
    >"$out/octave-$threads.tsv"
done
measure_end

{
  echo "The stages side by side, $(bash "$root/bench/machine/about.sh")."
  echo
  echo "$measured"
  for threads in 1 "$all"; do
    echo
    python3 "$root/bench/tables/table.py" "$out/kernels-$threads.json" "$out/octave-$threads.tsv" \
      "$out/octave-1.tsv" "$threads" "$rows" "$channels"
  done
  echo
  echo "Bounds: for \`phasorfilt\` (order 4) its arithmetic at the processor's peak," \
    "31 multiplications and 28 additions per element in the lanes of its fastest" \
    "form, nothing read or written; for the recursive stages streaming one input" \
    "and one output through memory; for \`levelchirp\`, \`logtrack\` and \`softsat\`" \
    "their library calls alone on the stage's own arguments; each split over the" \
    "threads of its table as the kernels are."
} >"$out/table.md"
cat "$out/table.md"
docs_write "${1:-}" side_by_side "$root/docs/performance.md" <"$out/table.md"
