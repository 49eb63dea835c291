#!/usr/bin/env bash
# The module table (modules.txt) for shell scripts: one module a line,
# "name kind inputs outputs", in the table's order, for the modules that any
# of the HOSTs builds (mex, oct, python, win32), or for every module (those
# of kind chain, the chain engine's, have no gateway of their own).
#   bash tools/modules.sh [HOST...]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
for host in "$@"; do
  case "$host" in
    mex|oct|python|win32) ;;
    *) echo "modules.sh: $host is none of the hosts mex, oct, python, win32" >&2; exit 2 ;;
  esac
done
awk -v hosts="$*" '
  /^[a-z]/ && NF == 5 {
    if (hosts == "" || $3 == "all") { print $1, $2, $4, $5; next }
    n = split(hosts, want, " ")
    for (i = 1; i <= n; ++i) {
      if (index("," $3 ",", "," want[i] ",")) { print $1, $2, $4, $5; next }
    }
  }' "$root/modules.txt"
