#!/usr/bin/env bash
# Builds the Octave package archive earstage-VERSION.tar.gz into FOLDER
# (default build/package), with every module that the module table gives to
# an Octave host (mex or oct):
#   bash tools/package.sh [FOLDER]
# Install it in Octave with  pkg install FOLDER/earstage-VERSION.tar.gz
# and load it with  pkg load earstage.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
out="${1:-${EARSTAGE_BUILD_DIR:-$root/build}/package}"
version="$(head -n 1 "$root/VERSION")"
# The modules with a gateway, and those of kind chain (the chain engine's).
modules="$(bash "$root/tools/modules.sh" mex oct | awk '$2 != "chain" {print $1}')"
chains="$(bash "$root/tools/modules.sh" oct | awk '$2 == "chain" {print $1}')"

stage="$(mktemp -d)"
trap 'rm -rf "$stage"' EXIT
pkg="$stage/earstage"
mkdir -p "$pkg/src/kernels" "$pkg/src/modules" "$pkg/src/hosts" "$pkg/src/cmake" "$pkg/src/engine" "$pkg/inst"

sed "s/@VERSION@/$version/" "$root/package/DESCRIPTION" > "$pkg/DESCRIPTION"
cp "$root/LICENSE" "$pkg/COPYING"
# The package's Makefile reads the module table and the build flags.
cp "$root/package/Makefile" "$root/modules.txt" "$pkg/src/"
cp "$root/cmake/flags.txt" "$pkg/src/cmake/"
# What the package's modules link: the gateway helpers, the MEX and the
# native Octave hosts, the kernels (their tests and AVX2 lanes left out) and
# each module's gateway.
cp -r "$root/gateway" "$pkg/src/"
cp -r "$root/hosts/octave_mex" "$root/hosts/octave_native" "$pkg/src/hosts/"
for file in "$root"/kernels/*.h "$root"/kernels/*.cpp; do
  case "$file" in *_test.cpp|*_avx2.cpp) continue ;; esac
  cp "$file" "$pkg/src/kernels/"
done
# The inputs that a stage's gateways read alike.
cp "$root"/modules/*.h "$pkg/src/modules/"
for module in $modules; do
  cp "$root/modules/$module.cpp" "$pkg/src/modules/"
  cp "$root/help/$module.m" "$pkg/inst/"
done
cp "$root"/mfiles/*.m "$root/examples/earstage_demo.m" "$pkg/inst/"
# The chain engine (its library without its tests and test tool) and the
# chain modules' help.
mkdir -p "$pkg/src/engine/stages"
cp "$root"/engine/*.h "$pkg/src/engine/"
for file in "$root"/engine/*.cpp; do
  case "$file" in *_test.cpp|*/testtool.cpp) continue ;; esac
  cp "$file" "$pkg/src/engine/"
done
cp "$root"/engine/stages/*.cpp "$pkg/src/engine/stages/"
for chain in $chains; do
  cp "$root/help/$chain.m" "$pkg/inst/"
done

{
  echo "earstage >> Compiled stages of a model of the peripheral auditory system"
  echo "Model stages"
  echo " " $modules
  echo "Chain engine"
  echo " " $chains
  echo "Filter-bank design and demo"
  echo " " $(cd "$root/mfiles" && ls *.m | sed 's/\.m$//') earstage_demo
} > "$pkg/INDEX"

mkdir -p "$out"
tar -C "$stage" -czf "$out/earstage-$version.tar.gz" earstage
echo "package: $out/earstage-$version.tar.gz"
# pkg install compiles for about half a minute without a word, and as root it
# installs for every user.
echo "install in Octave: pkg install -local $out/earstage-$version.tar.gz (for you, under ~/.local/share/octave);"
echo "  as root, pkg install without -local installs for every user under /usr/share/octave/packages"
