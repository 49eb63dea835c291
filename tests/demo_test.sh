#!/usr/bin/env bash
# tools/demo.sh with hostile arguments, against a current build:
#   bash tests/demo_test.sh BUILD_DIR
# First the demo as a rerun: with nothing to install or build it prints its
# summary alone, of at most 25 lines.
# File names that Octave code would take apart (quotes, code, spaces,
# non-ASCII letters, a leading dash, a line break) are sounds like any other,
# and a LEVEL that is not a finite number, code among them, ends the demo with
# one line on stderr and exit status 1. Nothing in an argument runs.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$(cd "$1" && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cd "$work"

failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}
demo() {
  EARSTAGE_DEMO_BUILT=1 EARSTAGE_BUILD_DIR="$build" EARSTAGE_DEMO_FIGURE="$work/figure.png" \
    bash "$root/tools/demo.sh" "$@" >out.txt 2>err.txt
}

octave-cli --no-init-file --no-window-system --quiet \
  --eval "audiowrite ('tone.wav', 0.5 * sin (2 * pi * 500 * (0:799).' / 16000), 16000)" \
  2>/dev/null
[[ -s tone.wav ]] || { echo "FAIL: could not write tone.wav" >&2; exit 1; }

status=0
EARSTAGE_BUILD_DIR="$build" EARSTAGE_DEMO_FIGURE="$work/figure.png" \
  bash "$root/tools/demo.sh" >out.txt 2>err.txt || status=$?
if ((status != 0)) || [[ -s err.txt ]]; then
  fail "the rerun: exit status $status: $(tail -5 err.txt)"
elif [[ "$(head -1 out.txt)" != "signal: default sound"* || "$(tail -1 out.txt)" != "python: "* ]] ||
     (($(wc -l <out.txt) > 25)); then
  fail "the rerun prints more than its summary ($(wc -l <out.txt) lines): $(head -3 out.txt)"
fi

names=(
  "x' + 0*system('echo INJECTED > pwned.txt') + '.wav"
  "it's.wav"
  'say "hi".wav'
  'two  spaces and a	tab.wav'
  'ünïcödé – 音.wav'
  '-leading-dash.wav'
  '--help'
  '$(touch dollar.txt)`touch backtick.txt`.wav'
  'back\slash %s %d.wav'
  $'line\nbreak.wav'
)
for name in "${names[@]}"; do
  cp -- tone.wav "$name"
  rm -f figure.png
  status=0
  demo "$name" 60 || status=$?
  if ((status != 0)); then
    fail "[$name]: exit status $status: $(cat err.txt)"
  elif [[ "$(cat out.txt)" != *"signal: $name at 60 dB SPL"* ]]; then
    fail "[$name]: the summary does not name the sound: $(head -3 out.txt)"
  elif [[ ! -s figure.png ]]; then
    fail "[$name]: no figure"
  elif grep -q 'multiplot>' err.txt; then
    fail "[$name]: gnuplot could not read the figure's text: $(head -3 err.txt)"
  fi
  rm -f -- "$name"
done

levels=(
  "70); system ('echo X > pwned2.txt'"
  "70; system ('echo X > pwned3.txt')"
  Inf -Inf NaN abc 1e999 '1+2i' '70 dB'
)
for level in "${levels[@]}"; do
  status=0
  demo tone.wav "$level" || status=$?
  if ((status != 1)); then
    fail "LEVEL [$level]: exit status $status; expected 1"
  elif [[ "$(wc -l <err.txt)" != 1 || "$(cat err.txt)" != "demo: LEVEL must be a finite number"* ]]; then
    fail "LEVEL [$level]: stderr is not the one line: $(cat err.txt)"
  fi
done

# A sound that cannot be read, and one at a rate below what a stage runs at.
status=0
demo "no such file.wav" || status=$?
if ((status != 1)) || [[ "$(cat err.txt)" != "demo: no such file.wav cannot be read as a sound"* ]]; then
  fail "a missing file: exit status $status: $(cat err.txt)"
fi
octave-cli --no-init-file --no-window-system --quiet \
  --eval "audiowrite ('phone.wav', 0.5 * sin (2 * pi * 500 * (0:799).' / 8000), 8000)" \
  2>/dev/null
status=0
demo phone.wav || status=$?
if ((status != 1)) || [[ "$(cat err.txt)" != "demo: phone.wav: the sample rate 8000 Hz is below 9080 Hz"*"resample the signal to at least 9080 Hz" ]]; then
  fail "an 8 kHz sound: exit status $status: $(cat err.txt)"
fi

status=0
demo tone.wav 60 extra || status=$?
((status == 2)) || fail "three arguments: exit status $status; expected 2"

for ran in pwned.txt pwned2.txt pwned3.txt dollar.txt backtick.txt; do
  [[ ! -e "$ran" ]] || fail "an argument ran code: $ran exists"
done

if ((failures > 0)); then
  echo "$failures demo calls failed" >&2
  exit 1
fi
echo "demo arguments: every call ended as expected"
