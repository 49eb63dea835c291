#!/usr/bin/env bash
# Installs what is missing, builds the modules and runs the demo in Octave.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${EARSTAGE_BUILD_DIR:-$root/build}"
bash "$root/tools/setup.sh"
bash "$root/tools/build.sh"
octave-cli --no-init-file --no-window-system --quiet \
  --eval "addpath('$build/octave'); addpath('$root/examples'); earstage_demo" \
  2>&1 | grep -v "ignoring const execution_exception"
