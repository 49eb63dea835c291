#!/usr/bin/env bash
# The stream modules from octave-cli, as build/octave/NAME.mex and as
# build/octave-native/NAME.oct, on 64 channels at 44.1 kHz in one-second
# blocks (one channel for the stages of one channel):
#
# - peak memory: SECONDS blocks (default 600, ten minutes), each block's input
#   made afresh once the one before is released; the maximum resident set (/usr/bin/time -v) of the process
#   that runs the stream module over them, minus that of the same process
#   without the calls, as bench/hosts/peak_memory.sh measures a call, divided by
#   twice one block's signal outputs plus the state;
# - time: a signal of FIT seconds (default 60) in memory, once through the
#   one-shot module whole and once through the stream module in one-second
#   blocks, the best of three of each, and their ratio (blocks / whole).
#
# Prints one table with the commit and the machine; with --docs also writes
# it into docs/performance.md. Then the loops of docs/streaming.md (Octave
# with audioread, Octave with fread, Python) over mono sound files of MINUTES
# (default "1 10") minutes: the peak resident set and the time of each,
# written into docs/streaming.md with --docs. Builds first.
#
#   bash bench/hosts/stream.sh [--docs]
#   EARSTAGE_BENCH_SECONDS=60 EARSTAGE_BENCH_FIT=10 bash bench/hosts/stream.sh
#   EARSTAGE_BENCH_PARTS=files EARSTAGE_BENCH_MINUTES=1 bash bench/hosts/stream.sh
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="${EARSTAGE_BUILD_DIR:-$root/build}"
seconds="${EARSTAGE_BENCH_SECONDS:-600}"
fit="${EARSTAGE_BENCH_FIT:-60}"
minutes="${EARSTAGE_BENCH_MINUTES:-1 10}"
parts="${EARSTAGE_BENCH_PARTS:-modules files}"
channels=64
bash "$root/tools/build.sh" >/dev/null
source "$root/bench/machine/machine.sh"

octave() {
  octave-cli --no-init-file --no-window-system --quiet \
    --eval "addpath('$1'); addpath('$root/bench/hosts'); addpath('$root/tests/octave'); $2" 2>/dev/null
}

# Maximum resident set in KiB of octave-cli running CODE with the modules of
# DIR; fails when the run does.
peak() {
  local report
  report="$(/usr/bin/time -v octave-cli --no-init-file --no-window-system --quiet \
    --eval "addpath('$1'); addpath('$root/bench/hosts'); addpath('$root/tests/octave'); $2" \
    2>&1 >/dev/null)"
  if ! grep -q 'Exit status: 0' <<<"$report"; then
    echo "bench/hosts/stream.sh: the run failed: $2" >&2
    grep -v 'Command being timed' <<<"$report" | head -n 5 >&2
    return 1
  fi
  awk -F': ' '/Maximum resident set size/ {print $2}' <<<"$report"
}

value() { awk -v key="$1" '$1 == key {print $2}'; }

table() {
  echo "Stream modules, $(bash "$root/bench/machine/about.sh"); $channels channels at 44.1 kHz in one-second blocks;" \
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

# A loop of docs/streaming.md (octave: its first example; fread: the same
# with the blocks read by fread; python: the Python example) over the sound
# file FILE: "PEAK_KIB SECONDS" of its process, with the native build.
run_example() {
  local variant="$1" file="$2" code report
  code="$(python3 - "$root/docs/streaming.md" "$variant" "$file" <<'EOF2'
import re, sys
text = open(sys.argv[1]).read()
variant, path = sys.argv[2:4]
blocks = re.findall(r"```(octave|python)\n(.*?)```", text, re.S)
octave = [code for language, code in blocks if language == "octave"]
if variant == "python":
    code = next(code for language, code in blocks if language == "python")
    code = code.replace('"long.flac"', repr(path))
else:
    code = re.sub(r"(^|\n)addpath[^\n]*", "", octave[0]).replace("'long.flac'", "'%s'" % path)
    if variant == "fread":
        code = code.replace("info = audioinfo (file);\n", "info = audioinfo (file);\n" + octave[1])
        code = re.sub(r"  x = mean \(audioread[^\n]*\n", octave[2], code)
print(code.replace("long_", path + "_"))
EOF2
)"
  if [[ "$variant" == python ]]; then
    report="$(PYTHONPATH="$build/python" /usr/bin/time -v /usr/bin/python3 -c "$code" 2>&1 >/dev/null)"
  else
    report="$(/usr/bin/time -v octave-cli --no-init-file --no-window-system --quiet \
      --eval "addpath('$build/octave-native'); $code" 2>&1 >/dev/null)"
  fi
  if ! grep -q 'Exit status: 0' <<<"$report"; then
    echo "bench/hosts/stream.sh: the $variant example failed on $file" >&2
    return 1
  fi
  awk -F': ' '/Maximum resident set size/ {kib = $2}
              /Elapsed \(wall clock\)/ {n = split($2, t, ":"); s = 0
                                          for (i = 1; i <= n; i++) s = s * 60 + t[i]}
              END {print kib, s}' <<<"$report"
}

files() {
  local work
  work="$(mktemp -d)"
  echo "| sound | one stage's output, whole | Octave, audioread | Octave, fread | Python, soundfile.blocks |"
  echo "|---|---|---|---|---|"
  for m in $minutes; do
    local wav="$work/sound_$m.wav" row
    octave "$build/octave-native" "audiowrite ('$wav', 0.1 * randn ($((m * 60 * 44100)), 1), 44100)"
    row="| $m min | $(awk -v m="$m" 'BEGIN {printf "%.1f GB", m * 60 * 44100 * 64 * 8 / 1e9}')"
    for variant in octave fread python; do
      row="$row | $(run_example "$variant" "$wav" | awk '{printf "%.0f MiB, %.0f s", $1 / 1024, $2}')"
    done
    echo "$row |"
  done
  echo
  echo "Mono 44.1 kHz WAV of 16-bit samples, 64 channels; $(bash "$root/bench/machine/about.sh")."
  rm -rf "$work"
}

if [[ " $parts " == *" modules "* ]]; then
  measure_start 1
  out="$(table)"
  measure_end
  out="$out"$'\n\n'"$measured"
  echo "$out"
  echo "$out" | docs_write "${1:-}" stream "$root/docs/performance.md"
fi
if [[ " $parts " == *" files "* ]]; then
  measure_start 1
  sounds="$(files)"
  measure_end
  sounds="$sounds"$'\n\n'"$measured"
  echo "$sounds"
  echo "$sounds" | docs_write "${1:-}" stream_file "$root/docs/streaming.md"
fi
