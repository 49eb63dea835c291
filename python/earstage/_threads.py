"""How many threads the modules run on.

The multi-channel modules split a call's channels (``softsat``: its
elements) into groups that run on one pool of threads per process, the
calling thread taking part; a small call stays on the calling thread. The
results are the same to the last bit whatever the count::

    import earstage
    earstage.get_threads()           # the count a call from here runs on
    old = earstage.set_threads(4)    # every thread's calls from now on
    with earstage.threads(1):        # this thread's calls, inside the block
        y = earstage.logtrack(x, 44100.0)

The default is the environment variable ``EARSTAGE_THREADS`` when it holds a
count, else the cores that the process may run on (``os.sched_getaffinity``).
``set_threads(0)`` restores it. A count is a whole number from 0 to 1024;
anything else raises ``earstage.InputError`` with the identifier
``earstage:badThreadCount``, as the Octave function ``earstage_threads`` does.

Ctrl-C stops a long call made from the main thread within a fraction of a
second: the call raises ``KeyboardInterrupt`` and returns nothing, and the
next call runs as ever.
"""

from . import _earstage
from ._call import run

__all__ = ["get_threads", "set_threads", "threads"]


def _threads(*n):
    return int(run("earstage_threads", 1, n, stacklevel=4)[0, 0])


def get_threads():
    """The count of threads that a call from this thread runs on: that of
    the innermost ``threads`` block open in this thread, or the process's."""
    return _threads()


def set_threads(n):
    """Sets the count of threads that the modules' calls run on, for every
    thread of the process (inside a ``threads`` block: for the rest of that
    block); 0 restores the default, 1 turns the threads off. Returns the
    count in use before."""
    return _threads(n)


class threads:
    """``with earstage.threads(n):`` runs this thread's calls on `n` threads
    inside the block (0: on the process's count), leaving other threads and
    the process's count alone, and restores this thread's count after it;
    blocks nest. ``earstage.dask`` runs every task in such a block.

    The count is checked on entry: a bad one raises
    ``earstage:badThreadCount`` before the block runs."""

    def __init__(self, n):
        self.n = n

    def __enter__(self):
        _earstage.open_thread_scope()
        try:
            _threads(self.n)
        except BaseException:
            _earstage.close_thread_scope()
            raise
        return self

    def __exit__(self, *exc):
        _earstage.close_thread_scope()
        return False
