#!/usr/bin/env bash
# Builds the Octave package archive earstage-VERSION.tar.gz into FOLDER
# (default build/package), from the modules that the build lists:
#   bash tools/package.sh [FOLDER]
# Install it in Octave with  pkg install FOLDER/earstage-VERSION.tar.gz
# and load it with  pkg load earstage.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
out="${1:-${EARSTAGE_BUILD_DIR:-$root/build}/package}"
version="$(sed -n 's/^Version: *//p' "$root/package/DESCRIPTION")"
modules="$(sed -n '/^set(EARSTAGE_MODULES/,/^)/p' "$root/CMakeLists.txt" | sed '1d;$d')"

stage="$(mktemp -d)"
trap 'rm -rf "$stage"' EXIT
pkg="$stage/earstage"
mkdir -p "$pkg/src/kernels" "$pkg/src/modules" "$pkg/src/hosts" "$pkg/inst"

cp "$root/package/DESCRIPTION" "$root/package/COPYING" "$pkg/"
cp "$root/package/Makefile" "$pkg/src/"
# What the package's modules link: the gateway helpers, the MEX and the
# native Octave hosts, and the kernels (their tests and AVX2 lanes left out).
cp -r "$root/gateway" "$pkg/src/"
cp -r "$root/hosts/octave_mex" "$root/hosts/octave_native" "$pkg/src/hosts/"
for file in "$root"/kernels/*.h "$root"/kernels/*.cpp; do
  case "$file" in *_test.cpp|*_avx2.cpp) continue ;; esac
  cp "$file" "$pkg/src/kernels/"
done
for module in $modules; do
  cp "$root/modules/$module.cpp" "$pkg/src/modules/"
  cp "$root/help/$module.m" "$pkg/inst/"
done
cp "$root"/mfiles/*.m "$root/examples/earstage_demo.m" "$pkg/inst/"

{
  echo "earstage >> Compiled stages of a model of the peripheral auditory system"
  echo "Model stages"
  echo " " $modules
  echo "Filter-bank design and demo"
  echo " " $(cd "$root/mfiles" && ls *.m | sed 's/\.m$//') earstage_demo
} > "$pkg/INDEX"

mkdir -p "$out"
tar -C "$stage" -czf "$out/earstage-$version.tar.gz" earstage
echo "package: $out/earstage-$version.tar.gz"
