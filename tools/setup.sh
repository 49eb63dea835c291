#!/usr/bin/env bash
# Installs the Debian packages that are missing, for the demo or for the tests:
#   bash tools/setup.sh demo    the lists marked "#: demo": what the demo and
#                               the examples of the README and docs/ need
#   bash tools/setup.sh deb     those and the lists marked "#: deb": what
#                               tools/deb.sh needs to build the packages
#   bash tools/setup.sh         every list: the tests, the Windows build, the
#                               fuzzers and the benchmarks too
# Each tools/packages.d/*.txt lists one package a line; a package named
# NAME:i386 turns on the i386 architecture first. Prints one line when it
# installs anything; apt's output goes to build/logs/setup.log (or
# $EARSTAGE_BUILD_DIR/logs), whose end a failure prints.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
logs="${EARSTAGE_BUILD_DIR:-$root/build}/logs"
case "${1:-}" in
  demo) lists=($(grep -l -x '#: demo' "$root"/tools/packages.d/*.txt)) ;;
  deb) lists=($(grep -l -x -e '#: demo' -e '#: deb' "$root"/tools/packages.d/*.txt)) ;;
  "") lists=("$root"/tools/packages.d/*.txt) ;;
  *) echo "usage: bash tools/setup.sh [demo|deb]" >&2; exit 2 ;;
esac

missing=()
need_i386=0
while read -r pkg; do
  [[ "$pkg" == *:i386 ]] && need_i386=1
  status="$(dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null || true)"
  [[ "$status" == "install ok installed" ]] || missing+=("$pkg")
done < <(grep -h -v -e '^#' -e '^ *$' "${lists[@]}" | sort -u)

if ((${#missing[@]} == 0)); then
  exit 0
fi

sudo=""
if [[ "$(id -u)" != 0 ]]; then sudo="sudo"; fi
mkdir -p "$logs"
echo "setup: installing ${#missing[@]} Debian packages (${missing[*]}); log: $logs/setup.log"
apt_install() {
  if ((need_i386)) && ! dpkg --print-foreign-architectures | grep -qx i386; then
    $sudo dpkg --add-architecture i386 || return
  fi
  $sudo apt-get update -qq || return
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends \
    "${missing[@]}" </dev/null
}
source "$root/tools/logged.sh"
logged setup "$logs/setup.log" apt_install
