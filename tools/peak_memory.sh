#!/usr/bin/env bash
# Peak memory of one call of every module from octave-cli, on 441000 samples
# x 256 channels (one channel for levelchirp and adaptloop, which take one),
# as build/octave/NAME.mex and as build/octave-native/NAME.oct: the maximum
# resident set (/usr/bin/time -v) of a process that makes the input and calls
# the module, minus that of a process that makes the same input and no call.
# The input is made without temporaries (rand alone). Prints one table in MiB
# with the commit. Builds first.
#
#   bash tools/peak_memory.sh
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${EARSTAGE_BUILD_DIR:-$root/build}"
rows=441000
channels=256
bash "$root/tools/setup.sh"
bash "$root/tools/build.sh" >/dev/null

# name | input | call | scratch the stage takes from the host
cases=(
  "phasorfilt|x = rand($rows, 1); b = complex(rand($channels, 5), rand($channels, 5)); a = complex([ones($channels, 1), zeros($channels, 4)]);|[y, s] = phasorfilt(b, a, x);|none: the state of 64 channels at a time on the stack"
  "levelchirp|x = rand($rows, 1);|[y, l] = levelchirp(x, 1000, 44100);|none: its state, 9 doubles, on the stack"
  "ihcpool|x = rand($rows, $channels);|y = ihcpool(x, 44100);|none: the state of 64 channels at a time on the stack"
  "ihcpool_param|x = rand($rows, $channels);|y = ihcpool_param(x, 44100, [5 300 2000 5.05 2500 6580 66.31]);|none: the state of 64 channels at a time on the stack"
  "adaptloop|x = rand($rows, 1);|[y, s] = adaptloop(x, 0.999, 1);|none"
  "adaptloop_multi|x = rand($rows, $channels);|y = adaptloop_multi(x, 0.999);|none: the state of 64 channels at a time on the stack"
  "deadtime|x = rand($rows, $channels);|y = deadtime(x, 44100);|none: the state of 64 channels at a time on the stack"
  "logtrack|x = rand($rows, $channels);|[y, v] = logtrack(x, 44100);|none: the state of 64 channels at a time on the stack"
  "softsat|x = rand($rows, $channels);|y = softsat(x);|none"
)

octave() { octave-cli --no-init-file --no-window-system --quiet --eval "$1" 2>/dev/null; }

# Maximum resident set in KiB of octave-cli running CODE.
peak() {
  /usr/bin/time -v octave-cli --no-init-file --no-window-system --quiet \
    --eval "$1" 2>&1 >/dev/null | awk -F': ' '/Maximum resident set size/ {print $2}'
}

# Bytes of all variables after running CODE.
bytes() { octave "$1 w = whos; printf('%d', sum([w.bytes]));"; }

mib() { awk -v b="$1" -v u="$2" 'BEGIN {printf "%.1f", b / u}'; }

echo "commit $(git -C "$root" rev-parse --short HEAD)$(git -C "$root" diff --quiet || echo ' (with local changes)'); MiB"
echo
echo "| module | input | outputs | scratch the stage takes | .mex: peak above the input | ÷ outputs | .oct: peak above the input | ÷ outputs |"
echo "|---|---|---|---|---|---|---|---|"
for c in "${cases[@]}"; do
  IFS='|' read -r name input call scratch <<<"$c"
  in_bytes="$(bytes "$input")"
  out_bytes=$(($(bytes "addpath('$build/octave'); $input $call") - in_bytes))
  row="| \`$name\` | $(mib "$in_bytes" 1048576) | $(mib "$out_bytes" 1048576) | $scratch"
  for dir in "$build/octave" "$build/octave-native"; do
    base="$(peak "addpath('$dir'); $input")"
    with="$(peak "addpath('$dir'); $input $call")"
    row="$row | $(mib $((with - base)) 1024) | $(awk -v b=$(((with - base) * 1024)) -v o="$out_bytes" 'BEGIN {printf "%.2f", b / o}')"
  done
  echo "$row |"
done
