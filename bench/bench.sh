#!/usr/bin/env bash
# Side-by-side timings in one run: every module called from Octave, its peer
# in Octave, its kernel alone (the fast form and the reference form) and the
# bound of its stage, on 64 channels x 441000 samples (one channel for
# adaptloop and levelchirp). Prints one table of ratios and the commit. Each
# kernel runs three repetitions, in random order among the others, each after
# half a second of warm-up (the first runs over fresh outputs are slower), and
# the table takes the best.
#
#   bash bench/bench.sh            # the table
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
multi="phasorfilt/order4|ihcpool|ihcpool_param|adaptloop_multi|deadtime|logtrack|softsat"
multi="$multi|bound/stream_0in_1out|bound/stream_1in_1out|bound/arith_phasorfilt_order4"
multi="$multi|bound/libm_logtrack|bound/libm_softsat"
single="adaptloop|levelchirp|bound/libm_levelchirp"
filter="^((($multi)/.*${channels}ch)|(($single)/.*1ch))/${rows}\$"
echo "bench: kernels (${channels} x ${rows})" >&2
"$build/bench/kernel_benchmarks" "${large[@]}" \
  --benchmark_filter="$filter" --benchmark_repetitions="$reps" \
  --benchmark_enable_random_interleaving=true --benchmark_min_warmup_time=0.5 \
  --benchmark_out="$out/kernels.json" \
  --benchmark_out_format=json >/dev/null

echo "bench: Octave calls and peers" >&2
octave-cli --no-init-file --no-window-system --quiet \
  --eval "addpath('$build/octave'); addpath('$root/bench'); side_by_side($rows, $channels)" \
  >"$out/octave.tsv"

python3 "$root/bench/table.py" "$out/kernels.json" "$out/octave.tsv" \
  "$(git -C "$root" rev-parse --short HEAD)$(git -C "$root" diff --quiet HEAD || echo '+changes')" \
  "$rows" "$channels"
