"""A corpus of sound files through one chain: each file's taps written as a
result folder by the worker that runs it, resumable, on Dask or without::

    import earstage
    s = earstage.corpus(["talks/", "more/*.flac"], "chain.json", "features")
    print(s)                  # done, skipped, failed with reasons, hours, speed
    r = earstage.read_result(s.output("talks/a.wav"))

or from a shell, ``python3 -m earstage corpus talks/ --chain chain.json -o
features`` (``earstage corpus ...`` once installed).

The output folder holds ``corpus.json`` (the manifest: every input with its
size, modification time, content hash, the chain, the earstage version, its
output's name and shape, duration and time taken, or its error), one result
folder per input (the engine's format, with ``source.json``, the input's
entry, inside) and ``.partial/`` (results being made). A result folder is
made under ``.partial/`` and renamed into place once complete, so a name in
the folder is always a whole result. A rerun skips every input whose result
holds the same content hash, chain and version, resumes what was cut short
and redoes the rest. docs/corpus.md describes it all.
"""

import ast
import contextlib
import datetime
import errno
import fcntl
import glob
import hashlib
import json
import logging
import os
import re
import shutil
import signal
import socket
import sys
import threading
import time
import uuid

from ._call import ModuleError
from .chain import Chain, ChainError, check_options
from .result import ResultError, read_result
from .sound import read_sound, sound_extensions

__all__ = ["CorpusError", "FileError", "Summary", "corpus", "find_files", "output_name",
           "read_sound"]

MANIFEST = "corpus.json"
LOCK = "corpus.lock"
PARTIAL = ".partial"
SOURCE = "source.json"

# Engine refusals of a folder to resume after which the folder is made anew.
_START_AGAIN = ("earstage_chain:outputMismatch", "earstage_chain:notResult",
                "earstage_chain:outputDamaged")


class CorpusError(ModuleError, ValueError):
    """The corpus run as a whole was refused or could not go on: no inputs,
    an output folder that cannot be used or written, a bad option.
    ``identifier`` is ``earstage_corpus:NAME``; ``summary``, when set, is the
    run's :class:`Summary` so far."""

    summary = None


class FileError(Exception):
    """One input that failed: ``path``, ``identifier`` (the engine's, such as
    ``earstage_chain:truncatedFile``, or ``earstage_corpus:NAME``) and
    ``message`` (which names the file)."""

    def __init__(self, path, identifier, message):
        super().__init__(path, identifier, message)
        self.path, self.identifier, self.message = path, identifier, message

    def __str__(self):
        return f"{self.identifier}: {self.message}"


def _refuse(what, message):
    raise CorpusError("earstage_corpus:" + what, message)


def _now():
    return datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%dT%H:%M:%S.%fZ")


def _version():
    from ._version import __version__
    return __version__


def _cores():
    try:
        return len(os.sched_getaffinity(0))
    except AttributeError:
        return os.cpu_count() or 1


# --- inputs and output names ----------------------------------------------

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
    if isinstance(inputs, (str, os.PathLike)):
        inputs = [inputs]
    if isinstance(lists, (str, os.PathLike)):
        lists = [lists]
    exts = {e.lower().lstrip(".") for e in (extensions or sound_extensions())}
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
        if excluded(path):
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
        for line in lines:
            if line.strip() and not line.lstrip().startswith("#"):
                one(line.rstrip("\r\n"), base)
    return found, problems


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


# --- what the workers run --------------------------------------------------


def _file_sha256(path):
    h = hashlib.sha256()
    with open(path, "rb") as f:
        while True:
            piece = f.read(1 << 20)
            if not piece:
                return h.hexdigest()
            h.update(piece)


def _stat_key(st):
    return (st.st_size, st.st_mtime_ns, st.st_ctime_ns, st.st_ino, st.st_dev)


def _input_fields(path, st, sha):
    return {"input": path, "bytes": st.st_size,
            "mtime": datetime.datetime.fromtimestamp(st.st_mtime, datetime.timezone.utc)
            .strftime("%Y-%m-%dT%H:%M:%S.%fZ"),
            "mtime_ns": st.st_mtime_ns, "sha256": sha}


