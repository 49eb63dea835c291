#!/usr/bin/env bash
# Side-by-side timings in one run: every module called from Octave, its peer
# in Octave, its kernel alone (the fast form and the reference form) and the
# bound of its stage, on 64 channels x 441000 samples (one channel for the
# stages of one channel), in one table of times and ratios. Each kernel runs three repetitions, in random order among the others, each after
# half a second of warm-up (the first runs over fresh outputs are slower), and
# the table takes the best. The stages are the modules of the module table;
# what each stage's benchmarks are is in bench/table.py. Prints the table
# with the commit and the machine; with --docs also writes it into
# docs/performance.md.
#
#   bash bench/bench.sh [--docs]     # the table
#   EARSTAGE_BENCH_ROWS=44100 bash bench/bench.sh   # a shorter signal
#   EARSTAGE_BENCH_REPS=1 bash bench/bench.sh         # each kernel timed once
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${EARSTAGE_BENCH_BUILD_DIR:-$root/build/bench}"
rows="${EARSTAGE_BENCH_ROWS:-441000}"
channels=64
reps="${EARSTAGE_BENCH_REPS:-3}"
out="$build/results"

bash "$root/tools/setup.sh"
cmake -S "$root" -B "$build" -DEARSTAGE_BENCHMARKS=ON -DEARSTAGE_TESTS=OFF >/dev/null
cmake --build "$build" -j "${EARSTAGE_JOBS:-4}" >/dev/null
mkdir -p "$out"

large=()
if ((rows > 44100)); then large=(--large); fi
echo "bench: kernels (${channels} x ${rows})" >&2
"$build/bench/kernel_benchmarks" "${large[@]}" \
  --benchmark_filter="$(python3 "$root/bench/table.py" --filter "$rows" "$channels")" \
  --benchmark_repetitions="$reps" \
  --benchmark_enable_random_interleaving=true --benchmark_min_warmup_time=0.5 \
  --benchmark_out="$out/kernels.json" \
  --benchmark_out_format=json >/dev/null

echo "bench: Octave calls and peers" >&2
octave-cli --no-init-file --no-window-system --quiet \
  --eval "addpath('$build/octave'); addpath('$root/bench'); addpath('$root/tests/octave'); side_by_side($rows, $channels)" \
  >"$out/octave.tsv"

python3 "$root/bench/table.py" "$out/kernels.json" "$out/octave.tsv" \
  "$(bash "$root/bench/about.sh")" "$rows" "$channels" >"$out/table.md"
cat "$out/table.md"
if [[ "${1:-}" == --docs ]]; then
  python3 "$root/bench/write_docs.py" side_by_side "$root/docs/performance.md" <"$out/table.md"
fi
