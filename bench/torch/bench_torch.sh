#!/usr/bin/env bash
# The gradients' benchmark (bench/torch/bench_torch.py): every stage of
# earstage.torch at 441000 samples x 64 channels, its forward and backward on
# one thread and on every core, and its forward + backward against the
# plain-PyTorch reference; printed as one table with the load, the machine's
# own speed, the commit and the machine; with --docs also written into
# docs/torch.md (nothing is written when the machine was busier than the
# threshold of bench/machine/machine.sh). Options after --docs go to the
# Python script (--samples N for a quick run, --help for the rest).
#
#   bash bench/torch/bench_torch.sh [--docs] [OPTION...]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="${EARSTAGE_BUILD_DIR:-$root/build}"
docs=""
if [[ "${1:-}" == --docs ]]; then
  docs=--docs
  shift
fi
bash "$root/tools/build.sh" -DEARSTAGE_PYTHON_REQUIRED=ON >/dev/null
source "$root/bench/machine/machine.sh"
all="$(nproc)"
measure_start 1 "$all"
speed="$(PYTHONPATH="$build/python" /usr/bin/python3 "$root/bench/torch/bench_torch.py" "$@")"
measure_end

table="$(echo "$speed"
  echo
  echo "$measured")"
echo "$table"
echo "$table" | docs_write "$docs" torch_bench "$root/docs/torch.md"
