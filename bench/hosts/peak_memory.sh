#!/usr/bin/env bash
# Peak memory of one call of every module of the module table from
# octave-cli, on 441000 samples x 256 channels (one channel for the stages of
# one channel), as build/octave/NAME.mex and as build/octave-native/NAME.oct:
# the maximum resident set (/usr/bin/time -v) of a process that makes the
# input and calls the module, minus that of a process that makes the same
# input and no call. The input is made without temporaries (rand alone), each
# input from its name and type in the table. Prints one table in MiB with the
# commit and the machine; with --docs also writes it into
# docs/performance.md. Builds first.
#
#   bash bench/hosts/peak_memory.sh [--docs]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="${EARSTAGE_BUILD_DIR:-$root/build}"
rows="${EARSTAGE_BENCH_ROWS:-441000}"
channels=256
bash "$root/tools/build.sh" >/dev/null
source "$root/bench/machine/machine.sh"

# An input of the table as Octave code: a variable for an array, a literal
# for a scalar; empty for an optional input without a value of its own.
value() {
  local name="$1" type="$2"
  case "$name:$type" in
    num:complex) echo "complex(rand($channels, 5), rand($channels, 5))" ;;
    den:complex) echo "complex([ones($channels, 1), zeros($channels, 4)])" ;;
    *:complex) echo "complex(rand($channels, 1), rand($channels, 1))" ;;
    *:vector) echo "rand($rows, 1)" ;;
    *:matrix) echo "rand($rows, $channels)" ;;
    *:rate) echo 44100 ;;
    fc:scalar) echo 1000 ;;
    a:scalar) echo 0.999 ;;
    *:scalar) echo 1 ;;
  esac
}

octave() { octave-cli --no-init-file --no-window-system --quiet --eval "$1" 2>/dev/null; }

# Maximum resident set in KiB of octave-cli running CODE.
peak() {
  /usr/bin/time -v octave-cli --no-init-file --no-window-system --quiet \
    --eval "$1" 2>&1 >/dev/null | awk -F': ' '/Maximum resident set size/ {print $2}'
}

# Bytes of all variables after running CODE.
bytes() { octave "$1 w = whos; printf('%d', sum([w.bytes]));"; }

mib() { awk -v b="$1" -v u="$2" 'BEGIN {printf "%.1f", b / u}'; }

table() {
  echo "Peak memory of one call, $(bash "$root/bench/machine/about.sh"); $rows samples x $channels channels; MiB."
  echo
  echo "| module | input | outputs | .mex: peak above the input | ÷ outputs | .oct: peak above the input | ÷ outputs |"
  echo "|---|---|---|---|---|---|---|"
  while read -r name kind inputs outputs; do
    case "$kind" in bank|channel|matrix|elementwise) ;; *) continue ;; esac
    input="" args=""
    IFS=',' read -ra items <<<"$inputs"
    for item in "${items[@]}"; do
      [[ "$item" == \[* ]] && continue  # an optional input: the call without it
      local in="${item%%:*}" type="${item#*:}"
      if [[ "$type" == rate || "$type" == scalar ]]; then
        args="$args, $(value "$in" "$type")"
      else
        input="$input $in = $(value "$in" "$type");"
        args="$args, $in"
      fi
    done
    IFS=',' read -ra outs <<<"$outputs"
    local call="[$(IFS=,; echo "${outs[*]/#/o_}")] = $name(${args#, });"
    in_bytes="$(bytes "$input")"
    out_bytes=$(($(bytes "addpath('$build/octave'); $input $call") - in_bytes))
    row="| \`$name\` | $(mib "$in_bytes" 1048576) | $(mib "$out_bytes" 1048576)"
    for dir in "$build/octave" "$build/octave-native"; do
      base="$(peak "addpath('$dir'); $input")"
      with="$(peak "addpath('$dir'); $input $call")"
      row="$row | $(mib $((with - base)) 1024) | $(awk -v b=$(((with - base) * 1024)) -v o="$out_bytes" 'BEGIN {printf "%.2f", b / o}')"
    done
    echo "$row |"
  done < <(bash "$root/tools/modules.sh" mex)
}

measure_start
out="$(table)"
measure_end
out="$out"$'\n\n'"$measured"
echo "$out"
echo "$out" | docs_write "${1:-}" peak_memory "$root/docs/performance.md"
