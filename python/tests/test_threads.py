"""The thread count from Python: set_threads and get_threads, the with form
per thread, the same bits on any count (large outputs among them, which the
host allocates apart), Ctrl-C in a child process, and one thread per Dask
task."""

import os
import select
import signal
import subprocess
import sys
import textwrap
import threading
import time

import numpy as np
import pytest

import earstage
from support import assert_bits_equal, noise


@pytest.fixture(autouse=True)
def default_count():
    yield
    earstage.set_threads(0)


def test_set_get_and_the_with_form():
    start = earstage.get_threads()
    assert start == len(os.sched_getaffinity(0)) or "EARSTAGE_THREADS" in os.environ
    assert earstage.set_threads(3) == start
    assert earstage.get_threads() == 3
    with earstage.threads(2):
        assert earstage.get_threads() == 2
        with earstage.threads(0):               # follows the process's count
            assert earstage.get_threads() == 3
        assert earstage.set_threads(5) == 2     # the block's count
        assert earstage.get_threads() == 5
    assert earstage.get_threads() == 3
    assert earstage.set_threads(0) == 3
    assert earstage.get_threads() == start


@pytest.mark.parametrize("bad", [-1, 2.5, float("nan"), 1025, -2**40, 2**40, "4", None, [2, 3]])
def test_a_bad_count_is_refused_and_changes_nothing(bad):
    earstage.set_threads(2)
    with pytest.raises(earstage.ModuleError) as refused:
        earstage.set_threads(bad)
    assert refused.value.identifier == "earstage:badThreadCount"
    if isinstance(bad, int):
        assert f" {bad} " in refused.value.message
    with pytest.raises(earstage.ModuleError):
        with earstage.threads(bad):
            pytest.fail("the block ran")
    assert earstage.get_threads() == 2


def test_each_threads_block_is_its_threads_own():
    earstage.set_threads(3)
    seen = {}
    inside = threading.Barrier(2)

    def work(n):
        with earstage.threads(n):
            inside.wait()                       # both blocks open at once
            seen[n] = earstage.get_threads()
            inside.wait()

    workers = [threading.Thread(target=work, args=(n,)) for n in (2, 5)]
    for w in workers:
        w.start()
    for w in workers:
        w.join()
    assert seen == {2: 2, 5: 5}
    assert earstage.get_threads() == 3


def test_every_count_gives_the_same_bits():
    # 70000 x 13: outputs of 7 MB, which the host allocates on huge pages.
    x = noise(70000, 13, seed=5, lo=0.0, hi=2.0)
    rows = noise(5, 13, seed=6, lo=0.0, hi=0.1) + 1j * noise(5, 13, seed=7, lo=0.0, hi=0.01)
    den = np.hstack([np.ones((13, 1)), -0.5 * rows.T[:, 1:]])
    calls = [
        lambda: earstage.phasorfilt(rows.T, den, x[:, 0]),
        lambda: earstage.ihcpool(1000 * x, 44100.0),
        lambda: earstage.ihcpool_param(1000 * x, 44100.0),
        lambda: earstage.adaptloop_multi(x + 0.1, 0.99),
        lambda: earstage.deadtime(0.05 * x, 44100.0),
        lambda: earstage.logtrack(5 * x, 44100.0),
        lambda: earstage.softsat(x - 1),
    ]
    for call in calls:
        with earstage.threads(1):
            want = call()
        for n in (2, 3, 7):
            with earstage.threads(n):
                got = call()
            for g, w in zip(got if isinstance(got, tuple) else (got,),
                            want if isinstance(want, tuple) else (want,)):
                assert_bits_equal(g, w)


POOL_CHILD = textwrap.dedent("""
    import os
    import numpy as np, earstage
    chain = earstage.Chain({"earstage_chain": 1, "stages": [
        {"stage": "phasorfilt", "bank": {"flow": 100, "fhigh": 4000, "channels": 16}},
        {"stage": "logtrack"}], "taps": [{"of": "logtrack.adapted", "mean": 10}]})
    x = np.sin(np.arange(20000) / 7)
    tasks = lambda: len(os.listdir("/proc/self/task"))
    start = tasks()
    with earstage.threads(3):
        a = chain.run(x, 16000.0, progress=False)
    kept = tasks()
    b = chain.run(x, 16000.0, threads=2, progress=False)
    earstage.set_threads(3)
    earstage.softsat(np.linspace(-3, 3, 4_000_000).reshape(-1, 8))
    same = all(np.array_equal(a[k], b[k]) for k in a)
    print(a.run_info["threads"], b.run_info["threads"], kept - start, tasks() - kept, int(same))
""")


def test_the_chain_runs_on_the_pool_at_the_thread_count():
    # A fresh process: the run's workers are the pool's, which stay for the
    # modules; the run takes the count unless it names its own.
    out = subprocess.run([sys.executable, "-c", POOL_CHILD], capture_output=True, text=True,
                         env=os.environ, timeout=120)
    assert out.returncode == 0, out.stderr
    assert out.stdout.split() == ["3", "2", "2", "0", "1"], out.stdout


CHILD = textwrap.dedent("""
    import signal, sys
    import numpy as np, earstage
    signal.signal(signal.SIGINT, signal.default_int_handler)
    x = np.random.default_rng(3).uniform(0, 10, (441000, 32))
    ref = earstage.logtrack(x[:2000, :5], 44100.0)
    earstage.set_threads(2)
    results = []
    print("ready", flush=True)
    try:
        for r in range(40):
            results.append(earstage.logtrack(x, 44100.0))
        print("ran through", flush=True)
    except KeyboardInterrupt:
        print("interrupted", flush=True)
    again = earstage.logtrack(x[:2000, :5], 44100.0)
    same = all(np.array_equal(a, b) for a, b in zip(again, ref))
    print("results", len(results), "same", int(same), flush=True)
""")


def test_ctrl_c_stops_a_long_call_and_the_next_is_right():
    child = subprocess.Popen([sys.executable, "-c", CHILD], stdout=subprocess.PIPE,
                             stderr=subprocess.STDOUT, env=os.environ)
    out = b""
    while b"ready" not in out:
        assert select.select([child.stdout], [], [], 120)[0], out
        out += os.read(child.stdout.fileno(), 4096)
    time.sleep(1.0)
    sent = time.monotonic()
    child.send_signal(signal.SIGINT)
    rest, _ = child.communicate(timeout=120)
    out = (out + rest).decode()
    print(f"answered {time.monotonic() - sent:.2f} s after SIGINT")
    assert child.returncode == 0, out
    assert "interrupted" in out and "ran through" not in out, out
    results = int(out.split("results ")[1].split()[0])
    assert results < 40 and "same 1" in out, out


def test_dask_tasks_run_on_one_thread_unless_told(tmp_path):
    distributed = pytest.importorskip("distributed")
    import dask.array as da
    from earstage.dask import map_channels

    def count(block):
        return np.full(block.shape, float(earstage.get_threads()))

    earstage.set_threads(4)
    x = da.from_array(np.zeros((10, 4)), chunks=(10, 2))
    with distributed.LocalCluster(n_workers=1, threads_per_worker=2, processes=False,
                                  protocol="tcp://", host="127.0.0.1",
                                  dashboard_address=None) as cluster, \
            distributed.Client(cluster) as client:
        assert np.all(client.compute(map_channels(count, x), sync=True) == 1)
        assert np.all(client.compute(map_channels(count, x, threads=3), sync=True) == 3)
        assert np.all(client.compute(map_channels(count, x, threads=0), sync=True) == 4)
    assert earstage.get_threads() == 4
