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

import contextlib
import hashlib
import os
import time

from . import _engine
from ._corpus_cluster import (cluster_threads, largest_first, local_client, remote_client,
                              refuse_unguarded_script, run_dask, run_inline)
from ._corpus_folder import Folder
from ._corpus_inputs import find_files, output_name
from ._corpus_task import bad_name, cores, refuse
from ._progress import Progress
from .chain import Chain, check_options
from .errors import ChainError, CorpusError, FileError
from .sound import read_sound

__all__ = ["CorpusError", "FileError", "Summary", "corpus", "find_files", "output_name",
           "read_sound"]


def _version():
    from ._version import __version__
    return __version__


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

    def results(self):
        """(input, result folder) of every input done or skipped, in the
        inputs' order."""
        return [(r["input"], os.path.join(self.out, r["output"])) for r in self.records
                if r["status"] != "failed"]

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


class _Shown:
    """What a run shows after each input: the caller's callback, and the
    bar (progress None or True)."""

    def __init__(self, progress, total):
        self.callback = progress if callable(progress) else None
        self.bar = Progress("earstage corpus") if progress is None or progress is True else None
        self.total = total

    def __call__(self, record, summary):
        if self.callback is not None:
            self.callback(record, summary)
        if self.bar is not None:
            seen = len(summary.records)
            self.bar.update(seen, self.total,
                            f"{seen} of {self.total} files: {summary.done} done, "
                            f"{summary.skipped} skipped, {len(summary.failed)} failed, "
                            f"{_hours(summary.sound_seconds)} of sound")

    def close(self):
        if self.bar is not None:
            self.bar.close()


# A local cluster's workers per core at most: more only wait, and each is a
# process of its own memory.
_WORKERS_PER_CORE = 4


def _whole(name, value, most=None, why=""):
    """`value` when it is None or a whole number from 1 to `most`."""
    if value is None:
        return None
    if isinstance(value, bool) or not isinstance(value, int) or value < 1 or \
            (most is not None and value > most):
        bounds = f"from 1 to {most}{why}" if most is not None else "from 1"
        refuse("badOption", f"'{name}' takes a whole number {bounds}, not {value!r}")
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
                 (``workers`` processes, at most 4 per core, of
                 ``threads_per_worker`` threads, at most 1024; default one
                 single-threaded worker per core, at most one per file); a
                 scheduler's address (``"tcp://host:8786"``) or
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
    run at once (while the local cluster starts too) with KeyboardInterrupt
    after the manifest is written; what was done is kept. Raises CorpusError (and ChainError for a refused chain) before
    anything is run.
    """
    started = time.monotonic()
    chain = chain if isinstance(chain, Chain) else Chain(chain)
    workers = _whole("workers", workers, _WORKERS_PER_CORE * cores(),
                     f" ({_WORKERS_PER_CORE} per core)")
    threads_per_worker = _whole("threads_per_worker", threads_per_worker,
                                _engine.max_threads, " (a run's most threads)")
    threads = _whole("threads", threads)
    block = _whole("block", block)
    try:
        check_options(block=block, threads=threads)
    except ChainError as e:
        refuse("badOption", e.message)
    if not isinstance(out, (str, bytes, os.PathLike)) or not os.fsdecode(out):
        refuse("badOption", f"give the output folder, a path, not {out!r}")
    out = os.path.abspath(os.fsdecode(out))
    paths, problems = find_files(inputs, lists, extensions, exclude=out)
    if not paths and not problems:
        refuse("noInputs", "no inputs were given")
    names = {}
    for path in paths:
        name = output_name(path)
        if name in names:  # two absolute paths with the same 64 bits of hash
            refuse("nameClash", f"'{path}' and '{names[name]}' would share the output '{name}'")
        names[name] = path
    every = [(path, output_name(path)) for path in paths]
    job = {"out": out, "chain": chain.canonical, "version": _version(),
           "chain_sha256": hashlib.sha256(chain.canonical.encode()).hexdigest(),
           "threads": threads, "block": block, "durable": bool(durable)}
    # A name that a manifest cannot hold fails here, wherever the rest runs.
    named = [(path, name, bad_name(path, name, job)) for path, name in every]
    todo = [(path, name) for path, name, refused in named if refused is None]
    on_dask = dask is not False and bool(todo)
    if on_dask and dask is True:
        refuse_unguarded_script()

    summary = Summary(out)
    summary.failed.extend(error for _, error in problems)
    with contextlib.ExitStack() as stack:
        client = remote_client(stack, dask) if on_dask else None
        folder = stack.enter_context(Folder(job))
        shown = stack.enter_context(contextlib.closing(_Shown(progress, len(every))))

        def report(record):
            summary.add(record)
            folder.record(record)
            shown(record, summary)

        try:
            for _, _, refused in named:
                if refused is not None:
                    report(refused)
            if not on_dask:
                job["threads"] = threads or cores()
                summary.where = ", in this process"
                run_inline(todo, job, report)
            else:
                if client is None:
                    client = local_client(stack, workers, threads_per_worker, threads,
                                          len(todo))
                job["threads"] = threads or cluster_threads(client)
                running = client.scheduler_info()["workers"].values()
                total = sum(w.get("nthreads", 1) for w in running)
                summary.where = f", on {len(running)} Dask workers"
                # Enough in flight that no worker waits, few enough that the
                # client and the scheduler hold little.
                run_dask(client, largest_first(todo), job, report, 2 * total + 8)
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
