"""A corpus's inputs: the sound files that files, folders, patterns and
lists name, and the name of each one's result folder."""

import glob
import hashlib
import os
import re
import reprlib
import sys

from ._corpus_task import refuse
from .errors import FileError
from .sound import sound_extensions

__all__ = ["find_files", "output_name"]

_GLOB = re.compile(r"[*?[]")


def find_files(inputs, lists=(), extensions=None, exclude=None):
    """The sound files that `inputs` name, in order, each once.

    inputs      paths (a str or os.PathLike, or a list of them): a file is
                taken whatever its name; a folder gives every file below it
                whose extension is a sound format's (``extensions``), hidden
                files and folders left out; a pattern (``*``, ``?``,
                ``[...]``, ``**`` for any depth) gives what it matches
    lists       list files: one path a line (blank lines and lines starting
                with ``#`` skipped), relative paths from the list's folder;
                ``-`` reads standard input (relative to the current folder)
    extensions  the extensions a folder's scan takes (default
                ``earstage.sound.sound_extensions()``)
    exclude     a folder never taken from (the output): left out of every
                scan and every pattern's matches, and a problem when named

    Returns (paths, problems): absolute paths, and (input, FileError) for a
    pattern that matches no sound file, a folder without sound files, a
    path in `exclude` or a list that cannot be read.
    """
    inputs, lists = paths("inputs", inputs), paths("lists", lists)
    if isinstance(extensions, str):
        extensions = [extensions]
    try:
        exts = {e.lower().lstrip(".") for e in (extensions or sound_extensions())}
    except (TypeError, AttributeError):
        refuse("badOption", "'extensions' takes an extension or a list of them, not "
               f"{reprlib.repr(extensions)}")
    skip = os.path.realpath(exclude) if exclude is not None else None
    found, seen, problems = [], set(), []
    offered = [0]  # the files taken, or seen before, by the input at hand

    def excluded(path):
        return skip is not None and os.path.commonpath([skip, os.path.realpath(path)]) == skip

    def take(path):
        path = os.path.abspath(path)
        if excluded(path):
            return
        offered[0] += 1
        if path not in seen:
            seen.add(path)
            found.append(path)

    def scan(folder):
        for root, dirs, files in os.walk(folder):
            dirs[:] = sorted(d for d in dirs if not d.startswith(".")
                             and not excluded(os.path.join(root, d)))
            for f in sorted(files):
                if not f.startswith(".") and os.path.splitext(f)[1][1:].lower() in exts:
                    take(os.path.join(root, f))

    def one(item, base=None):
        given = os.fspath(item)
        path = given if base is None or os.path.isabs(given) else os.path.join(base, given)
        offered[0] = 0
        if "\0" in path:
            problems.append((given, FileError(given, "earstage_corpus:badFileName",
                                              f"{given!r} holds a NUL byte, which no file's "
                                              "name has")))
        elif excluded(path):
            problems.append((given, FileError(given, "earstage_corpus:inOutput",
                                              f"'{given}' is in the output folder "
                                              f"'{exclude}': its results are no inputs")))
        elif os.path.isdir(path):
            scan(path)
            if not offered[0]:
                problems.append((given, FileError(given, "earstage_corpus:noSoundFiles",
                                                  f"'{given}' holds no sound files "
                                                  f"({', '.join(sorted(exts))})")))
        elif _GLOB.search(path) and not os.path.exists(path):
            # What the pattern matches outside the output folder; a folder
            # it matches gives its sound files, if any.
            for m in sorted(glob.glob(path, recursive=True)):
                scan(m) if os.path.isdir(m) else take(m)
            if not offered[0]:
                problems.append((given, FileError(given, "earstage_corpus:noMatch",
                                                  f"no sound file matches '{given}'")))
        else:
            take(path)  # missing or unreadable: the engine says so, naming it

    for item in inputs:
        one(item)
    for listed in lists:
        name = os.fspath(listed)
        try:
            if name == "-":
                lines, base = sys.stdin.read().splitlines(), None
            else:
                with open(name, encoding="utf-8", errors="surrogateescape") as f:
                    lines, base = f.read().splitlines(), os.path.dirname(os.path.abspath(name))
        except OSError as e:
            problems.append((name, FileError(name, "earstage_corpus:unreadableList",
                                             f"cannot read the list '{name}': {e.strerror}")))
            continue
        if any("\0" in line for line in lines):
            problems.append((name, FileError(name, "earstage_corpus:unreadableList",
                                             f"the list '{name}' is no text of paths: it "
                                             "holds a NUL byte")))
            continue
        for line in lines:
            if line.strip() and not line.lstrip().startswith("#"):
                one(line.rstrip("\r\n"), base)
    return found, problems


def paths(name, value):
    """`value`, a path (str, bytes or os.PathLike) or a list of them, as a
    list of str (bytes as os.fsdecode gives them); anything else refused."""
    if isinstance(value, (str, bytes, os.PathLike)):
        value = [value]
    try:
        return [os.fsdecode(v) for v in value]
    except TypeError:
        refuse("badOption", f"'{name}' takes a path or a list of paths, not "
               f"{reprlib.repr(value)}")


def output_name(path):
    """The name of the result folder of the input at `path`: its base name
    in letters, digits, ``_``, ``.`` and ``-`` (not starting with ``.`` or
    ``-``), then 16 hex digits of the SHA-256 of its absolute path, so that
    the names of two inputs never meet, whatever the inputs are called."""
    path = os.path.abspath(os.fspath(path))
    stem = os.path.splitext(os.path.basename(path))[0]
    stem = re.sub(r"[^A-Za-z0-9_.-]", "_", stem)[:80]
    stem = re.sub(r"^[.-]", "_", stem) or "sound"
    digest = hashlib.sha256(os.fsencode(path)).hexdigest()[:16]
    return f"{stem}-{digest}"