def _done_record(out, name, sha, job):
    """The entry of the complete result `name` when it was made from this
    content (sha), chain and version; else None."""
    folder = os.path.join(out, name)
    try:
        record = read_json(os.path.join(folder, SOURCE))
        if (not isinstance(record, dict) or record.get("output") != name
                or record.get("sha256") != sha or record.get("chain_sha256") != job["chain_sha256"]
                or record.get("earstage_version") != job["version"]
                or not _is_seconds(record.get("duration"))):
            return None
        result = read_result(folder)
        if not result.complete:
            return None
        for tap in result.taps:
            result.tap(tap)  # the file is there and holds its rows
    except (OSError, ValueError, ResultError, KeyError, TypeError, AttributeError):
        return None
    return record


def _is_seconds(value):
    return isinstance(value, (int, float)) and not isinstance(value, bool) and \
        0 <= value < float("inf")


def _failed(path, name, job, identifier, message, **fields):
    record = {"input": path, "output": name, "status": "failed", "identifier": identifier,
              "message": message, "chain_sha256": job["chain_sha256"],
              "earstage_version": job["version"], "finished": _now()}
    record.update(fields)
    return record


def _bad_name(path, name, job):
    """The failure of an input whose path is not UTF-8 (which a manifest
    cannot hold), or None."""
    try:
        path.encode("utf-8")
    except UnicodeEncodeError:
        return _failed(path, name, job, "earstage_corpus:badFileName",
                       f"{path!r} is not a UTF-8 name, which a result's manifest cannot hold: "
                       "rename the file")
    return None


def probe(path, name, job):
    """Hashes the input's content and looks for its result: a record with
    status ``"skipped"`` (the result is there, for this content, chain and
    version), ``"todo"`` (with ``sha256``), or ``"failed"`` (the file
    cannot be read: the run tells why, in the engine's words)."""
    try:
        st = os.stat(path)
        sha = _file_sha256(path)
    except OSError:
        return {"input": path, "output": name, "status": "todo", "sha256": None}
    record = _done_record(job["out"], name, sha, job)
    if record is not None:
        record.update(_input_fields(path, st, sha), status="skipped")
        return record
    return {"input": path, "output": name, "status": "todo", "sha256": sha}


def _no_constant(name):
    raise ValueError(f"{name} is not a JSON number")


def read_json(path):
    """The JSON document at `path`, as strict as the writer here: NaN and
    the infinities (which ``json.load`` takes) and nesting too deep to read
    raise ValueError, as other malformed text does."""
    with open(path, encoding="utf-8") as f:
        try:
            return json.load(f, parse_constant=_no_constant)
        except RecursionError:
            raise ValueError("nested too deeply") from None


def _write_json(path, value, durable):
    """`value` as JSON at `path`, atomically: a temporary name, then a rename."""
    temp = f"{path}.tmp-{os.getpid()}-{uuid.uuid4().hex[:8]}"
    try:
        with open(temp, "w", encoding="utf-8") as f:
            json.dump(value, f, indent=1, allow_nan=False)
            f.write("\n")
            f.flush()
            if durable:
                os.fsync(f.fileno())
        os.replace(temp, path)
    except BaseException:
        with contextlib.suppress(OSError):
            os.unlink(temp)
        raise
    if durable:
        _sync_folder(os.path.dirname(path))


def _sync_folder(folder):
    fd = os.open(folder, os.O_RDONLY | os.O_DIRECTORY)
    try:
        os.fsync(fd)
    finally:
        os.close(fd)


def _remove(path):
    shutil.rmtree(path, ignore_errors=True)
    with contextlib.suppress(OSError):
        os.unlink(path)


def _install(out, name, partial, durable):
    """Renames the complete result `partial` to out/name, replacing an old
    one (moved aside first, then removed)."""
    final = os.path.join(out, name)
    old = None
    if os.path.lexists(final):
        old = os.path.join(out, PARTIAL, f"{name}.old-{uuid.uuid4().hex[:8]}")
        os.rename(final, old)
    os.rename(partial, final)
    if durable:
        _sync_folder(out)
    if old is not None:
        _remove(old)


