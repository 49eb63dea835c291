"""Where a corpus runs: in this process, one input after another, or on a
Dask cluster (a local one made for the run, or a scheduler's), with the
inputs handed out a window at a time."""

import ast
import contextlib
import hashlib
import logging
import os
import signal
import subprocess
import sys
import threading
import uuid

from ._corpus_task import cores, failed, refuse, probe, run_file

def _task_failed(path, name, job, e):
    return failed(path, name, job, "earstage_corpus:taskFailed",
                  f"'{path}': {type(e).__name__}: {e}")


def run_inline(todo, job, report):
    for path, name in todo:
        try:
            record = probe(path, name, job)
            if record["status"] != "skipped":
                record = run_file(path, name, job, record["sha256"])
        except Exception as e:  # noqa: BLE001 (an error of this file, not of the run)
            record = _task_failed(path, name, job, e)
        report(record)


def _key(prefix, *parts):
    text = "\n".join(map(str, parts)).encode("utf-8", "surrogateescape")  # a path may be any bytes
    return f"earstage-{prefix}-" + hashlib.sha256(text).hexdigest()[:32]


def run_dask(client, todo, job, report, window):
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
                record = failed(path, name, job, "earstage_corpus:workerDied",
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


def largest_first(todo):
    """The inputs in the order to hand them out: the largest first, so that
    the last ones to end are short."""
    def size(item):
        try:
            return os.stat(item[0]).st_size
        except OSError:
            return 0
    return sorted(todo, key=size, reverse=True)


def cluster_threads(client):
    """Engine threads per task so that the tasks on each host use its cores
    at most once: the fewest cores per task over the hosts."""
    workers = client.scheduler_info()["workers"]
    counts = client.run(cores)
    per_host = {}
    for address, w in workers.items():
        host = w.get("host", address)
        tasks, host_cores = per_host.get(host, (0, 0))
        per_host[host] = (tasks + w.get("nthreads", 1), max(host_cores, counts.get(address, 1)))
    return max(1, min((c // max(t, 1) for t, c in per_host.values()), default=1))


# A scheduler that does not answer in this time is refused.
_CONNECT_SECONDS = 5


def _distributed():
    try:
        import distributed
    except ImportError:
        refuse("noDask", "Dask's distributed is not installed (Debian: python3-distributed): "
               "install it, or run without Dask (--no-dask, dask=False)")
    return distributed


def remote_client(stack, dask):
    """The client of the cluster that `dask` names, or None for a local
    cluster of the run's own (made once the output folder is held)."""
    distributed = _distributed()
    if dask is True:
        return None
    if isinstance(dask, distributed.Client):
        return dask
    if not isinstance(dask, str):
        refuse("badOption", "dask is True (a local cluster), a scheduler's address, a "
               f"distributed.Client, or False (no Dask), not {dask!r}")
    try:
        with _quiet_logs():
            return stack.enter_context(
                _ClosedWhole(distributed.Client(dask, timeout=_CONNECT_SECONDS)))
    except (OSError, TimeoutError, ValueError, TypeError) as e:
        reason = str(e).splitlines()[0] if str(e) else type(e).__name__
        refuse("noScheduler", f"cannot reach the Dask scheduler at '{dask}': {reason}")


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


def local_client(stack, workers, threads_per_worker, threads, files):
    """The client of a local cluster made for the run, its workers'
    EARSTAGE_THREADS the cores shared out among its tasks, so that whatever
    earstage runs in them keeps to its share."""
    distributed = _distributed()
    tpw = threads_per_worker or 1
    n = workers or max(1, min(cores() // tpw, files))
    share = threads or max(1, cores() // (n * tpw))
    # Made without workers, so that it is closed with the run whenever the
    # run ends, then its workers started.
    cluster = stack.enter_context(_ClosedWhole(distributed.LocalCluster(
        n_workers=0, threads_per_worker=tpw, processes=True,
        # Its HTTP server on a free port of loopback.
        host="127.0.0.1", dashboard_address="127.0.0.1:0",
        env={"EARSTAGE_THREADS": str(share)},
        silence_logs=logging.ERROR)))
    client = stack.enter_context(_ClosedWhole(distributed.Client(cluster, timeout=60)))
    with _workers_starting():
        cluster.scale(n)
        try:
            client.wait_for_workers(n, timeout=_START_SECONDS)
        except TimeoutError:
            refuse("noWorkers", f"the local Dask cluster's {n} workers did not start within "
                   f"{_START_SECONDS} s")
    return client


# The local cluster's workers that have not started in this time are refused.
_START_SECONDS = 120


def refuse_unguarded_script():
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
            text = f.read()
    except OSError:
        text = None
    if text is None:
        refuse("noMainGuard", f"the worker processes of a local Dask cluster import the main "
               f"script, and '{path}' is no file they can read: run the script from a file, "
               "with the call under 'if __name__ == \"__main__\":' (or pass dask=False)")
    try:
        tree = ast.parse(text)
    except (SyntaxError, ValueError):
        return
    line = frame.f_lineno
    for node in tree.body:
        if isinstance(node, ast.If) and _is_main_test(node.test) and \
                node.lineno <= line <= node.end_lineno:
            return
    refuse("noMainGuard", f"'{path}' runs earstage.corpus at its top level, and each worker "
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


def _restore(signum, handler):
    """Puts back a handler that signal.signal gave (None: one set outside
    Python, which it cannot put back: the default then)."""
    signal.signal(signum, handler if handler is not None else signal.SIG_DFL)


class _ClosedWhole:
    """A client or cluster (a context manager) whose closing a Ctrl-C does
    not cut short: one half closed would hold the interpreter's exit for
    seconds. A Ctrl-C meanwhile raises KeyboardInterrupt once it is closed,
    unless an error already ends the run."""

    def __init__(self, resource):
        self.resource = resource

    def __enter__(self):
        return self.resource.__enter__()

    def __exit__(self, *exc):
        if threading.current_thread() is not threading.main_thread():
            return self.resource.__exit__(*exc)
        told = []
        old = signal.signal(signal.SIGINT, lambda *_: told.append(True))
        try:
            return self.resource.__exit__(*exc)
        finally:
            _restore(signal.SIGINT, old)
            if told and exc[0] is None:
                raise KeyboardInterrupt


# A process of the terminal's group that tells its parent of a Ctrl-C
# (SIGINT) with SIGUSR1, until its standard input closes.
_WATCHER = """import os, signal, sys
parent = int(sys.argv[1])
signal.signal(signal.SIGINT, lambda *_: os.kill(parent, signal.SIGUSR1))
print(flush=True)
sys.stdin.read()
"""


@contextlib.contextmanager
def _workers_starting():
    """SIGINT ignored while the local cluster's worker processes start, so
    that they inherit it: Ctrl-C at a terminal reaches every process of the
    group, and the client alone answers it, closing the cluster. A Ctrl-C
    meanwhile reaches a watcher process, which tells this one: it ends the
    start at once with KeyboardInterrupt."""
    if threading.current_thread() is not threading.main_thread():
        yield
        return
    armed, told = [False], [False]

    def tell(*_):
        told[0] = True
        if armed[0]:
            armed[0] = False
            raise KeyboardInterrupt

    # Set before the watcher can send it.
    old_usr1 = signal.signal(signal.SIGUSR1, tell)
    watcher = None
    try:
        try:
            watcher = subprocess.Popen([sys.executable, "-c", _WATCHER, str(os.getpid())],
                                       stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                       stderr=subprocess.DEVNULL)
            watcher.stdout.readline()  # its handler is set
        except OSError:
            pass  # an interpreter that cannot start itself: no one to tell
        old_int = signal.signal(signal.SIGINT, signal.SIG_IGN)
        armed[0] = True
        try:
            yield
        finally:
            armed[0] = False
            _restore(signal.SIGINT, old_int)
    finally:
        if watcher is not None:
            watcher.stdin.close()
            try:
                watcher.wait(timeout=5)
            except subprocess.TimeoutExpired:
                watcher.kill()
                watcher.wait()
            watcher.stdout.close()
        _restore(signal.SIGUSR1, old_usr1)
    if told[0]:
        raise KeyboardInterrupt  # told once the start had ended
