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
quietly() {  # quietly LOG COMMAND...
  local log="$1"
  shift
  if ! "$@" >"$log" 2>&1; then
    echo "build: $* failed; the end of $log:" >&2
    tail -n 25 "$log" >&2
    exit 1
  fi
}
if [[ ! -f "$build/CMakeCache.txt" ]]; then
  echo "build: configuring and compiling into $build ($jobs jobs); logs: $logs/configure.log, build.log"
fi
quietly "$logs/configure.log" cmake -S "$root" -B "$build" "$@"
start=$SECONDS
quietly "$logs/build.log" cmake --build "$build" -j "$jobs"
compiled="$(grep -c -E 'Building CXX|Linking CXX' "$logs/build.log" || true)"
if ((compiled > 0)); then
  echo "build: compiled and linked $compiled files in $((SECONDS - start)) s; log: $logs/build.log"
fi
