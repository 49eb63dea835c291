#!/usr/bin/env bash
# Runs the gateway fuzzer on every module, and the engine's fuzzers of the
# chain's text (engine_chain) and of result folders (engine_result: also as a
# corpus's, with source.json and corpus.json), for a long
# time (default 300 seconds each, EARSTAGE_JOBS at a time) in the sanitized
# build, and prints each one's executions and coverage. What a fuzzer finds
# new stays in build/sanitize/fuzz/corpus/<name>; a crash is written to
# build/sanitize/fuzz/artifacts/ and fails the run.
#
#   bash tools/fuzz.sh [SECONDS] [MODULE or engine_chain or engine_result...]
#   EARSTAGE_FUZZ_UPDATE=1 bash tools/fuzz.sh ...   also merges the inputs that
#       reach new edges into the repository's corpus, tests/fuzz/corpus/<module>
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${EARSTAGE_BUILD_DIR:-$root/build}/sanitize"
seconds="${1:-300}"
shift || true
jobs="${EARSTAGE_JOBS:-$(nproc)}"
bash "$root/tools/setup.sh"
EARSTAGE_BUILD_DIR="$build" bash "$root/tools/build.sh" \
  -DCMAKE_CXX_COMPILER=clang++ -DEARSTAGE_SANITIZE=ON -DEARSTAGE_FUZZ=ON

modules=("$@")
if ((${#modules[@]} == 0)); then
  mapfile -t modules < <(cd "$build" && ctest -N -R '^fuzz\.' | sed -n 's/.*Test *#[0-9]*: fuzz\.//p')
fi

# The fuzzer of a name: the engine's own, or the gateway fuzzer on a module.
fuzzer_of() {
  case "$1" in
    engine_*) echo "$2/${1#engine_}_fuzzer" ;;
    *) echo "$2/gateway_fuzzer" ;;
  esac
}
export -f fuzzer_of

run_one() {
  local module="$1" seconds="$2" build="$3" root="$4"
  local fuzzer
  fuzzer="$(fuzzer_of "$module" "$build")"
  local corpus="$build/fuzz/corpus/$module" seeds="$root/tests/fuzz/corpus/$module"
  mkdir -p "$corpus" "$build/fuzz/artifacts"
  local corpora=("$corpus")
  [[ -d "$seeds" ]] && corpora+=("$seeds")
  if EARSTAGE_FUZZ_MODULE="$module" "$fuzzer" \
      -max_total_time="$seconds" -print_final_stats=1 \
      -artifact_prefix="$build/fuzz/artifacts/" "${corpora[@]}" \
      >"$build/fuzz/$module.log" 2>&1; then
    local runs cov
    runs="$(sed -n 's/^stat::number_of_executed_units: *//p' "$build/fuzz/$module.log")"
    cov="$(grep -Eo 'cov: [0-9]+ ft: [0-9]+ corp: [0-9]+' "$build/fuzz/$module.log" | tail -1)"
    printf '%-16s %10s executions  %s\n' "$module" "$runs" "$cov"
  else
    echo "$module: the fuzzer found a fault; see $build/fuzz/$module.log"
    return 1
  fi
  if [[ "${EARSTAGE_FUZZ_UPDATE:-0}" == 1 ]]; then
    mkdir -p "$seeds"
    EARSTAGE_FUZZ_MODULE="$module" "$fuzzer" -merge=1 -use_counters=0 "$seeds" "$corpus" \
      >>"$build/fuzz/$module.log" 2>&1
  fi
}
export -f run_one
grep -m1 -o 'inline 8-bit counters): [0-9]*' <(EARSTAGE_FUZZ_MODULE="${modules[0]}" \
  "$build/gateway_fuzzer" -runs=0 2>&1) | sed 's/.*: /instrumented edges: /' || true
printf '%s\n' "${modules[@]}" |
  xargs -P "$jobs" -I{} bash -c 'run_one "$@"' _ {} "$seconds" "$build" "$root"
