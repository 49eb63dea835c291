"""Every module's inputs and outputs, and its documentation: the module's
line in the module table (modules.txt) and its own help text (help/NAME.m),
both installed beside this file; the help text is what Octave shows for
``help NAME``, and its Refusals section, written from the one list of
refusals, is where the functions' Raises sections come from."""

import textwrap
from pathlib import Path

HERE = Path(__file__).resolve().parent
HELP_DIR = HERE / "help"


def _names(field):
    """The names in a field of the table: inputs NAME:TYPE or [NAME:TYPE],
    outputs NAME, comma-separated; each as (name, optional)."""
    names = []
    for item in field.split(",") if field != "-" else []:
        optional = item.startswith("[") and item.endswith("]")
        names.append((item.strip("[]").split(":")[0], optional))
    return names


def read_table(path=HERE / "modules.txt"):
    """name: (inputs, outputs) for every module in the table, each a list of
    (name, optional); empty when the table is not there."""
    try:
        lines = Path(path).read_text().splitlines()
    except OSError:
        return {}
    table = {}
    for line in lines:
        fields = line.split()
        if len(fields) == 5 and line[:1].isalpha():
            name, _kind, _hosts, inputs, outputs = fields
            table[name] = (_names(inputs), _names(outputs))
    return table


MODULES = read_table()


def inputs(name):
    """The module's inputs as (name, optional); none for a module missing from
    the table (a build whose table and extension disagree)."""
    return MODULES.get(name, ([], []))[0]


def outputs(name):
    """The module's outputs as (name, False); one, "y", for a module missing
    from the table."""
    return MODULES.get(name, ([], [("y", False)]))[1]


def call(name):
    """The call as the Octave form writes it, such as
    ``phasorfilt(num, den, x[, state]) -> (y, state)``."""
    if name not in MODULES:
        return f"{name}(...)"
    args = ""
    for k, (arg, optional) in enumerate(inputs(name)):
        sep = ", " if k else ""
        args += f"[{sep}{arg}]" if optional else f"{sep}{arg}"
    outs = [out for out, _ in outputs(name)]
    result = outs[0] if len(outs) == 1 else f"({', '.join(outs)})"
    return f"{name}({args}) -> {result}"


OCTAVE_FORM = """
The Octave form: the inputs are positional, as in Octave (the number given
counts for the optional ones), and a module with two outputs returns a
tuple. Arrays are shaped as in Octave: rows are samples, columns channels, a
1-D array is one column, an array of more than two dimensions is refused as
it is in Octave (inputNotMatrix; trailing dimensions of 1 do not count), and
every output is a 2-D array (float64, or complex128 where the module's output
is complex). Inputs may be float64 in any memory order, or of any dtype that
converts to float64 (complex128) without loss: bool, integers of up to 32
bits, float16, float32, complex64. Other dtypes (int64, uint64, longdouble),
str and objects reach the module as their own class, which it refuses as a
signal. A refusal raises earstage.InputError (a ValueError) or
earstage.InputTypeError (a TypeError) with the identifier and message above
as .identifier and .message; printed text comes as an earstage.ConsoleMessage
warning.
"""

UNDECLARED = """
From Python: the parameters are the inputs above, by position or by name (an
optional one defaults to None, which leaves it out); inputs and outputs are
shaped as in Octave, as in the module's Octave form (earstage.octave).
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


def octave_docstring(name):
    return f"{call(name)}\n\n{help_text(name)}{OCTAVE_FORM}"


def undeclared_docstring(name):
    return f"{call(name)}\n\n{help_text(name)}{UNDECLARED}"


# The identifiers whose refusal is about the kind of value given (raised as
# InputTypeError); every other refusal is an InputError.
TYPE_ERRORS = ("inputNotDouble", "inputSparse", "inputNotNumeric")


def refusals(name):
    """[(identifier, message, when)] of the help file's Refusals section, in
    its order; the message without its quotes, `when` without its
    parentheses."""
    lines = help_text(name).splitlines()
    start = next((k for k, line in enumerate(lines) if line.lstrip().startswith("Refusals")),
                 None)
    if start is None:
        return []
    found = []
    for line in lines[start + 2:]:
        text = line.strip()
        if not text:
            break
        # An identifier is indented less than the lines that describe it.
        if len(line) - len(line.lstrip()) < 8:
            found.append([text, "", ""])
        elif found:
            # The message comes first, in quotes, then the circumstances in
            # parentheses; each may run over several lines.
            entry = found[-1]
            field = 2 if entry[2] or (text.startswith("(") and entry[1].endswith('"')) else 1
            entry[field] = f"{entry[field]} {text}".strip()
    return [(ident, message.strip('"'), when[1:-1] if when.startswith("(") else when)
            for ident, message, when in found]


def raises_section(name):
    """The numpydoc Raises section of a declared function: every refusal of
    its module but the count of inputs (which the signature settles before
    the module is called), by the error it raises."""
    groups = {"InputTypeError": ["    A refused class of argument (K in a message is the argument's "
                                 "position,\n    from 1):"],
              "InputError": ["    A refused shape, size or value:"]}
    for ident, message, when in refusals(name):
        what = ident.rsplit(":", 1)[-1]
        if what == "notEnoughInputs":
            continue
        kind = "InputTypeError" if what in TYPE_ERRORS else "InputError"
        text = f'``{ident}``: "{message}"' + (f" ({when})" if when else "")
        groups[kind].append(textwrap.fill(text, 72, initial_indent="    ",
                                          subsequent_indent="    "))
    lines = ["Raises", "------"]
    for kind, entries in groups.items():
        if len(entries) > 1:
            lines.append(kind)
            lines.append("\n\n".join(entries))
    lines += ["MemoryError",
              "    ``bufferhost:outOfMemory``: the outputs cannot be allocated."]
    return "\n".join(lines) + "\n"


# The sections that follow Raises in a numpydoc docstring.
_AFTER_RAISES = ("Warns", "Warnings", "See Also", "Notes", "References", "Examples")


def with_refusals(name, doc):
    """`doc` (a numpydoc docstring, dedented) with the module's Raises section
    in its place: before the first section that follows it, or at the end."""
    lines = doc.splitlines()
    for k in range(len(lines) - 1):
        if lines[k] in _AFTER_RAISES and set(lines[k + 1]) == {"-"}:
            return "\n".join(lines[:k] + raises_section(name).splitlines() + [""] + lines[k:])
    return doc.rstrip("\n") + "\n\n" + raises_section(name)