def run_file(path, name, job, sha=None):
    """Runs the chain over one input into out/name and returns its record
    (status ``"done"``, ``"skipped"`` or ``"failed"``): what the workers
    run. `sha` is the content hash its probe found (the key of its task);
    the content is hashed again here, and the file must not change while it
    is run. A result found in place for the content the probe found was
    made by this run (an earlier try of the task): ``"done"``."""
    out, started = job["out"], time.monotonic()
    found = sha
    try:
        before = os.stat(path)
        sha = _file_sha256(path)
    except OSError:
        before = None  # the engine refuses it below, in its own words
    if before is not None:
        record = _done_record(out, name, sha, job)
        if record is not None:
            # Made since the probe found it missing: by an earlier try of
            # this task, whose worker died after the result was in place.
            made_now = found == sha
            record.update(_input_fields(path, before, sha),
                          status="done" if made_now else "skipped")
            return record
    key = hashlib.sha256(f"{sha}\n{job['chain_sha256']}\n{job['version']}".encode()).hexdigest()
    partial = os.path.join(out, PARTIAL, f"{name}.{key[:16]}")
    chain = Chain(job["chain"])
    options = dict(block=job.get("block"), threads=job.get("threads"), durable=job["durable"],
                   progress=False)
    try:
        os.makedirs(os.path.join(out, PARTIAL), exist_ok=True)
        try:
            result = chain.run(path, out=partial, resume=os.path.isdir(partial), **options)
        except ChainError as e:
            if e.identifier not in _START_AGAIN:
                raise
            _remove(partial)
            result = chain.run(path, out=partial, **options)
        after = os.stat(path)
        if before is None or _stat_key(after) != _stat_key(before):
            _remove(partial)
            return _failed(path, name, job, "earstage_corpus:inputChanged",
                           f"'{path}' changed while it was run: run the corpus again",
                           seconds=time.monotonic() - started)
        info, manifest = result.run_info, result.manifest
        record = _input_fields(path, before, sha)
        record.update(
            output=name, status="done", chain_sha256=job["chain_sha256"],
            earstage_version=job["version"], format=manifest["input"]["format"],
            channels=manifest["input"]["channels"], fs=manifest["fs"],
            frames=manifest["samples_total"], duration=manifest["samples_total"] / manifest["fs"],
            taps={t["name"]: [t["rows"], t["channels"]] for t in manifest["taps"]},
            seconds=time.monotonic() - started, threads=info["threads"],
            worker=f"{socket.gethostname()}:{os.getpid()}", finished=_now())
        _write_json(os.path.join(partial, SOURCE), record, job["durable"])
        _install(out, name, partial, job["durable"])
        return record
    except ChainError as e:
        if e.identifier == "earstage_chain:outputFailed":
            _remove(partial)  # what a full disk left is of no use
        return _failed(path, name, job, e.identifier, e.message,
                       seconds=time.monotonic() - started,
                       **(_input_fields(path, before, sha) if before is not None else {}))
    except OSError as e:
        _remove(partial)
        where = e.filename if e.filename else out
        return _failed(path, name, job, "earstage_corpus:outputFailed",
                       f"cannot write the result of '{path}' to '{where}': {e.strerror}",
                       seconds=time.monotonic() - started)


# --- the corpus folder ------------------------------------------------------


