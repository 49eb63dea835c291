#!/usr/bin/env bash
# Installs what is missing, builds the modules and runs the demo in Octave:
#   bash tools/demo.sh [SOUND.wav [LEVEL_DB_SPL]]
# The figure goes to build/earstage_demo.png (the build is $EARSTAGE_BUILD_DIR
# when that is set; the figure $EARSTAGE_DEMO_FIGURE). SOUND.wav may be any
# file name; LEVEL must be a finite number (default 70). A sound or level that
# the demo cannot use ends it with one line on stderr and exit status 1.
# It installs only what the demo and the examples of the README and docs/
# need (tools/setup.sh demo) and, in a build folder of its own making, builds
# the modules without the tests (which tools/test.sh turns on); one line each,
# with the logs in build/logs, then the summary. A rerun prints the summary
# alone. EARSTAGE_DEMO_BUILT=1 skips the setup and the build, for a build
# known to be current.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${EARSTAGE_BUILD_DIR:-$root/build}"
if (($# > 2)); then
  echo "usage: bash tools/demo.sh [SOUND.wav [LEVEL_DB_SPL]]" >&2
  exit 2
fi
if [[ "${EARSTAGE_DEMO_BUILT:-}" != 1 ]]; then
  bash "$root/tools/setup.sh" demo
  options=()
  if [[ ! -f "$build/CMakeCache.txt" ]]; then
    options=(-DEARSTAGE_TESTS=OFF -DEARSTAGE_WIN32=OFF -DEARSTAGE_PYTHON_REQUIRED=ON)
  fi
  EARSTAGE_QUIET=1 bash "$root/tools/build.sh" "${options[@]}"
fi
# The arguments reach Octave as data, through the environment; the code that
# Octave runs is fixed text. Octave's own notice at an exit after an error is
# taken out of its stderr; the demo's output and messages pass as they are.
export EARSTAGE_DEMO_SOUND="${1:-}" EARSTAGE_DEMO_LEVEL="${2:-70}"
export EARSTAGE_DEMO_FIGURE="${EARSTAGE_DEMO_FIGURE:-$build/earstage_demo.png}"
export EARSTAGE_DEMO_MODULES="$build/octave-native" EARSTAGE_DEMO_EXAMPLES="$root/examples"
status=0
{ octave-cli --no-init-file --no-window-system --quiet --eval '
    addpath (getenv ("EARSTAGE_DEMO_MODULES"), getenv ("EARSTAGE_DEMO_EXAMPLES"));
    try
      earstage_demo (getenv ("EARSTAGE_DEMO_SOUND"), getenv ("EARSTAGE_DEMO_FIGURE"), ...
                     getenv ("EARSTAGE_DEMO_LEVEL"));
    catch err
      fputs (stderr, ["demo: " err.message "\n"]);
      exit (1);
    end' 2>&1 1>&3 | { grep -v "ignoring const execution_exception" || true; } >&2
} 3>&1 || status=$?
# The one interpreter that the build's Python package is for (CMake found it).
python="$(sed -n 's/^_\{0,1\}Python_EXECUTABLE:[A-Z]*=//p' "$build/CMakeCache.txt" 2>/dev/null | head -n 1 || true)"
if ((status == 0)) && [[ -n "$python" && -d "$build/python/earstage" ]]; then
  echo "python: the package in $build/python is for $python"
fi
exit "$status"
