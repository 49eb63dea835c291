#!/usr/bin/env bash
# Configures and builds the project into build/ (or $EARSTAGE_BUILD_DIR).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${EARSTAGE_BUILD_DIR:-$root/build}"
cmake -S "$root" -B "$build" "$@" >/dev/null
cmake --build "$build" -j "${EARSTAGE_JOBS:-$(nproc)}"