class _Folder:
    """The output folder of a corpus, held (flock) while a run writes it."""

    def __init__(self, out, chain, durable):
        self.out, self.chain, self.durable = out, chain, durable
        self.lock = None
        self.entries = {}
        self.order = []
        self.created = _now()
        self.written = 0.0
        self.write_seconds = 0.0

    def open(self):
        out = self.out
        if os.path.isdir(out):
            names = set(os.listdir(out))
            if "manifest.json" in names and MANIFEST not in names:
                _refuse("outputExists", f"'{out}' is the result folder of one sound, "
                        "not a corpus's: give an empty folder or a corpus's folder")
            if names and not names & {MANIFEST, LOCK}:
                _refuse("outputExists", f"'{out}' holds other files: give an empty folder "
                        "or a corpus's folder")
        elif os.path.lexists(out):
            _refuse("outputFailed", f"cannot write '{out}': it is not a folder")
        try:
            os.makedirs(os.path.join(out, PARTIAL), exist_ok=True)
            fd = os.open(os.path.join(out, LOCK), os.O_RDWR | os.O_CREAT, 0o644)
        except OSError as e:
            _refuse("outputFailed", f"cannot write '{e.filename or out}': {e.strerror}")
        try:
            fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
        except OSError as e:
            os.close(fd)
            if e.errno in (errno.EWOULDBLOCK, errno.EAGAIN):
                _refuse("outputBusy", f"'{out}' is being written by another corpus run")
            _refuse("outputFailed", f"cannot lock '{out}': {e.strerror}")
        self.lock = fd
        try:
            self._load()
            # What a run cut short left besides the results to resume.
            for leftover in os.listdir(os.path.join(out, PARTIAL)):
                if ".old-" in leftover:
                    _remove(os.path.join(out, PARTIAL, leftover))
            for leftover in os.listdir(out):
                if ".tmp-" in leftover:
                    _remove(os.path.join(out, leftover))
            self.write()
        except BaseException:
            self.close()
            raise
        return self

    def _load(self):
        """The entries of the folder's manifest, when it has one: any other
        shape than the one write() makes is damage, named with its field."""
        path = os.path.join(self.out, MANIFEST)
        if not os.path.lexists(path):
            return

        def damaged(why):
            _refuse("outputDamaged", f"'{path}' {why}; move it away and run again to rebuild "
                    "it from the results")

        try:
            old = read_json(path)
        except OSError as e:
            damaged(f"cannot be read ({e.strerror})")
        except ValueError as e:
            damaged(f"is not JSON ({e})")
        if not isinstance(old, dict) or old.get("format") != "earstage-corpus":
            damaged("is not the manifest of an earstage corpus")
        created, files = old.get("created", self.created), old.get("files", [])
        if not isinstance(created, str):
            damaged("has a 'created' that is not a time")
        if not isinstance(files, list):
            damaged("has a 'files' that is not a list")
        for k, entry in enumerate(files):
            where = f"has a files[{k}]"
            if not isinstance(entry, dict):
                damaged(f"{where} that is not an object")
            for field in ("input", "output"):
                if not isinstance(entry.get(field), str):
                    damaged(f"{where} whose '{field}' is not a string")
            if entry.get("status") not in ("done", "failed"):
                damaged(f"{where} whose 'status' is not \"done\" or \"failed\"")
            if entry["output"] in self.entries:
                damaged(f"{where} whose output '{entry['output']}' an earlier entry has")
            self.entries[entry["output"]] = entry
            self.order.append(entry["output"])
        self.created = created

    def __enter__(self):
        return self.open()

    def __exit__(self, *exc):
        self.close()

    def close(self):
        if self.lock is not None:
            os.close(self.lock)
            self.lock = None

    def record(self, record):
        name = record["output"]
        if name not in self.entries:
            self.order.append(name)
        entry = dict(record)
        if entry["status"] == "skipped":
            entry["status"] = "done"
        self.entries[name] = entry
        # Rewritten at most every few seconds (and ten times as long as a
        # write takes), and at the end.
        if time.monotonic() - self.written > max(2.0, 10 * self.write_seconds):
            self.write()

    def write(self):
        started = time.monotonic()
        manifest = {"format": "earstage-corpus", "format_version": 1,
                    "earstage_version": _version(), "chain": json.loads(self.chain.canonical),
                    "chain_sha256": hashlib.sha256(self.chain.canonical.encode()).hexdigest(),
                    "created": self.created, "updated": _now(),
                    "files": [self.entries[n] for n in self.order]}
        try:
            _write_json(os.path.join(self.out, MANIFEST), manifest, self.durable)
        except OSError as e:
            _refuse("outputFailed", f"cannot write '{os.path.join(self.out, MANIFEST)}': "
                    f"{e.strerror}")
        self.written = time.monotonic()
        self.write_seconds = self.written - started

    def clear_partial(self):
        partial = os.path.join(self.out, PARTIAL)
        for leftover in os.listdir(partial):
            _remove(os.path.join(partial, leftover))


# --- the summary ------------------------------------------------------------


