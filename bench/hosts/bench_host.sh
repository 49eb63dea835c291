#!/usr/bin/env bash
# Times a call of a few modules from Octave on 441000 samples x 64 channels,
# as build/octave/NAME.mex and as build/octave-native/NAME.oct, against the
# kernel alone (timed in C++ on the same shape) plus the allocation of the
# output (zeros in Octave, or a fresh zero-filled block in C++), and prints
# one table with the commit and the machine it measured; with --docs also
# writes it into docs/performance.md. Builds first, the kernels with the
# flags of every build (cmake/flags.txt).
#
#   bash bench/hosts/bench_host.sh [--docs]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="${EARSTAGE_BUILD_DIR:-$root/build}"
bash "$root/tools/build.sh" >/dev/null
source "$root/bench/machine/machine.sh"
measure_start 1
g++ -std=c++17 $(cat "$root/cmake/flags.txt") -I"$root" \
  "$root/bench/hosts/bench_host.cpp" "$build/libearstage_kernels.a" "$build/lib/libearstage_threads.so" \
  -Wl,-rpath,"$build/lib" -pthread -o "$build/bench_host_kernels"

names=()
times=()
while read -r name alone fresh; do
  names+=("'$name'")
  times+=("$alone $fresh")
done < <("$build/bench_host_kernels")

octave="$(octave-cli --no-init-file --no-window-system --quiet --eval \
    "addpath('$root/bench/hosts'); bench_host('$build/octave', '$build/octave-native', {$(IFS=,; echo "${names[*]}")}, [$(IFS=";"; echo "${times[*]}")])")"
measure_end
table="$(echo "Octave's calls against their kernels, $(bash "$root/bench/machine/about.sh")."
  echo
  echo "$measured"
  echo
  echo "$octave")"
echo "$table"
echo "$table" | docs_write "${1:-}" bench_host "$root/docs/performance.md"
