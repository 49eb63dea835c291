"""Writes the refusals of docs/refusals.txt where they are documented: the
Refusals section of every module's help file (help/NAME.m, for the modules of
the module table) and the table of docs/errors.md. Each refusal of the
gateway helpers is written for the inputs that the module table gives it.

    python3 tools/docs.py           # writes them
    python3 tools/docs.py --check   # writes nothing; fails when one is not current
"""
import sys
import textwrap
from pathlib import Path

import module_table

ROOT = Path(__file__).resolve().parents[1]
ARRAYS = ("matrix", "vector", "complex")
SCALARS = ("scalar", "rate")
STATES = ("state",)
BEGIN, END = "<!-- refusals begin -->", "<!-- refusals end -->"


def modules():
    """[(name, [(input, type, optional)])] of the module table's modules with
    a gateway, in its order."""
    return [(m.name, [(i.name, i.type, i.optional) for i in m.inputs])
            for m in module_table.read()]


def refusals():
    """The blocks of docs/refusals.txt as dicts, in the file's order."""
    blocks, block, key = [], {}, None
    for line in (ROOT / "docs" / "refusals.txt").read_text().splitlines():
        if line.startswith("#"):
            continue
        if not line.strip():
            if block:
                blocks.append(block)
            block, key = {}, None
        elif line[0].isspace():
            block[key] += " " + line.strip()
        else:
            key, _, text = line.partition(":")
            block[key] = text.strip()
    if block:
        blocks.append(block)
    return blocks


def positions(text):
    """'inputs 1 to 4', 'inputs 1 and 3', 'input 2' for positions 1..n."""
    ks = sorted(text)
    if len(ks) == 1:
        return f"input {ks[0]}"
    if len(ks) > 2 and ks == list(range(ks[0], ks[-1] + 1)):
        return f"inputs {ks[0]} to {ks[-1]}"
    return "inputs " + ", ".join(map(str, ks[:-1])) + f" and {ks[-1]}"


def applies(refusal, module, inputs):
    """The positions of MODULE's inputs that REFUSAL is about, [] for a count,
    None when it does not apply to MODULE."""
    what = refusal["inputs"]
    owner = refusal["id"].split(":")[0]
    if owner not in ("MODULE", module) and "modules" not in refusal:
        return None
    if "modules" in refusal and module not in refusal["modules"].replace(",", " ").split():
        return None
    if what == "count":
        # A module that needs no input is never short of one.
        return [] if required(inputs) != "0 inputs" else None
    if what in ("arrays", "scalars", "states"):
        types = {"arrays": ARRAYS, "scalars": SCALARS, "states": STATES}[what]
        ks = [k for k, (_, kind, _) in enumerate(inputs, 1) if kind in types]
        return ks or None
    return [int(k) for k in what.split(",")]


def required(inputs):
    n = next((k for k, (_, _, optional) in enumerate(inputs) if optional), len(inputs))
    return f"{n} input" + ("" if n == 1 else "s")


def help_section(module, inputs, blocks):
    lines = ["%   Refusals (error identifier, message, and which input; K is its",
             "%   position, CLASS its class). A refused call returns no output."]
    wrap = textwrap.TextWrapper(width=78, initial_indent="%         ",
                                subsequent_indent="%         ", break_on_hyphens=False)
    for r in blocks:
        ks = applies(r, module, inputs)
        if ks is None:
            continue
        message = r["message"].replace("REQUIRED", required(inputs)).replace("GIVEN", "N")
        detail = r.get("classes", r.get("when", ""))
        where = positions(ks) if ks else ""
        note = f"{where}: {detail}" if where and detail else where or detail
        lines.append("%     " + r["id"].replace("MODULE", module))
        lines += wrap.wrap(f'"{message}"')
        if note:
            lines += wrap.wrap(f"({note})")
    return lines


def write_help(module, inputs, blocks, check):
    path = ROOT / "help" / f"{module}.m"
    old = path.read_text().split("\n")
    try:
        start = next(i for i, line in enumerate(old) if line.startswith("%   Refusals ("))
    except StopIteration:
        sys.exit(f"{path}: no Refusals section to write")
    end = next(i for i in range(start, len(old)) if old[i] == "%")
    text = "\n".join(old[:start] + help_section(module, inputs, blocks) + old[end:])
    return update(path, text, check)


def errors_table(table, blocks):
    rows = ["| identifier | message | modules (inputs) | when |", "|---|---|---|---|"]
    for r in blocks:
        groups = {}
        for module, inputs in table:
            ks = applies(r, module, inputs)
            if ks is None:
                continue
            key = required(inputs).replace(" inputs", "").replace(" input", "") if not ks \
                else positions(ks)
            groups.setdefault(key, []).append(f"`{module}`")
        if r["inputs"] == "count":
            where = "; ".join(f"{', '.join(ms)}: {n}" for n, ms in groups.items())
        else:
            where = "; ".join(f"{', '.join(ms)} ({k})" for k, ms in groups.items())
        message = r["message"].replace("REQUIRED", "N inputs").replace("GIVEN", "K")
        when = "; ".join(filter(None, [r.get("classes"), r.get("when")]))
        rows.append(f"| `{r['id']}` | `{message}` | {where} | {when} |")
    return rows


def update(path, text, check):
    if path.read_text() == text:
        return True
    if check:
        print(f"{path.relative_to(ROOT)} is not what docs/refusals.txt gives: "
              "run python3 tools/docs.py", file=sys.stderr)
        return False
    path.write_text(text)
    print(f"{path.relative_to(ROOT)}: written", file=sys.stderr)
    return True


def main():
    check = sys.argv[1:] == ["--check"]
    table, blocks = modules(), refusals()
    names = {name for name, _ in table}
    for r in blocks:
        owner = r["id"].split(":")[0]
        raisers = r.get("modules", "").replace(",", " ").split()
        if owner != "MODULE" and owner not in names and not raisers:
            sys.exit(f"docs/refusals.txt: {r['id']} names no module of the table")
        if any(m not in names for m in raisers):
            sys.exit(f"docs/refusals.txt: {r['id']}: its modules are not all in the table")
    current = all([write_help(name, inputs, blocks, check) for name, inputs in table])
    errors = ROOT / "docs" / "errors.md"
    doc = errors.read_text()
    if BEGIN not in doc or END not in doc:
        sys.exit(f"{errors}: no {BEGIN} ... {END} block to write into")
    head, rest = doc.split(BEGIN, 1)
    tail = rest.split(END, 1)[1]
    text = head + BEGIN + "\n" + "\n".join(errors_table(table, blocks)) + "\n" + END + tail
    current = update(errors, text, check) and current
    sys.exit(0 if current else 1)


if __name__ == "__main__":
    main()