def _hours(seconds):
    return f"{seconds / 3600:.3g} h" if seconds >= 360 else f"{seconds:.3g} s"


class Summary:
    """What a corpus run did.

    Attributes
    ----------
    out : str
        The output folder.
    records : list of dict
        Every input's entry in the manifest, in the inputs' order, with
        ``status`` ``"done"``, ``"skipped"`` or ``"failed"`` (with
        ``identifier`` and ``message``).
    failed : list of FileError
        Every input that failed, and every input given that named nothing.
    done, skipped : int
        Inputs run, and inputs whose result was there already.
    sound_seconds : float
        Sound run (the inputs done), in seconds; ``sound_hours`` in hours.
    seconds : float
        The run's wall time.
    real_time : float or None
        sound_seconds / seconds.
    interrupted : bool
        True when Ctrl-C ended the run before every input was seen to.
    """

    def __init__(self, out):
        self.out = out
        self.records = []
        self.failed = []
        self.done = self.skipped = 0
        self.sound_seconds = 0.0
        self.seconds = 0.0
        self.interrupted = False
        self.where = ""

    @property
    def sound_hours(self):
        return self.sound_seconds / 3600

    @property
    def real_time(self):
        return self.sound_seconds / self.seconds if self.seconds > 0 and self.done else None

    @property
    def ok(self):
        return not self.failed and not self.interrupted

    def output(self, path):
        """The result folder of the input at `path`."""
        return os.path.join(self.out, output_name(path))

    def add(self, record):
        self.records.append(record)
        status = record["status"]
        if status == "done":
            self.done += 1
            self.sound_seconds += record.get("duration", 0.0)
        elif status == "skipped":
            self.skipped += 1
        else:
            self.failed.append(FileError(record["input"], record["identifier"],
                                         record["message"]))

    def __str__(self):
        lines = [f"earstage corpus into '{self.out}'{self.where}: {self.done} done, "
                 f"{self.skipped} skipped, {len(self.failed)} failed"
                 + (" (interrupted: run again to finish)" if self.interrupted else "")]
        if self.done:
            rt = self.real_time
            lines.append(f"  {_hours(self.sound_seconds)} of sound in {self.seconds:.1f} s"
                         + (f", {rt:.1f}x real time" if rt else ""))
        if self.failed:
            lines.append("failed:")
            lines.extend(f"  {e.path}: {e}" for e in self.failed)
        return "\n".join(lines)

    def __repr__(self):
        return (f"<earstage corpus summary: {self.done} done, {self.skipped} skipped, "
                f"{len(self.failed)} failed>")


# --- progress -----------------------------------------------------------------


class _Progress:
    def __init__(self, progress, total):
        self.callback = progress if callable(progress) else None
        self.bar = None
        if progress is None or progress is True:
            try:
                from tqdm import tqdm
                self.bar = tqdm(total=total, unit="file", desc="earstage corpus",
                                dynamic_ncols=True)
            except ImportError:
                self.bar = _Line(total)

    def __call__(self, record, summary):
        if self.callback is not None:
            self.callback(record, summary)
        if self.bar is not None:
            self.bar.set_postfix_str(f"{summary.done} done, {summary.skipped} skipped, "
                                     f"{len(summary.failed)} failed, "
                                     f"{_hours(summary.sound_seconds)} of sound", refresh=False)
            self.bar.update(1)

    def close(self):
        if self.bar is not None:
            self.bar.close()


class _Line:
    """A line on stderr, for want of tqdm."""

    def __init__(self, total):
        self.total, self.n, self.text = total, 0, ""

    def set_postfix_str(self, text, refresh=False):
        self.text = text

    def update(self, n):
        self.n += n
        sys.stderr.write(f"\rearstage corpus: {self.n}/{self.total} files, {self.text}")
        sys.stderr.flush()

    def close(self):
        sys.stderr.write("\n")


# --- where it runs -------------------------------------------------------------


def _task_failed(path, name, job, e):
    return _failed(path, name, job, "earstage_corpus:taskFailed",
                   f"'{path}': {type(e).__name__}: {e}")


