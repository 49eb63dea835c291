"""Every module's number of outputs, its call from Python, and its
documentation: the module's own help text (help/NAME.m, installed beside
this file), as Octave shows it for ``help NAME``."""

from pathlib import Path

# name: (number of outputs, the call from Python)
MODULES = {
    "phasorfilt": (2, "phasorfilt(num, den, x[, state]) -> (y, state)"),
    "levelchirp": (2, "levelchirp(x, fc, fs) -> (y, level)"),
    "ihcpool": (1, "ihcpool(x, fs) -> c"),
    "ihcpool_param": (1, "ihcpool_param(x, fs[, p]) -> c"),
    "adaptloop": (2, "adaptloop(x, a, s0) -> (y, s)"),
    "adaptloop_multi": (1, "adaptloop_multi(x, a) -> y"),
    "deadtime": (1, "deadtime(x, fs) -> y"),
    "logtrack": (2, "logtrack(x, fs) -> (y, v)"),
    "softsat": (1, "softsat(x) -> y"),
}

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

HELP_DIR = Path(__file__).resolve().parent / "help"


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
    return f"{MODULES[name][1]}\n\n{help_text(name)}{FROM_PYTHON}"
