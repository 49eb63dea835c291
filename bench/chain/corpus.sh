#!/usr/bin/env bash
# The corpus run against its worker count (bench/chain/corpus_bench.py), printed as
# one table with the commit and the machine; with --docs also written into
# docs/performance.md.
#
#   bash bench/chain/corpus.sh [--docs]
#   EARSTAGE_BENCH_FILES=16 EARSTAGE_BENCH_SECONDS=10 EARSTAGE_BENCH_REPS=1 bash bench/chain/corpus.sh   # quicker
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="${EARSTAGE_BUILD_DIR:-$root/build}"
files="${EARSTAGE_BENCH_FILES:-64}"
seconds="${EARSTAGE_BENCH_SECONDS:-60}"
reps="${EARSTAGE_BENCH_REPS:-3}"
bash "$root/tools/build.sh" >/dev/null
about="$(bash "$root/bench/machine/about.sh")"  # the commit measured, named before the run
source "$root/bench/machine/machine.sh"
measure_start 1 "$(nproc)"
echo "bench: a corpus of $files files of $seconds s, $reps repetitions" >&2
speed="$(PYTHONPATH="$build/python" PYTHONWARNINGS=ignore /usr/bin/python3 "$root/bench/chain/corpus_bench.py" \
  "$root/examples/corpus_chain.json" "$files" "$seconds" "$reps")"
measure_end
table="$(echo "The corpus run, $about."
  echo
  echo "$measured"
  echo
  echo "$speed")"
echo "$table"
echo "$table" | docs_write "${1:-}" corpus "$root/docs/performance.md"
