#!/usr/bin/env bash
# Every core, measured side by side: the pool against OpenMP and oneTBB (the
# cost of handing out a job, and the processor time that idle workers take
# after it), the size from which two threads beat one for each stage, and
# from Octave, in RUNS fresh sessions, every multi-channel module on 441000 x
# 64 through the native build at 1, 2, 4, 8 and all threads, against Octave's
# own zeros (441000, 64), the loop of 2*real (filter (b, a, x)), the MEX build
# and the MEX build of the commit before the pool; then one session on two
# cores (taskset -c 0,1) with the default count against threads off. Prints
# the tables with the commit and the machine, each number the median of the
# runs with their range, each ratio taken within a run and given as its
# range over the runs; with --docs writes them into docs/performance.md.
#
#   bash bench/kernels/threads.sh [--docs]
#   EARSTAGE_BENCH_RUNS=5 bash bench/kernels/threads.sh      # more sessions (3)
#   EARSTAGE_BENCH_BASE=COMMIT bash bench/kernels/threads.sh # another "before"
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="${EARSTAGE_BENCH_BUILD_DIR:-$root/build/bench}"
runs="${EARSTAGE_BENCH_RUNS:-3}"
out="$build/results/threads"
mkdir -p "$out"

source "$root/bench/machine/machine.sh"
cmake -S "$root" -B "$build" -DEARSTAGE_BENCHMARKS=ON -DEARSTAGE_TESTS=OFF \
  -DEARSTAGE_WIN32=OFF -DEARSTAGE_PYTHON=OFF >/dev/null
cmake --build "$build" -j "${EARSTAGE_JOBS:-4}" >/dev/null

# The MEX modules as they were before the pool: the parent of the commit that
# added it, built in a folder of its own.
base="${EARSTAGE_BENCH_BASE:-$(git -C "$root" log --format=%H --diff-filter=A -1 -- kernels/pool.h)^}"
base="$(git -C "$root" rev-parse --short "$base")"
base_src="$build/before-$base"
if [[ ! -d "$base_src/build/octave" ]]; then
  echo "bench: building the MEX modules of $base" >&2
  rm -rf "$base_src" && mkdir -p "$base_src"
  git -C "$root" archive "$base" | tar -x -C "$base_src"
  cmake -S "$base_src" -B "$base_src/build" -DEARSTAGE_TESTS=OFF -DEARSTAGE_WIN32=OFF \
    -DEARSTAGE_PYTHON=OFF -DEARSTAGE_OCTAVE_NATIVE=OFF >/dev/null
  targets=()
  for m in phasorfilt ihcpool ihcpool_param adaptloop_multi deadtime logtrack softsat; do
    targets+=(--target "${m}_mex")
  done
  cmake --build "$base_src/build" -j "${EARSTAGE_JOBS:-4}" "${targets[@]}" >/dev/null
fi

# What a MEX output costs in Octave apart from any computing.
CXXFLAGS="$(mkoctfile -p CXXFLAGS) $(cat "$root/cmake/flags.txt")" \
  mkoctfile --mex "$root/bench/hosts/mex_outputs.cpp" -o "$out/mex_outputs.mex" -lpthread >/dev/null

measure_start 1 2 4 8 "$(nproc)"
echo "bench: the pool against OpenMP and oneTBB, and the sizes that pay" >&2
# Each pool in a process of its own, so that no other pool's workers are
# still spinning while it is measured.
for what in dispatch/ours idle/ours dispatch/openmp idle/openmp dispatch/tbb idle/tbb size; do
  "$build/bench/kernel_benchmarks" --benchmark_filter="^threads/$what/" \
    --benchmark_repetitions="$runs" --benchmark_enable_random_interleaving=true \
    --benchmark_out="$out/kernels-${what//\//-}.json" --benchmark_out_format=json >/dev/null
done

all="$(nproc)"
counts="1 2 4 8 $all"
[[ "$all" -le 8 ]] && counts="1 2 4 8"
octave_run() {
  octave-cli --no-init-file --no-window-system --quiet --eval \
    "addpath('$root/bench/hosts'); addpath('$out'); bench_threads('$build/octave-native', '$build/octave', '$1', [$2])"
}
: >"$out/octave.tsv"
for ((r = 1; r <= runs; ++r)); do
  echo "bench: Octave, session $r of $runs" >&2
  octave_run "$base_src/build/octave" "$counts" | sed "s/^/$r\t/" >>"$out/octave.tsv"
done
echo "bench: Octave on two cores" >&2
: >"$out/two_cores.tsv"
for ((r = 1; r <= runs; ++r)); do
  taskset -c 0,1 octave-cli --no-init-file --no-window-system --quiet --eval \
    "addpath('$root/bench/hosts'); bench_threads('$build/octave-native', '', '', [1 0])" |
    sed "s/^/$r\t/" >>"$out/two_cores.tsv"
done

measure_end
{
  echo "$measured"
  echo
  python3 "$root/bench/tables/threads_table.py" "$out/kernels-*.json" "$out/octave.tsv" \
    "$out/two_cores.tsv" "$(bash "$root/bench/machine/about.sh")" "$base"
} >"$out/table.md"
cat "$out/table.md"
docs_write "${1:-}" threads "$root/docs/performance.md" <"$out/table.md"
