"""Writes a benchmark script's table into the docs: the text on standard
input replaces what stands between the lines <!-- NAME begin --> and
<!-- NAME end --> of FILE (docs/performance.md).

    ... | python3 bench/tables/write_docs.py NAME FILE
"""
import sys
from pathlib import Path

name, path = sys.argv[1:3]
begin, end = f"<!-- {name} begin -->", f"<!-- {name} end -->"
doc = Path(path).read_text()
if begin not in doc or end not in doc:
    sys.exit(f"{path}: no {begin} ... {end} block to write into")
head, rest = doc.split(begin, 1)
_, tail = rest.split(end, 1)
table = sys.stdin.read().strip("\n")
Path(path).write_text(f"{head}{begin}\n{table}\n{end}{tail}")
print(f"{path}: {name} written", file=sys.stderr)
