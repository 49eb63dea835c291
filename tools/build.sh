#!/usr/bin/env bash
# Configures and builds the project into build/ (or $EARSTAGE_BUILD_DIR):
#   bash tools/build.sh [CMAKE_OPTION...]
# With EARSTAGE_QUIET=1 (the demo), CMake's and the compiler's output goes to
# BUILD/logs/configure.log and BUILD/logs/build.log instead; it prints one line
# for a first build and one for a build that compiled anything, and the end of
# the log when a step fails.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${EARSTAGE_BUILD_DIR:-$root/build}"
jobs="${EARSTAGE_JOBS:-$(nproc)}"
if [[ "${EARSTAGE_QUIET:-}" != 1 ]]; then
  cmake -S "$root" -B "$build" "$@" >/dev/null
  cmake --build "$build" -j "$jobs"
  exit
fi

logs="$build/logs"
mkdir -p "$logs"
source "$root/tools/logged.sh"
if [[ ! -f "$build/CMakeCache.txt" ]]; then
  echo "build: configuring and compiling into $build ($jobs jobs); logs: $logs/configure.log, build.log"
fi
logged build "$logs/configure.log" cmake -S "$root" -B "$build" "$@"
start=$SECONDS
logged build "$logs/build.log" cmake --build "$build" -j "$jobs"
compiled="$(grep -c -E 'Building CXX|Linking CXX' "$logs/build.log" || true)"
if ((compiled > 0)); then
  echo "build: compiled and linked $compiled files in $((SECONDS - start)) s; log: $logs/build.log"
fi
