"""What a corpus's workers run for one input: the probe (its content hash,
and whether its result is there already) and the run of the chain into its
result folder, made under ``.partial/`` and renamed into place once whole;
and the atomic writing that the folder's files share."""

import contextlib
import datetime
import hashlib
import json
import os
import shutil
import socket
import stat
import time
import uuid

from . import _engine
from .chain import Chain
from .errors import ChainError, CorpusError

__all__ = ["probe", "run_file"]

MANIFEST = "corpus.json"
LOCK = "corpus.lock"
PARTIAL = ".partial"
SOURCE = "source.json"

# Engine refusals of a folder to resume after which the folder is made anew.
_START_AGAIN = ("earstage_chain:outputMismatch", "earstage_chain:notResult",
                "earstage_chain:outputDamaged")


def refuse(what, message):
    raise CorpusError("earstage_corpus:" + what, message)


def now():
    return datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%dT%H:%M:%S.%fZ")


def cores():
    try:
        return len(os.sched_getaffinity(0))
    except AttributeError:
        return os.cpu_count() or 1


def _file_sha256(path):
    h = hashlib.sha256()
    with open(path, "rb") as f:
        while True:
            piece = f.read(1 << 20)
            if not piece:
                return h.hexdigest()
            h.update(piece)


def _hashed(path):
    """(os.stat, SHA-256 of the bytes) of the regular file at `path`; (None,
    None) for one that cannot be read or is no regular file (a FIFO or a
    device, whose reading would wait or never end)."""
    try:
        st = os.stat(path)
        if not stat.S_ISREG(st.st_mode):
            return None, None
        return st, _file_sha256(path)
    except OSError:
        return None, None


def _stat_key(st):
    return (st.st_size, st.st_mtime_ns, st.st_ctime_ns, st.st_ino, st.st_dev)


def _input_fields(path, st, sha):
    return {"input": path, "bytes": st.st_size,
            "mtime": datetime.datetime.fromtimestamp(st.st_mtime, datetime.timezone.utc)
            .strftime("%Y-%m-%dT%H:%M:%S.%fZ"),
            "mtime_ns": st.st_mtime_ns, "sha256": sha}


def _done_record(out, name, sha, job):
    """The entry of the complete result `name` when it was made from this
    content (sha), chain and version; else None. The engine reads its
    source.json and manifest.json and checks them, their agreement and the
    tap files."""
    text, _, _ = _engine.read_corpus(os.fsencode(os.path.join(out, name)), True)
    if text is None:
        return None
    record = json.loads(text)
    if (record["sha256"] != sha or record["chain_sha256"] != job["chain_sha256"]
            or record["earstage_version"] != job["version"]):
        return None
    return record


def failed(path, name, job, identifier, message, **fields):
    record = {"input": path, "output": name, "status": "failed", "identifier": identifier,
              "message": message, "chain_sha256": job["chain_sha256"],
              "earstage_version": job["version"], "finished": now()}
    record.update(fields)
    return record


def bad_name(path, name, job):
    """The failure of an input whose path is not UTF-8 (which a manifest
    cannot hold), or None."""
    try:
        path.encode("utf-8")
    except UnicodeEncodeError:
        return failed(path, name, job, "earstage_corpus:badFileName",
                      f"{path!r} is not a UTF-8 name, which a result's manifest cannot hold: "
                      "rename the file")
    return None


def probe(path, name, job):
    """Hashes the input's content and looks for its result: a record with
    status ``"skipped"`` (the result is there, for this content, chain and
    version), ``"todo"`` (with ``sha256``), or ``"failed"`` (the file
    cannot be read: the run tells why, in the engine's words)."""
    st, sha = _hashed(path)
    if st is None:
        return {"input": path, "output": name, "status": "todo", "sha256": None}
    record = _done_record(job["out"], name, sha, job)
    if record is not None:
        record.update(_input_fields(path, st, sha), status="skipped")
        return record
    return {"input": path, "output": name, "status": "todo", "sha256": sha}


def _text(value):
    """`value` with every text as JSON holds it: a file's name that is not
    UTF-8 (os.fsdecode's surrogates; a badFileName's input, a message that
    names such a folder) with those bytes as \\xNN, which the engine's reader
    takes back (a lone surrogate it refuses)."""
    if isinstance(value, str):
        try:
            return value.encode("utf-8", "surrogateescape").decode("utf-8", "backslashreplace")
        except UnicodeEncodeError:
            return value.encode("utf-8", "backslashreplace").decode("utf-8")
    if isinstance(value, dict):
        return {_text(k): _text(v) for k, v in value.items()}
    if isinstance(value, (list, tuple)):
        return [_text(v) for v in value]
    return value


def write_json(path, value, durable):
    """`value` as JSON at `path`, atomically: a temporary name, then a rename."""
    temp = f"{path}.tmp-{os.getpid()}-{uuid.uuid4().hex[:8]}"
    try:
        with open(temp, "w", encoding="utf-8") as f:
            json.dump(_text(value), f, indent=1, allow_nan=False)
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


def remove(path):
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
        remove(old)


def run_file(path, name, job, sha=None):
    """Runs the chain over one input into out/name and returns its record
    (status ``"done"``, ``"skipped"`` or ``"failed"``): what the workers
    run. `sha` is the content hash its probe found (the key of its task);
    the content is hashed again here, and the file must not change while it
    is run. A result found in place for the content the probe found was
    made by this run (an earlier try of the task): ``"done"``."""
    out, started = job["out"], time.monotonic()
    found = sha
    before, sha = _hashed(path)  # None: the engine refuses it below, in its own words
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
        if os.path.islink(partial) or (os.path.lexists(partial) and not os.path.isdir(partial)):
            remove(partial)  # no result of ours; a link would lead out of the folder
        try:
            result = chain.run(path, out=partial, resume=os.path.isdir(partial), **options)
        except ChainError as e:
            if e.identifier not in _START_AGAIN:
                raise
            remove(partial)
            result = chain.run(path, out=partial, **options)
        after = os.stat(path)
        if before is None or _stat_key(after) != _stat_key(before):
            remove(partial)
            return failed(path, name, job, "earstage_corpus:inputChanged",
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
            worker=f"{socket.gethostname()}:{os.getpid()}", finished=now())
        write_json(os.path.join(partial, SOURCE), record, job["durable"])
        _install(out, name, partial, job["durable"])
        return record
    except ChainError as e:
        if e.identifier == "earstage_chain:outputFailed":
            remove(partial)  # what a full disk left is of no use
        return failed(path, name, job, e.identifier, e.message,
                      seconds=time.monotonic() - started,
                      **(_input_fields(path, before, sha) if before is not None else {}))
    except OSError as e:
        remove(partial)
        where = e.filename if e.filename else out
        return failed(path, name, job, "earstage_corpus:outputFailed",
                      f"cannot write the result of '{path}' to '{where}': {e.strerror}",
                      seconds=time.monotonic() - started)
