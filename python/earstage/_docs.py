"""Every module's number of outputs, its call from Python, and its
documentation: the module's line in the module table (modules.txt) and its
own help text (help/NAME.m), both installed beside this file; the help text
is what Octave shows for ``help NAME``."""

from pathlib import Path

HERE = Path(__file__).resolve().parent
HELP_DIR = HERE / "help"


def _names(field):
    """The names in a field of the table: inputs NAME:TYPE or [NAME:TYPE],
    outputs NAME, comma-separated; optional ones as (name, True)."""
    names = []
    for item in field.split(",") if field != "-" else []:
        optional = item.startswith("[") and item.endswith("]")
        names.append((item.strip("[]").split(":")[0], optional))
    return names


def _call(name, inputs, outputs):
    """The call as the documentation writes it, such as
    ``phasorfilt(num, den, x[, state]) -> (y, state)``."""
    args = ""
    for k, (arg, optional) in enumerate(_names(inputs)):
        sep = ", " if k else ""
        args += f"[{sep}{arg}]" if optional else f"{sep}{arg}"
    outs = [out for out, _ in _names(outputs)]
    result = outs[0] if len(outs) == 1 else f"({', '.join(outs)})"
    return f"{name}({args}) -> {result}"


def read_table(path=HERE / "modules.txt"):
    """name: (number of outputs, the call from Python), for every module in
    the table; empty when the table is not there."""
    try:
        lines = Path(path).read_text().splitlines()
    except OSError:
        return {}
    table = {}
    for line in lines:
        fields = line.split()
        if len(fields) == 5 and line[:1].isalpha():
            name, _kind, _hosts, inputs, outputs = fields
            table[name] = (len(outputs.split(",")), _call(name, inputs, outputs))
    return table


MODULES = read_table()


def entry(name):
    """The module's (number of outputs, call); a module missing from the table
    (a build whose table and extension disagree) still gets one output and a
    call written from its name."""
    return MODULES.get(name, (1, f"{name}(...)"))


FROM_PYTHON = """
From Python: the inputs are positional, as in Octave (the number given counts
for the optional ones), and a module with two outputs returns a tuple. Arrays
are shaped as in Octave: rows are samples, columns channels, a 1-D array is
one column, an array of more than two dimensions is refused as it is in
Octave (inputNotMatrix; trailing dimensions of 1 do not count), and every
output is a 2-D array (float64, or complex128 where the module's output is
complex). Inputs may be float64 in any memory order, or of
any dtype that converts to float64 (complex128) without loss: bool, integers
of up to 32 bits, float16, float32, complex64. Other dtypes (int64, uint64,
longdouble), str and objects reach the module as their own class, which it
refuses as a signal. A refusal raises
earstage.InputError (a ValueError) or earstage.InputTypeError (a TypeError)
with the identifier and message above as .identifier and .message; printed
text comes as an earstage.ConsoleMessage warning.
"""


def help_text(name):
    """The leading comment block of help/NAME.m without its comment marks;
    empty when the file is not there."""
    try:
        lines = (HELP_DIR / f"{name}.m").read_text().splitlines()
    except OSError:
        return ""
    block = []
    for line in lines:
        if not line.startswith("%"):
            break
        block.append(line[1:])
    return "\n".join(block) + "\n"


def docstring(name):
    return f"{entry(name)[1]}\n\n{help_text(name)}{FROM_PYTHON}"
