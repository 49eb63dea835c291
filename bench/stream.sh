#!/usr/bin/env bash
# The stream modules from octave-cli, as build/octave/NAME.mex and as
# build/octave-native/NAME.oct, on 64 channels at 44.1 kHz in one-second
# blocks (one channel for the stages of one channel):
#
# - peak memory: SECONDS blocks (default 600, ten minutes), each block's input
#   made afresh; the maximum resident set (/usr/bin/time -v) of the process
#   that runs the stream module over them, minus that of the same process
#   without the calls, as bench/peak_memory.sh measures a call, divided by
#   twice one block's signal outputs plus the state;
# - time: a signal of FIT seconds (default 60) in memory, once through the
#   one-shot module whole and once through the stream module in one-second
#   blocks, the best of three of each, and their ratio (blocks / whole).
#
# Prints one table with the commit and the machine; with --docs also writes
# it into docs/performance.md. Then the loop of docs/streaming.md over mono
# sound files of MINUTES (default "1 10") minutes: its peak resident set,
# written into docs/streaming.md with --docs. Builds first.
#
#   bash bench/stream.sh [--docs]
#   EARSTAGE_BENCH_SECONDS=60 EARSTAGE_BENCH_FIT=10 bash bench/stream.sh
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${EARSTAGE_BUILD_DIR:-$root/build}"
seconds="${EARSTAGE_BENCH_SECONDS:-600}"
fit="${EARSTAGE_BENCH_FIT:-60}"
minutes="${EARSTAGE_BENCH_MINUTES:-1 10}"
channels=64
bash "$root/tools/setup.sh"
bash "$root/tools/build.sh" >/dev/null

octave() {
  octave-cli --no-init-file --no-window-system --quiet \
    --eval "addpath('$1'); addpath('$root/bench'); addpath('$root/tests/octave'); $2" 2>/dev/null
}

# Maximum resident set in KiB of octave-cli running CODE with the modules of
# DIR; fails when the run does.
peak() {
  local report
  report="$(/usr/bin/time -v octave-cli --no-init-file --no-window-system --quiet \
    --eval "addpath('$1'); addpath('$root/bench'); addpath('$root/tests/octave'); $2" \
    2>&1 >/dev/null)"
  if ! grep -q 'Exit status: 0' <<<"$report"; then
    echo "bench/stream.sh: the run failed: $2" >&2
    grep -v 'Command being timed' <<<"$report" | head -n 5 >&2
    return 1
  fi
  awk -F': ' '/Maximum resident set size/ {print $2}' <<<"$report"
}

value() { awk -v key="$1" '$1 == key {print $2}'; }

table() {
  echo "Stream modules, $(bash "$root/bench/about.sh"); $channels channels at 44.1 kHz in one-second blocks;" \
    "peak memory over $seconds s (MiB), time on $fit s in memory (s)."
  echo
  echo "| module | build | peak above the input | ÷ (2 × a block's outputs + state) | whole call | blocks | blocks ÷ whole |"
  echo "|---|---|---|---|---|---|---|"
  while read -r name kind inputs outputs; do
    [[ "$name" == *_stream ]] || continue
    for dir in "$build/octave" "$build/octave-native"; do
      local host=.mex
      [[ "$dir" == *native ]] && host=.oct
      local sizes base with times
      sizes="$(octave "$dir" "stream_bench('memory', '$name', 1, $channels, true)")"
      base="$(peak "$dir" "stream_bench('memory', '$name', $seconds, $channels, false)")"
      with="$(peak "$dir" "stream_bench('memory', '$name', $seconds, $channels, true)")"
      times="$(octave "$dir" "stream_bench('time', '$name', $fit, $channels)")"
      awk -v name="$name" -v host="$host" -v base="$base" -v with="$with" \
          -v state="$(value state <<<"$sizes")" -v out="$(value outputs <<<"$sizes")" \
          -v whole="$(value whole <<<"$times")" -v blocks="$(value blocks <<<"$times")" \
        'BEGIN {
           above = (with - base) * 1024
           printf "| `%s` | %s | %.1f | %.2f | %.3f | %.3f | %.3f |\n", name, host,
                  above / 1048576, above / (2 * out + state), whole, blocks, blocks / whole
         }'
    done
  done < <(bash "$root/tools/modules.sh" mex)
}

# The loop of docs/streaming.md over a mono sound file of MINUTES minutes:
# its peak resident set in MiB, with the native build.
file_peak() {
  local dir="$1" file="$2"
  local code
  code="$(python3 - "$root/docs/streaming.md" "$file" <<'EOF'
import re, sys
text = open(sys.argv[1]).read()
code = re.search(r"```octave\n(.*?)```", text, re.S).group(1)
code = re.sub(r"(^|\n)addpath[^\n]*", "", code)
code = code.replace("'long.flac'", repr(sys.argv[2]).replace('"', "'"))
print(code.replace("long_", sys.argv[2] + "_"))
EOF
)"
  peak "$dir" "$code"
}

files() {
  local work
  work="$(mktemp -d)"
  echo "| sound | the whole signal through the same stages | the loop above, peak resident memory |"
  echo "|---|---|---|"
  for m in $minutes; do
    local wav="$work/sound_$m.wav"
    octave "$build/octave-native" "audiowrite ('$wav', 0.1 * randn ($((m * 60 * 44100)), 1), 44100)"
    local kib
    kib="$(file_peak "$build/octave-native" "$wav")"
    awk -v m="$m" -v kib="$kib" 'BEGIN {
      whole = m * 60 * 44100 * 64 * 8 / 1e9
      printf "| %d min, mono | %.1f GB a stage output (64 channels) | %.0f MiB |\n", m, whole, kib / 1024
    }'
  done
  echo
  echo "Measured at $(bash "$root/bench/about.sh")."
  rm -rf "$work"
}

out="$(table)"
echo "$out"
sounds="$(files)"
echo "$sounds"
if [[ "${1:-}" == --docs ]]; then
  echo "$out" | python3 "$root/bench/write_docs.py" stream "$root/docs/performance.md"
  echo "$sounds" | python3 "$root/bench/write_docs.py" stream_file "$root/docs/streaming.md"
fi