def _run_inline(todo, job, report):
    for path, name in todo:
        try:
            record = probe(path, name, job)
            if record["status"] != "skipped":
                record = run_file(path, name, job, record["sha256"])
        except Exception as e:  # noqa: BLE001 (an error of this file, not of the run)
            record = _task_failed(path, name, job, e)
        report(record)


def _key(prefix, *parts):
    return f"earstage-{prefix}-" + hashlib.sha256("\n".join(map(str, parts)).encode()).hexdigest()[:32]


def _run_dask(client, todo, job, report, window):
    """Each input's probe, then its run (keyed by its content, the chain and
    the version), at most `window` tasks in flight at once."""
    import distributed

    pending = {}
    queue = iter(todo)
    flowing = distributed.as_completed()

    def feed():
        while len(pending) < window:
            item = next(queue, None)
            if item is None:
                return
            future = client.submit(probe, *item, job, pure=False,
                                   key=_key("probe", *item, uuid.uuid4().hex))
            pending[future] = ("probe", item)
            flowing.add(future)

    feed()
    try:
        for future in flowing:
            kind, (path, name) = pending.pop(future)
            try:
                record = future.result()
            except distributed.KilledWorker:
                record = _failed(path, name, job, "earstage_corpus:workerDied",
                                 f"the workers running '{path}' died each time it was tried")
            except Exception as e:  # noqa: BLE001 (an error of the task, not of the run)
                record = _task_failed(path, name, job, e)
            future.release()
            if kind == "probe" and record["status"] == "todo":
                # The content, chain and version, and where it goes: two
                # runs into two folders on one cluster are two tasks.
                key = _key("run", record["sha256"], job["chain_sha256"], job["version"],
                           job["out"], name)
                run = client.submit(run_file, path, name, job, record["sha256"], key=key,
                                    priority=1)
                pending[run] = ("run", (path, name))
                flowing.add(run)
            else:
                report(record)
            feed()
    finally:
        if pending:
            client.cancel(list(pending))


def _largest_first(todo):
    """The inputs in the order to hand them out: the largest first, so that
    the last ones to end are short."""
    def size(item):
        try:
            return os.stat(item[0]).st_size
        except OSError:
            return 0
    return sorted(todo, key=size, reverse=True)


