"""The module table (modules.txt) for the project's Python scripts.

    import module_table                      # with tools/ on sys.path
    for m in module_table.read(hosts=("mex",)): print(m.name, m.kind)

One Module a line of the table, in its order; the lines that are no module
(comments, blanks) are left out.
"""
from dataclasses import dataclass
from pathlib import Path

TABLE = Path(__file__).resolve().parents[1] / "modules.txt"
HOSTS = ("mex", "oct", "python", "win32")
# The kinds of the stages; a module of another kind is no stage of its own
# (control: it sets how the others run; chain: the chain engine's, with no
# gateway).
STAGE_KINDS = ("bank", "channel", "matrix", "elementwise")


@dataclass(frozen=True)
class Input:
    name: str
    type: str
    optional: bool


@dataclass(frozen=True)
class Module:
    name: str
    kind: str
    hosts: tuple
    inputs: tuple
    outputs: tuple

    @property
    def is_stage(self):
        return self.kind in STAGE_KINDS


def _inputs(field):
    items = [] if field == "-" else field.split(",")
    return tuple(Input(*item.strip("[]").split(":"), item.startswith("[")) for item in items)


def read(path=TABLE, hosts=None, kinds=None):
    """The table's modules that any of `hosts` builds (all by default), of
    one of `kinds` (every kind but chain by default: the modules with a
    gateway)."""
    out = []
    for line in Path(path).read_text().splitlines():
        fields = line.split()
        if len(fields) != 5 or not line[:1].isalpha():
            continue
        name, kind, built, inputs, outputs = fields
        built = HOSTS if built == "all" else tuple(built.split(","))
        if kinds is None and kind == "chain" or kinds is not None and kind not in kinds:
            continue
        if hosts is not None and not set(hosts) & set(built):
            continue
        out.append(Module(name, kind, built, _inputs(inputs), tuple(outputs.split(","))))
    return out
