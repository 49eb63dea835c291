#!/usr/bin/env bash
# One line naming what a benchmark measured: the commit (and whether the tree
# had local changes), the time, and the machine (processor, cores, kernel).
#   bash bench/machine/about.sh
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
commit="$(git -C "$root" rev-parse --short HEAD 2>/dev/null || echo unknown)"
if ! git -C "$root" diff --quiet HEAD 2>/dev/null; then commit="$commit (with local changes)"; fi
cpu="$(sed -n 's/^model name[[:space:]]*: *//p' /proc/cpuinfo 2>/dev/null | head -n 1)"
echo "commit $commit, $(date -u '+%Y-%m-%d %H:%M UTC'); ${cpu:-an unknown processor}, $(nproc) cores, $(uname -sr)"
