#!/usr/bin/env bash
# The chain engine's benchmarks, side by side in one run, printed as one
# block of tables with the commit and the machine; with --docs also written
# into docs/performance.md:
#   - the demo's chain at 64 channels and 44.1 kHz: the engine on one thread
#     and on every core against the modules called stage by stage from
#     Octave on as many threads (bench/chain/chain_bench.m);
#   - the engine's throughput at 16, 32, 64 and 128 channels on 1, 2, 4, 8
#     and every core's threads, its speed-ups beside the machine's own;
#   - the peak memory of a whole run over a one-hour sound file (made with
#     sox) into a result folder, 64 channels, the demo's 1 ms mean taps, from
#     Python and from Octave (the maximum resident set of the process,
#     /usr/bin/time -v), and the process alone without the run.
# With the load and the machine's own speed (bench/machine/machine.sh); --docs
# writes nothing when the machine was busier than its threshold.
#
#   bash bench/chain/chain.sh [--docs]
#   EARSTAGE_BENCH_SECONDS=5 EARSTAGE_BENCH_REPS=1 EARSTAGE_BENCH_HOUR=60 bash bench/chain/chain.sh   # quicker
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="${EARSTAGE_BUILD_DIR:-$root/build}"
seconds="${EARSTAGE_BENCH_SECONDS:-10}"
reps="${EARSTAGE_BENCH_REPS:-3}"
hour="${EARSTAGE_BENCH_HOUR:-3600}"
bash "$root/tools/build.sh" >/dev/null
source "$root/bench/machine/machine.sh"
all="$(nproc)"
measure_start 1 "$all"
work="$(mktemp -d "${TMPDIR:-/tmp}/earstage-chain-bench.XXXXXX")"
trap 'rm -rf "$work"' EXIT

echo "bench: the demo's chain and the throughput ($seconds s a run, $reps repetitions)" >&2
speed="$(octave-cli --no-init-file --no-window-system --quiet --eval \
  "addpath('$root/bench/chain'); chain_bench('$build/octave', '$build/octave-native', '$root/bench/chain/demo_chain.json', $seconds, $reps, '$build/bench/machine_speed')")"

echo "bench: peak memory over $hour s of sound" >&2
sox -n -r 44100 -b 16 -c 1 "$work/long.wav" synth "$hour" pinknoise synth sine amod 3 vol 0.5
peak() {  # the maximum resident set of a command, MiB
  /usr/bin/time -v "$@" 2>&1 >/dev/null | awk '/Maximum resident set size/ {printf "%.1f", $6 / 1024}'
}
run_py="import earstage, sys; earstage.Chain(sys.argv[1]).run(sys.argv[2], out=sys.argv[3], progress=False)"
base_py="import earstage, sys; earstage.Chain(sys.argv[1])"
py_run="$(PYTHONPATH="$build/python" peak /usr/bin/python3 -c "$run_py" "$root/bench/chain/demo_chain.json" "$work/long.wav" "$work/py")"
py_base="$(PYTHONPATH="$build/python" peak /usr/bin/python3 -c "$base_py" "$root/bench/chain/demo_chain.json")"
oct_run="$(peak octave-cli --no-init-file --no-window-system --quiet --eval \
  "addpath('$build/octave-native'); earstage_chain ('$root/bench/chain/demo_chain.json', '$work/long.wav', '$work/oct', 'quiet', true);")"
oct_base="$(peak octave-cli --no-init-file --no-window-system --quiet --eval \
  "addpath('$build/octave-native'); earstage_chain ('$root/bench/chain/demo_chain.json', sin ((1:441).'), 44100, 'quiet', true);")"
taps="$(du -sm "$work/py" | cut -f1)"
measure_end

table="$(echo "The chain engine, $(bash "$root/bench/machine/about.sh")."
  echo
  echo "$measured"
  echo
  echo "$speed"
  echo
  echo "Peak memory of a whole run over $hour s of sound at 44.1 kHz (a 16-bit WAV file made by sox), the demo's chain at 64 channels into a result folder ($taps MiB of taps: 1 ms means of five stages' 64 channels and the level track); the maximum resident set of the process, MiB."
  echo
  echo "| host | the run | the process alone (the chain read, no run) |"
  echo "|---|---|---|"
  echo "| Python, earstage.Chain(...).run(file, out=...) | $py_run | $py_base |"
  echo "| Octave, earstage_chain (chain, file, folder) | $oct_run | $oct_base (a run of 441 samples) |")"
echo "$table"
echo "$table" | docs_write "${1:-}" chain "$root/docs/performance.md"
