"""The output folder of a corpus: held (flock) while a run writes it, its
manifest ``corpus.json`` read back through the engine's checks and
rewritten atomically."""

import errno
import fcntl
import json
import os
import time

from . import _engine
from ._corpus_task import LOCK, MANIFEST, PARTIAL, now, refuse, remove, write_json
from .errors import CorpusError


class Folder:
    """The output folder of a corpus, held (flock) while a run writes it."""

    def __init__(self, job):
        self.job = job
        self.out, self.durable = job["out"], job["durable"]
        self.lock = None
        self.entries = {}
        self.order = []
        self.created = now()
        self.written = 0.0
        self.write_seconds = 0.0

    def open(self):
        out = self.out
        if os.path.isdir(out):
            names = set(self._names(out))
            if "manifest.json" in names and MANIFEST not in names:
                refuse("outputExists", f"'{out}' is the result folder of one sound, "
                       "not a corpus's: give an empty folder or a corpus's folder")
            if names and not names & {MANIFEST, LOCK}:
                refuse("outputExists", f"'{out}' holds other files: give an empty folder "
                       "or a corpus's folder")
        elif os.path.lexists(out):
            refuse("outputFailed", f"cannot write '{out}': it is not a folder")
        for own in (PARTIAL, LOCK):
            # Written through, so the folder's own: a link would lead out of it.
            if os.path.islink(os.path.join(out, own)):
                refuse("outputDamaged", f"'{os.path.join(out, own)}' is a link, not the "
                       "corpus's own: remove it and run again")
        try:
            os.makedirs(os.path.join(out, PARTIAL), exist_ok=True)
            fd = os.open(os.path.join(out, LOCK), os.O_RDONLY | os.O_CREAT | os.O_NOFOLLOW,
                         0o644)
        except OSError as e:
            refuse("outputFailed", f"cannot write '{e.filename or out}': {e.strerror}")
        try:
            fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
        except OSError as e:
            os.close(fd)
            if e.errno in (errno.EWOULDBLOCK, errno.EAGAIN):
                refuse("outputBusy", f"'{out}' is being written by another corpus run")
            refuse("outputFailed", f"cannot lock '{out}': {e.strerror}")
        self.lock = fd
        try:
            self._load()
            # What a run cut short left besides the results to resume.
            for leftover in self._names(os.path.join(out, PARTIAL)):
                if ".old-" in leftover:
                    remove(os.path.join(out, PARTIAL, leftover))
            for leftover in self._names(out):
                if ".tmp-" in leftover:
                    remove(os.path.join(out, leftover))
            self.write()
        except BaseException:
            self.close()
            raise
        return self

    @staticmethod
    def _names(folder):
        try:
            return os.listdir(folder)
        except OSError as e:
            refuse("outputFailed", f"cannot read '{folder}': {e.strerror}")

    def _load(self):
        """The entries of the folder's manifest, when it has one. The engine
        reads it and checks every field and their agreement: any other shape
        than the one write() makes is damage, named with its field."""
        if not os.path.lexists(os.path.join(self.out, MANIFEST)):
            return
        text, identifier, message = _engine.read_corpus(os.fsencode(self.out), False)
        if text is None:
            raise CorpusError(identifier, f"{message}; move it away and run again to rebuild "
                              "it from the results")
        old = json.loads(text)
        for entry in old["files"]:
            self.entries[entry["output"]] = entry
            self.order.append(entry["output"])
        self.created = old["created"]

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
                    "earstage_version": self.job["version"], "chain": json.loads(self.job["chain"]),
                    "chain_sha256": self.job["chain_sha256"],
                    "created": self.created, "updated": now(),
                    "files": [self.entries[n] for n in self.order]}
        try:
            write_json(os.path.join(self.out, MANIFEST), manifest, self.durable)
        except OSError as e:
            refuse("outputFailed", f"cannot write '{os.path.join(self.out, MANIFEST)}': "
                   f"{e.strerror}")
        self.written = time.monotonic()
        self.write_seconds = self.written - started

    def clear_partial(self):
        partial = os.path.join(self.out, PARTIAL)
        for leftover in self._names(partial):
            remove(os.path.join(partial, leftover))
