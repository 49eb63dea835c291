#!/usr/bin/env bash
# Checks that every C++ file of the tree follows .clang-format, or, with
# --apply, rewrites those that do not. The test command runs the check.
#
#   bash tools/format.sh [--apply]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
formatter="${CLANG_FORMAT:-clang-format}"
if ! command -v "$formatter" >/dev/null; then
  echo "format: $formatter is not installed (Debian's clang-format)" >&2
  exit 1
fi
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  mapfile -t files < <(git ls-files -- '*.cpp' '*.h')
else
  mapfile -t files < <(find . -path ./build -prune -o \( -name '*.cpp' -o -name '*.h' \) -print | sort)
fi
if [[ "${1:-}" == --apply ]]; then
  "$formatter" -i --style=file "${files[@]}"
  exit 0
fi
"$formatter" --dry-run -Werror --style=file "${files[@]}"
echo "format: ${#files[@]} files follow .clang-format"