def _cluster_threads(client):
    """Engine threads per task so that the tasks on each host use its cores
    at most once: the fewest cores per task over the hosts."""
    workers = client.scheduler_info()["workers"]
    cores = client.run(_cores)
    per_host = {}
    for address, w in workers.items():
        host = w.get("host", address)
        tasks, host_cores = per_host.get(host, (0, 0))
        per_host[host] = (tasks + w.get("nthreads", 1), max(host_cores, cores.get(address, 1)))
    return max(1, min((c // max(t, 1) for t, c in per_host.values()), default=1))


def _positive(name, value):
    if value is None:
        return None
    if isinstance(value, bool) or not isinstance(value, int) or value < 1:
        _refuse("badOption", f"'{name}' takes a whole number from 1, not {value!r}")
    return value


def corpus(inputs, chain, out, *, lists=(), extensions=None, dask=True, workers=None,
           threads_per_worker=None, threads=None, block=None, durable=True, progress=None):
    """Runs `chain` over every sound file that `inputs` name, one result
    folder per file in `out`, and returns a :class:`Summary`.

    inputs       files, folders and patterns (see :func:`find_files`)
    chain        an ``earstage.Chain``, or what it takes: the description as
                 a dict, its JSON text or a file holding it
    out          the output folder: absent, empty, or a corpus's folder to
                 continue or bring up to date
    lists        list files of inputs, one a line (see :func:`find_files`)
    extensions   the extensions a folder's scan takes
    dask         True: a ``dask.distributed.LocalCluster`` on this machine
                 (``workers`` processes of ``threads_per_worker`` threads;
                 default one single-threaded worker per core, at most one
                 per file); a scheduler's address (``"tcp://host:8786"``) or
                 a ``distributed.Client``: that cluster; False: no Dask, one
                 file after another in this process
    threads      the engine's threads for each file (default: the cores
                 shared out among the tasks that run at once, at least 1;
                 a local cluster's workers have it as EARSTAGE_THREADS)
    block        the engine's samples per block
    durable      False: do not flush results to the disk as they are written
    progress     None or True: a tqdm bar (a line on stderr without tqdm);
                 False: none; a callable: called as progress(record,
                 summary) after each input

    Every input is hashed and skipped when its result holds that content,
    chain and earstage version; any other is run (resuming what a run cut
    short) and its result replaced. A file that fails is named in
    ``summary.failed`` with the reason, and the others go on. Ctrl-C ends the
    run with KeyboardInterrupt after the manifest is written; what was done
    is kept. Raises CorpusError (and ChainError for a refused chain) before
    anything is run.
    """
    started = time.monotonic()
    chain = chain if isinstance(chain, Chain) else Chain(chain)
    workers = _positive("workers", workers)
    threads_per_worker = _positive("threads_per_worker", threads_per_worker)
    threads = _positive("threads", threads)
    block = _positive("block", block)
    try:
        check_options(block=block, threads=threads)
    except ChainError as e:
        _refuse("badOption", e.message)
    if out is None or not os.fspath(out):
        _refuse("badOption", "give the output folder")
    out = os.path.abspath(os.fspath(out))
    paths, problems = find_files(inputs, lists, extensions, exclude=out)
    if not paths and not problems:
        _refuse("noInputs", "no inputs were given")
    names = {}
    for path in paths:
        name = output_name(path)
        if name in names:  # two absolute paths with the same 64 bits of hash
            _refuse("nameClash", f"'{path}' and '{names[name]}' would share the output '{name}'")
        names[name] = path
    every = [(path, output_name(path)) for path in paths]
    job = {"out": out, "chain": chain.canonical, "version": _version(),
           "chain_sha256": hashlib.sha256(chain.canonical.encode()).hexdigest(),
           "threads": threads, "block": block, "durable": bool(durable)}
    # A name that a manifest cannot hold fails here, wherever the rest runs.
    named = [(path, name, _bad_name(path, name, job)) for path, name in every]
    todo = [(path, name) for path, name, refused in named if refused is None]
    on_dask = dask is not False and bool(todo)
    if on_dask and dask is True:
        _refuse_unguarded_script()

    summary = Summary(out)
    summary.failed.extend(error for _, error in problems)
    with contextlib.ExitStack() as stack:
        client = _remote_client(stack, dask) if on_dask else None
        folder = stack.enter_context(_Folder(out, chain, bool(durable)))
        shown = stack.enter_context(contextlib.closing(_Progress(progress, len(every))))

        def report(record):
            summary.add(record)
            folder.record(record)
            shown(record, summary)

        try:
            for _, _, refused in named:
                if refused is not None:
                    report(refused)
            if not on_dask:
                job["threads"] = threads or _cores()
                summary.where = ", in this process"
                _run_inline(todo, job, report)
            else:
                if client is None:
                    client = _local_client(stack, workers, threads_per_worker, threads,
                                           len(todo))
                job["threads"] = threads or _cluster_threads(client)
                running = client.scheduler_info()["workers"].values()
                total = sum(w.get("nthreads", 1) for w in running)
                summary.where = f", on {len(running)} Dask workers"
                # Enough in flight that no worker waits, few enough that the
                # client and the scheduler hold little.
                _run_dask(client, _largest_first(todo), job, report, 2 * total + 8)
            # In the inputs' order, whatever the order they ended in.
            place = {name: k for k, (_, name) in enumerate(every)}
            summary.records.sort(key=lambda r: place[r["output"]])
            first = len(problems)
            summary.failed[first:] = sorted(summary.failed[first:],
                                            key=lambda e: place[output_name(e.path)])
        except KeyboardInterrupt:
            summary.interrupted = True
            raise
        finally:
            summary.seconds = time.monotonic() - started
            try:
                if not summary.interrupted and len(summary.records) == len(every):
                    folder.clear_partial()
                folder.write()
            except CorpusError as e:
                e.summary = summary
                raise
    return summary


# A scheduler that does not answer in this time is refused.
_CONNECT_SECONDS = 5


def _distributed():
    try:
        import distributed
    except ImportError:
        _refuse("noDask", "Dask's distributed is not installed (Debian: python3-distributed): "
                "install it, or run without Dask (--no-dask, dask=False)")
    return distributed


def _remote_client(stack, dask):
    """The client of the cluster that `dask` names, or None for a local
    cluster of the run's own (made once the output folder is held)."""
    distributed = _distributed()
    if dask is True:
        return None
    if isinstance(dask, distributed.Client):
        return dask
    if not isinstance(dask, str):
        _refuse("badOption", "dask is True (a local cluster), a scheduler's address, a "
                f"distributed.Client, or False (no Dask), not {dask!r}")
    try:
        with _quiet_logs():
            return stack.enter_context(distributed.Client(dask, timeout=_CONNECT_SECONDS))
    except (OSError, TimeoutError, ValueError, TypeError) as e:
        reason = str(e).splitlines()[0] if str(e) else type(e).__name__
        _refuse("noScheduler", f"cannot reach the Dask scheduler at '{dask}': {reason}")


@contextlib.contextmanager
def _quiet_logs():
    """Dask's own logs of a failed connection left out: the refusal says it."""
    logger = logging.getLogger("distributed")
    level = logger.level
    logger.setLevel(logging.CRITICAL)
    try:
        yield
    finally:
        logger.setLevel(level)


def _local_client(stack, workers, threads_per_worker, threads, files):
    """The client of a local cluster made for the run, its workers'
    EARSTAGE_THREADS the cores shared out among its tasks, so that whatever
    earstage runs in them keeps to its share."""
    distributed = _distributed()
    tpw = threads_per_worker or 1
    n = workers or max(1, min(_cores() // tpw, files))
    share = threads or max(1, _cores() // (n * tpw))
    with _sigint_ignored():
        cluster = stack.enter_context(distributed.LocalCluster(
            n_workers=n, threads_per_worker=tpw, processes=True,
            # Its HTTP server on a free port of loopback.
            host="127.0.0.1", dashboard_address="127.0.0.1:0",
            env={"EARSTAGE_THREADS": str(share)},
            silence_logs=logging.ERROR))
    return stack.enter_context(distributed.Client(cluster, timeout=60))


def _refuse_unguarded_script():
    """Refuses a call made at the top level of a script outside ``if
    __name__ == "__main__":``: each worker process of a local cluster
    imports the main script again, and would run the corpus again."""
    main = sys.modules.get("__main__")
    path = getattr(main, "__file__", None)
    if path is None or hasattr(sys, "ps1") or sys.flags.interactive:
        return
    frame = sys._getframe(1)
    while frame is not None and not (frame.f_globals is vars(main)
                                     and frame.f_code.co_name == "<module>"):
        frame = frame.f_back
    if frame is None:
        return  # called later than the script's own run (a thread, a callback)
    try:
        with open(path, "rb") as f:
            tree = ast.parse(f.read())
    except (OSError, SyntaxError, ValueError):
        return
    line = frame.f_lineno
    for node in tree.body:
        if isinstance(node, ast.If) and _is_main_test(node.test) and \
                node.lineno <= line <= node.end_lineno:
            return
    _refuse("noMainGuard", f"'{path}' runs earstage.corpus at its top level, and each worker "
            "process of the local Dask cluster imports it again: put the call under "
            "'if __name__ == \"__main__\":' (or pass dask=False)")


def _is_main_test(test):
    """`test` is ``__name__ == "__main__"`` (either way round)."""
    if not (isinstance(test, ast.Compare) and len(test.ops) == 1
            and isinstance(test.ops[0], ast.Eq)):
        return False
    sides = [test.left, test.comparators[0]]
    return any(isinstance(a, ast.Name) and a.id == "__name__" for a in sides) and \
        any(isinstance(a, ast.Constant) and a.value == "__main__" for a in sides)


@contextlib.contextmanager
def _sigint_ignored():
    """SIGINT ignored while the local cluster's worker processes start, so
    that they inherit it: Ctrl-C at a terminal reaches every process of the
    group, and the client alone answers it, closing the cluster."""
    if threading.current_thread() is not threading.main_thread():
        yield
        return
    old = signal.signal(signal.SIGINT, signal.SIG_IGN)
    try:
        yield
    finally:
        signal.signal(signal.SIGINT, old)
