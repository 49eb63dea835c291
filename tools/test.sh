#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test with CTest:
# first the main build (kernel, gateway and Octave tests), then the C++ tests
# again in a second build under AddressSanitizer and UndefinedBehaviorSanitizer
# (build/sanitize, compiled with clang), with a few seconds of fuzzing of every
# gateway.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${EARSTAGE_BUILD_DIR:-$root/build}"
sanitize="$build/sanitize"
jobs="${EARSTAGE_JOBS:-$(nproc)}"
bash "$root/tools/setup.sh"
# The Python package must build: its tests are part of the suite.
# (A build folder that the demo made has the tests and the Windows build off.)
bash "$root/tools/build.sh" -DEARSTAGE_PYTHON_REQUIRED=ON -DEARSTAGE_TESTS=ON -DEARSTAGE_WIN32=ON
EARSTAGE_BUILD_DIR="$sanitize" bash "$root/tools/build.sh" \
  -DCMAKE_CXX_COMPILER=clang++ -DEARSTAGE_SANITIZE=ON -DEARSTAGE_FUZZ=ON

status=0
(cd "$build" && ctest --output-on-failure -j "$jobs") || status=1
echo "test: the C++ tests and the fuzzers under AddressSanitizer and UndefinedBehaviorSanitizer"
(cd "$sanitize" && ctest --output-on-failure -j "$jobs") || status=1
exit "$status"
