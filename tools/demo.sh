#!/usr/bin/env bash
# Installs what is missing, builds the modules and runs the demo in Octave:
#   bash tools/demo.sh [SOUND.wav [LEVEL_DB_SPL]]
# The figure goes to build/earstage_demo.png (or $EARSTAGE_BUILD_DIR).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${EARSTAGE_BUILD_DIR:-$root/build}"
wav=""
if (($# > 0)); then wav="$(realpath "$1")"; fi
level="${2:-70}"
bash "$root/tools/setup.sh"
bash "$root/tools/build.sh"
octave-cli --no-init-file --no-window-system --quiet \
  --eval "addpath('$build/octave'); addpath('$root/examples'); earstage_demo('$wav', '$build/earstage_demo.png', $level)" \
  2>&1 | grep -v "ignoring const execution_exception"
