"""A corpus run on a local cluster on loopback, over files the tests write:
WAV in several forms, FLAC and malformed files. Every result equals the
engine's run of its file bit for bit; every bad file gives its named error
and the others go on; reruns skip exactly what is done; a killed worker, a
killed client and a full disk lose nothing and leave nothing partial taken
for complete."""

import hashlib
import json
import os
import re
import resource
import shlex
import shutil
import signal
import struct
import subprocess
import sys
import time
from pathlib import Path

import distributed
import numpy as np
import pytest
import soundfile

import earstage
from earstage.corpus import CorpusError, find_files, output_name

corpus_module = sys.modules["earstage.corpus"]

RATE = 16000

CHAIN = {"earstage_chain": 1,
         "stages": [{"stage": "phasorfilt", "bank": {"flow": 100, "fhigh": 4000, "fhigh_fraction": 0.4,
                                                      "channels": 8}},
                    {"stage": "scale", "factor": 1000},
                    {"stage": "ihcpool", "id": "cleft"},
                    {"stage": "adaptloop_multi", "id": "adapted", "tau": 0.01}],
         "taps": [{"of": "cleft", "mean_seconds": 0.001}, {"of": "adapted", "every": 4}]}

# Slower per file (logtrack on 32 channels), for the runs that are stopped
# part-way.
SLOW_CHAIN = {"earstage_chain": 1,
              "stages": [{"stage": "phasorfilt",
                          "bank": {"flow": 100, "fhigh": 6000, "channels": 32}},
                         {"stage": "scale", "factor": 1000},
                         {"stage": "ihcpool", "id": "cleft"},
                         {"stage": "scale", "factor": 1e4},
                         {"stage": "logtrack", "id": "net"}],
              "taps": [{"of": "net", "mean_seconds": 0.01}]}


def noise(frames, channels, seed):
    return np.random.default_rng(seed).uniform(-0.5, 0.5, size=(frames, channels))


def write(path, frames=RATE // 2, channels=1, seed=0, rate=RATE, subtype="PCM_16",
          format=None):
    path.parent.mkdir(parents=True, exist_ok=True)
    soundfile.write(str(path), noise(frames, channels, seed), rate, subtype=subtype,
                    format=format)
    return path


def patched(path, at, value):
    """The WAV file at `path` with the 32-bit field `at` bytes into its
    chunk `at[0]` set to `value`."""
    chunk, offset = at
    data = bytearray(path.read_bytes())
    i = data.index(chunk)
    data[i + offset:i + offset + 4] = struct.pack("<I", value)
    path.write_bytes(bytes(data))
    return path


GOOD = {
    "pcm16.wav": dict(channels=2),
    "sub/pcm16.wav": dict(seed=1),                      # the same base name elsewhere
    "pcm24.wav": dict(subtype="PCM_24", seed=2),
    "float.wav": dict(subtype="FLOAT", channels=3, seed=3),
    "u8.wav": dict(subtype="PCM_U8", seed=4),
    "extensible.wav": dict(format="WAVEX", seed=5),      # WAVE_FORMAT_EXTENSIBLE
    "talk.flac": dict(channels=2, seed=6),
    "-n odd [1] é.wav": dict(seed=7),                     # a leading dash, glob characters
    "tiny.wav": dict(frames=5, seed=8),                   # fewer samples than channels
}

# name -> (identifier, what the message says)
BAD = {
    "cut.wav": ("earstage_chain:truncatedFile", "declares 264600 bytes but the file holds 4000"),
    "huge.wav": ("earstage_chain:truncatedFile", "declares 2147483632 bytes"),
    "rate0.wav": ("earstage_chain:badRate", "sample rate of 0 Hz"),
    "empty.wav": ("earstage_chain:emptyInput", "is empty (0 bytes)"),
    "low.wav": ("earstage_chain:sampleRateTooLow", "8000"),
    "short.wav": ("earstage_chain:unreadableFile", "as sound"),
}


def make_corpus(folder):
    for name, form in GOOD.items():
        write(folder / name, **form)
    # The cut file: 4000 of 264600 data bytes (1.5 s of 16-bit
    # stereo at 44.1 kHz).
    whole = write(folder / "cut.wav", frames=66150, channels=2, rate=44100).read_bytes()
    (folder / "cut.wav").write_bytes(whole[:44 + 4000])
    patched(write(folder / "huge.wav", seed=9), (b"data", 4), 0x7FFFFFF0)
    patched(write(folder / "rate0.wav", seed=10), (b"fmt ", 12), 0)
    (folder / "empty.wav").write_bytes(b"")
    write(folder / "low.wav", rate=8000, seed=11)
    (folder / "short.wav").write_bytes(whole[:30])
    (folder / "notes.txt").write_text("not a sound\n")
    (folder / ".hidden.wav").write_bytes(b"")
    return folder


@pytest.fixture(scope="module")
def sounds(tmp_path_factory):
    return make_corpus(tmp_path_factory.mktemp("sounds"))


@pytest.fixture(scope="module")
def client():
    cluster = distributed.LocalCluster(
        n_workers=2, threads_per_worker=1, processes=True, protocol="tcp://",
        host="127.0.0.1", dashboard_address=None)
    with cluster, distributed.Client(cluster, timeout=60) as connected:
        yield connected


def assert_same_as_the_engine(folder, path, chain=CHAIN):
    """The result folder holds, bit for bit, what the engine's run of the
    file in memory gives."""
    want = earstage.Chain(chain).run(str(path), progress=False)
    got = earstage.read_result(folder)
    assert got.complete and got.taps == list(want)
    for name, rows in want.items():
        tap = got.tap(name)
        assert tap.shape == rows.shape, (path, name)
        assert tap.tobytes() == rows.tobytes(), (path, name)


def installed(out):
    """The result folders in `out` (the names a run installed)."""
    return sorted(p.name for p in out.iterdir() if p.is_dir() and not p.name.startswith("."))


def test_every_good_file_equals_the_engine_and_every_bad_one_is_named(client, sounds, tmp_path):
    out = tmp_path / "out"
    s = earstage.corpus([sounds], CHAIN, out, dask=client, progress=False)
    good = [sounds / n for n in GOOD]
    assert (s.done, s.skipped, s.ok) == (len(GOOD), 0, False)
    failed = {os.path.basename(e.path): e for e in s.failed}
    assert sorted(failed) == sorted(BAD)
    for name, (identifier, text) in BAD.items():
        e = failed[name]
        assert e.identifier == identifier and text in e.message and str(sounds / name) in e.message
    for path in good:
        assert_same_as_the_engine(s.output(path), path)
    # The names: one per input, safe whatever the input is called.
    names = installed(out)
    assert len(names) == len(GOOD) and all(re.fullmatch(r"[A-Za-z0-9_][A-Za-z0-9_.-]*", n)
                                           for n in names)
    assert os.listdir(out / ".partial") == []
    # The manifest: every input with its facts and its output's shape.
    manifest = json.loads((out / "corpus.json").read_text())
    assert manifest["earstage_version"] == earstage.__version__
    assert manifest["chain"] == earstage.Chain(CHAIN).description()
    entries = {e["input"]: e for e in manifest["files"]}
    assert sorted(entries) == sorted(str(p) for p in good + [sounds / n for n in BAD])
    for path in good:
        e = entries[str(path)]
        assert e["status"] == "done" and e["output"] == output_name(path)
        assert e["sha256"] == hashlib.sha256(path.read_bytes()).hexdigest()
        assert (e["bytes"], e["mtime_ns"]) == (path.stat().st_size, path.stat().st_mtime_ns)
        info = soundfile.info(str(path))
        assert e["duration"] == info.frames / info.samplerate and e["seconds"] > 0
        result = earstage.read_result(out / e["output"])
        assert e["taps"] == {t: list(result.tap(t).shape) for t in result.taps}
    assert entries[str(sounds / "cut.wav")]["identifier"] == "earstage_chain:truncatedFile"


def test_a_rerun_redoes_exactly_what_changed(client, sounds, tmp_path, monkeypatch):
    folder = tmp_path / "in"
    for name in ["pcm16.wav", "talk.flac", "u8.wav"]:
        (folder / name).parent.mkdir(exist_ok=True)
        shutil.copy2(sounds / name, folder / name)
    out = tmp_path / "out"

    def run(chain=CHAIN, **where):
        s = earstage.corpus(folder, chain, out, progress=False, **(where or {"dask": client}))
        assert s.ok, str(s)
        return s

    assert run().done == 3
    # New content of the same size with the old time stamp, and an
    # unchanged file touched: only the first is redone, on the same cluster
    # that ran the old content (whose task then had the same path and chain).
    changed = folder / "pcm16.wav"
    st = changed.stat()
    write(changed, channels=2, seed=99)
    assert changed.stat().st_size == st.st_size
    os.utime(changed, ns=(st.st_atime_ns, st.st_mtime_ns))
    os.utime(folder / "talk.flac")
    s = run()
    assert (s.done, s.skipped) == (1, 2)
    assert [r["input"] for r in s.records if r["status"] == "done"] == [str(changed)]
    assert_same_as_the_engine(s.output(changed), changed)
    # Another chain, then another version: everything is redone (the
    # rerun through the scheduler's address).
    other = dict(CHAIN, taps=[{"of": "cleft", "mean": 20}])
    assert (run(other).done, run(other, dask=client.scheduler.address).skipped) == (3, 3)
    monkeypatch.setattr(corpus_module, "_version", lambda: "0.0.0-other")
    assert (run(other, dask=False).done, run(other, dask=False).skipped) == (3, 3)
    for path in folder.iterdir():
        assert_same_as_the_engine(s.output(path), path, other)
    assert len(installed(out)) == 3


def slow_corpus(folder, files, seconds):
    for k in range(files):
        write(folder / f"s{k:02d}.wav", frames=int(seconds * RATE), seed=100 + k)
    return sorted(folder.iterdir())


def test_a_worker_killed_mid_run_loses_nothing(client, tmp_path):
    paths = slow_corpus(tmp_path / "in", 6, 20.0)
    killed = []

    def kill_a_busy_worker(record, summary):
        if killed:
            return
        busy = [w for w, keys in client.processing().items()
                if any(k.startswith("earstage-run-") for k in keys)]
        if busy:
            pid = client.run(os.getpid, workers=busy[:1])[busy[0]]
            os.kill(pid, signal.SIGKILL)
            killed.append(pid)

    s = earstage.corpus(tmp_path / "in", SLOW_CHAIN, tmp_path / "out", dask=client, threads=1,
                        progress=kill_a_busy_worker)
    assert killed and s.ok and s.done == len(paths), str(s)
    for path in paths:
        assert_same_as_the_engine(s.output(path), path, SLOW_CHAIN)
    assert os.listdir(tmp_path / "out" / ".partial") == []
    client.wait_for_workers(2, timeout=60)


def test_two_runs_of_one_corpus_into_two_folders_on_one_cluster(client, tmp_path):
    # The second starts while the first's tasks are in flight: the same
    # files, chain and version, but each task writes its own folder.
    paths = slow_corpus(tmp_path / "in", 6, 10.0)
    second = []

    def start_the_second(record, summary):
        if not second:
            second.append(earstage.corpus(tmp_path / "in", SLOW_CHAIN, tmp_path / "b",
                                          dask=client, progress=False))

    first = earstage.corpus(tmp_path / "in", SLOW_CHAIN, tmp_path / "a", dask=client,
                            progress=start_the_second)
    for s in (first, second[0]):
        assert (s.done, s.ok) == (len(paths), True), str(s)
        for path in paths:
            assert_same_as_the_engine(s.output(path), path, SLOW_CHAIN)


def cli(*args, env=None, text=True, **kw):
    env = dict(env or os.environ, PYTHONWARNINGS="ignore::ResourceWarning")
    return subprocess.run([sys.executable, "-m", "earstage", "corpus", *map(str, args)],
                          env=env, capture_output=True, text=text, timeout=300, **kw)


def slow_command(tmp_path, files):
    """A corpus of `files` slow inputs, its chain's file, its output folder
    and the command's arguments (a local cluster of two workers)."""
    paths = slow_corpus(tmp_path / "in", files, 20.0)
    chain = tmp_path / "chain.json"
    chain.write_text(json.dumps(SLOW_CHAIN))
    out = tmp_path / "out"
    return paths, chain, out, [tmp_path / "in", "-c", chain, "-o", out, "-w", "2", "-t", "1", "-q"]


def in_own_session(args, stderr):
    """The command started in a session of its own, so that a signal sent
    to its group reaches its cluster's processes too, as Ctrl-C at a
    terminal reaches the whole group."""
    env = dict(os.environ, PYTHONWARNINGS="ignore")
    return subprocess.Popen(
        [sys.executable, "-m", "earstage", "corpus", *map(str, args)], env=env,
        start_new_session=True, stdout=subprocess.DEVNULL, stderr=stderr,
        preexec_fn=lambda: signal.signal(signal.SIGINT, signal.SIG_DFL))


def left_in_session(session, wait=10):
    """The processes of `session` still there after up to `wait` seconds."""
    deadline = time.monotonic() + wait
    while True:
        left = []
        for pid in filter(str.isdigit, os.listdir("/proc")):
            try:
                fields = Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()
            except OSError:
                continue
            if int(fields[3]) == session and fields[0] != "Z":
                left.append(int(pid))
        if not left or time.monotonic() > deadline:
            return left
        time.sleep(0.1)


@pytest.mark.parametrize("how", [signal.SIGKILL, signal.SIGINT], ids=["killed", "ctrl-c"])
def test_a_client_stopped_mid_run_leaves_only_the_rest_to_do(tmp_path, how):
    paths, chain, out, args = slow_command(tmp_path, 12)
    with open(tmp_path / "stderr", "w+") as stderr:
        run = in_own_session(args, stderr)
        deadline = time.monotonic() + 240
        while time.monotonic() < deadline and run.poll() is None:
            if out.exists() and len(installed(out)) >= 2:
                break
            time.sleep(0.05)
        os.killpg(run.pid, how)
        status = run.wait(timeout=120)
        stderr.seek(0)
        said = stderr.read()
    if how == signal.SIGINT:
        # The client alone answers: no worker's traceback, the exit status
        # of an interrupt, and the advice to run again.
        assert status == 130 and "Traceback" not in said and "run again" in said, said
    done_before = installed(out)
    assert 2 <= len(done_before) < len(paths)
    s = earstage.corpus(tmp_path / "in", chain, out, dask=False, progress=False)
    assert (s.skipped, s.done, s.ok) == (len(done_before), len(paths) - len(done_before), True)
    for path in paths:
        assert_same_as_the_engine(s.output(path), path, SLOW_CHAIN)


@pytest.mark.parametrize("moments", [[0.1], [0.5], [1.0], [1.5], [3.0], [1.0, 1.3, 1.6, 1.9]])
def test_ctrl_c_ends_a_run_at_once_from_its_first_moment(tmp_path, moments):
    # While Python starts, while the folder is opened, while the local
    # cluster's workers start and once they run; and pressed again and
    # again while the run ends.
    paths, chain, out, args = slow_command(tmp_path, 16)
    with open(tmp_path / "stderr", "w+") as stderr:
        run = in_own_session(args, stderr)
        started = time.monotonic()
        for moment in moments:
            time.sleep(max(0.0, started + moment - time.monotonic()))
            os.killpg(run.pid, signal.SIGINT)
        sent = time.monotonic()
        status = run.wait(timeout=60)
        took = time.monotonic() - sent
        stderr.seek(0)
        said = stderr.read()
    print(f"SIGINT {moments} s after the start: ended {took:.2f} s later, status {status}")
    assert took < 5, said
    assert left_in_session(run.pid) == []
    if status == 130:
        assert "Traceback" not in said and "run again" in said, said
    else:
        # Still importing earstage: Python's own end by SIGINT, before
        # anything was written; or, when the interrupt lands inside an
        # extension module's import (numpy's), the ImportError that the
        # module makes of it.
        interrupted_import = status == 1 and "KeyboardInterrupt" in said and "ImportError" in said
        assert status == -signal.SIGINT or interrupted_import, (status, said)
        assert not out.exists(), said
    s = earstage.corpus(tmp_path / "in", chain, out, dask=False, progress=False)
    assert (s.done + s.skipped, s.ok) == (len(paths), True), str(s)
    assert_same_as_the_engine(s.output(paths[0]), paths[0], SLOW_CHAIN)


def test_an_output_that_cannot_be_written(sounds, tmp_path):
    # A file-size limit below a result's size: every file fails with the
    # system's reason, nothing is installed, the manifest says why.
    chain = tmp_path / "chain.json"
    chain.write_text(json.dumps(CHAIN))
    folder = tmp_path / "in"
    folder.mkdir()
    for name in ["pcm16.wav", "talk.flac"]:
        shutil.copy2(sounds / name, folder / name)
    out = tmp_path / "out"
    limit = 64 * 1024
    done = cli(folder, "-c", chain, "-o", out, "--no-dask", "-q",
               preexec_fn=lambda: resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit)))
    assert done.returncode == 1, done.stderr
    assert done.stdout.count("earstage_chain:outputFailed") == 2, done.stdout
    assert "File too large" in done.stdout and str(folder / "talk.flac") in done.stdout
    assert installed(out) == [] and os.listdir(out / ".partial") == []
    entries = json.loads((out / "corpus.json").read_text())["files"]
    assert [e["status"] for e in entries] == ["failed", "failed"]
    # Without the limit, the rerun does both.
    s = earstage.corpus(folder, chain, out, dask=False, progress=False)
    assert (s.done, s.ok) == (2, True)
    # A folder that cannot be made: refused before anything runs.
    blocker = tmp_path / "a-file"
    blocker.write_text("")
    done = cli(folder, "-c", chain, "-o", blocker / "out", "--no-dask", "-q")
    assert done.returncode == 2
    assert "earstage_corpus:outputFailed" in done.stderr and str(blocker) in done.stderr


@pytest.mark.parametrize("what, make, identifier", [
    ("a result of one sound", lambda o: (o / "manifest.json").write_text("{}"),
     "earstage_corpus:outputExists"),
    ("other files", lambda o: (o / "notes.txt").write_text(""), "earstage_corpus:outputExists"),
    ("a damaged manifest", lambda o: (o / "corpus.json").write_text("{"),
     "earstage_corpus:outputDamaged"),
])
def test_an_output_folder_that_is_not_a_corpus_is_refused(sounds, tmp_path, what, make,
                                                          identifier):
    out = tmp_path / "out"
    out.mkdir()
    make(out)
    with pytest.raises(CorpusError) as e:
        earstage.corpus(sounds / "pcm16.wav", CHAIN, out, dask=False, progress=False)
    assert e.value.identifier == identifier and str(out) in e.value.message, what


def test_a_second_run_on_the_same_folder_is_refused_while_the_first_holds_it(sounds, tmp_path):
    out = tmp_path / "out"
    held = []

    def second(record, summary):
        if not held:
            with pytest.raises(CorpusError) as e:
                earstage.corpus(sounds / "u8.wav", CHAIN, out, dask=False, progress=False)
            held.append(e.value.identifier)

    earstage.corpus([sounds / "pcm16.wav", sounds / "u8.wav"], CHAIN, out, dask=False,
                    progress=second)
    assert held == ["earstage_corpus:outputBusy"]


def test_the_command_line_says_what_failed_and_exits_accordingly(sounds, tmp_path):
    chain = tmp_path / "chain.json"
    chain.write_text(json.dumps(CHAIN))
    listed = tmp_path / "list.txt"
    listed.write_text(f"# two files\n{sounds / 'talk.flac'}\n\n{sounds / 'cut.wav'}\n")
    done = cli("-l", listed, "-c", chain, "-o", tmp_path / "a", "--no-dask", "-q")
    assert done.returncode == 1
    assert "1 done, 0 skipped, 1 failed" in done.stdout
    assert f"{sounds / 'cut.wav'}: earstage_chain:truncatedFile" in done.stdout
    done = cli(sounds / "talk.flac", "-c", chain, "-o", tmp_path / "a", "--no-dask", "-q")
    assert done.returncode == 0 and "0 done, 1 skipped, 0 failed" in done.stdout
    done = cli(sounds / "talk.flac", "-c", '{"earstage_chain": 1}', "-o", tmp_path / "b")
    assert done.returncode == 2 and "earstage_chain:badChain" in done.stderr
    assert not (tmp_path / "b").exists()


def test_inputs_from_files_folders_patterns_and_lists(tmp_path):
    top = tmp_path / "in"
    for name in ["b.wav", "a.flac", "C.WAV", "sub/a.wav", ".h.wav", ".git/x.wav", "out/r.wav"]:
        write(top / name, frames=10)
    (top / "t.txt").write_text("")
    (tmp_path / "nothing").mkdir()
    listed = tmp_path / "list.txt"
    listed.write_text(f"# relative to the list's folder\nmissing.wav\n\n{top / 'b.wav'}\n")
    paths, problems = find_files(
        [top, str(top / "sub" / "*.wav"), top / "t.txt", tmp_path / "*.nope",
         tmp_path / "nothing"], lists=[listed], exclude=top / "out")
    # A folder's sound files in order, hidden ones and the output left out;
    # each file once; a file named is taken whatever its name, a missing one
    # kept for the run to name.
    assert [os.path.relpath(p, tmp_path) for p in paths] == [
        "in/C.WAV", "in/a.flac", "in/b.wav", "in/sub/a.wav", "in/t.txt", "missing.wav"]
    assert [(p.identifier, os.path.basename(g)) for g, p in problems] == [
        ("earstage_corpus:noMatch", "*.nope"), ("earstage_corpus:noSoundFiles", "nothing")]


def test_output_names_stay_apart_and_safe():
    names = [output_name(p) for p in
             ["/a/x.wav", "/b/x.wav", "/a/x.flac", "/a/-rf .wav", "/a/..wav", "/a/\u00e9\u00e9.wav",
              "/a/a b;c$(d).wav"]]
    assert len(set(names)) == len(names)
    for name in names:
        assert re.fullmatch(r"[A-Za-z0-9_][A-Za-z0-9_.-]*-[0-9a-f]{16}", name), name
    assert names[0].startswith("x-") and names[3].startswith("_rf_-")
    assert output_name("/a/x.wav") == names[0]


def test_a_local_cluster_shares_the_cores_out_among_its_tasks(sounds, tmp_path):
    names = ["pcm16.wav", "talk.flac", "u8.wav"]
    s = earstage.corpus([sounds / n for n in names], CHAIN, tmp_path / "out", workers=2,
                        progress=False)
    assert (s.done, s.ok) == (3, True), str(s)
    # Each file's run is given half the cores, and takes of them what the
    # same run given as many takes (no more than the chain keeps busy).
    share = max(1, len(os.sched_getaffinity(0)) // 2)
    alone = earstage.Chain(CHAIN).run(np.zeros(4410), 44100.0, threads=share, progress=False)
    assert {r["threads"] for r in s.records} == {alone.run_info["threads"]}
    assert alone.run_info["threads"] <= share
    assert len({r["worker"] for r in s.records}) <= 2


def test_the_readme_quick_start(tmp_path):
    root = Path(__file__).resolve().parents[2]
    text = (root / "README.md").read_text().split("\n## A corpus\n", 1)[1].split("\n## ", 1)[0]
    commands = re.findall(r"^(?:    )?(python3 .*?)(?:  +#.*)?$", text, re.M)
    assert len(commands) == 2, commands
    (tmp_path / "examples").symlink_to(root / "examples")
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(
        os.path.abspath(p) for p in os.environ.get("PYTHONPATH", "").split(os.pathsep) if p))
    for command in commands:
        done = subprocess.run(command.replace("python3", shlex.quote(sys.executable), 1),
                              shell=True, cwd=tmp_path, env=env, capture_output=True,
                              text=True, timeout=300)
        assert done.returncode == 0, f"{command}\n{done.stdout}\n{done.stderr}"
    assert "8 done, 0 skipped, 0 failed" in done.stdout
    paths = sorted(p for p in (tmp_path / "sounds").rglob("*") if p.is_file())
    assert {p.suffix for p in paths} == {".wav", ".flac"} and len(paths) == 8
    chain = json.loads((root / "examples" / "corpus_chain.json").read_text())
    assert_same_as_the_engine(tmp_path / "features" / output_name(paths[-1]), paths[-1], chain)


@pytest.fixture(scope="module")
def corpus_folder(sounds, tmp_path_factory):
    """A corpus's folder of one result (u8.wav) and one failure (cut.wav)."""
    out = tmp_path_factory.mktemp("corpus") / "out"
    s = earstage.corpus([sounds / "u8.wav", sounds / "cut.wav"], CHAIN, out, dask=False,
                        progress=False)
    assert (s.done, len(s.failed)) == (1, 1)
    return out


def edited(key, value):
    """The manifest's text with `key` (a dotted path; a number picks an
    element) set to `value`, or removed for `value` None."""
    def edit(text):
        doc = json.loads(text)
        *path, last = [int(k) if k.isdigit() else k for k in key.split(".")]
        place = doc
        for k in path:
            place = place[k]
        if value is None:
            del place[last]
        else:
            place[last] = value
        return json.dumps(doc)
    return edit


# corpus.json as a run finds it -> what the refusal says of it (after the
# file's path).
DAMAGED = [
    (lambda t: "[]", " is not the manifest of an earstage corpus"),
    (lambda t: '"corpus"', " is not the manifest of an earstage corpus"),
    (lambda t: "", " is not valid JSON"),
    (lambda t: t[:len(t) // 2], " is not valid JSON"),
    (lambda t: t.replace('"bytes": ', '"bytes": NaN, "x": ', 1), " is not valid JSON"),
    (lambda t: t.replace('"bytes": ', '"bytes": 1e999, "x": ', 1), " is not valid JSON"),
    (lambda t: "[" * 100000, " is not valid JSON"),
    (lambda t: "[" * 1000 + "]" * 1000, " nests arrays and objects deeper than 100 levels"),
    (lambda t: b"\x00\xff\xfe".decode("latin-1") + t, " is not valid JSON"),
    (lambda t: t.replace('"input": "', '"input": "\xff', 1), " is not valid JSON"),
    (edited("files", {}), ": files must be an array, not an object"),
    (edited("files.0", 7), ": files[0] must be an object, not a number"),
    (edited("files.0.output", 1), ": files[0].output must be text, not a number"),
    (edited("files.0.output", "../../elsewhere"), ": files[0].output '../../elsewhere' is no "
                                                  "result folder's name"),
    (edited("files.0.status", 1), ": files[0].status must be text, not a number"),
    (edited("files.0.status", "skipped"), ": files[0].status must be done or failed"),
    (edited("files.0.input", "u8.wav"), ": files[0].input must be an absolute path"),
    (edited("files.0.frames", 2 ** 64), ": files[0].frames must be a whole number from 1"),
    (edited("files.0.duration", 1e300), ": files[0].duration is 1e+300 s, not frames / fs"),
    (edited("files.0.taps", {"cleft": [10, "8"]}), ": files[0].taps.cleft[1] must be a whole number"),
    (edited("files.1.identifier", None), ": files[1] needs 'identifier'"),
    (edited("files.1", {}), ": files[1] needs 'input'"),
    (lambda t: edited("files.1", json.loads(t)["files"][0])(t),
     ": files[1].output '"),  # ... is an earlier entry's output
    (edited("created", []), ": created must be text, not an array"),
    (edited("updated", "yesterday"), ": updated must be a UTC time"),
    (edited("chain_sha256", None), " needs 'chain_sha256'"),
    (edited("format_version", 2), ": format_version is 2; this earstage reads 1"),
]


@pytest.mark.parametrize("damage, says", DAMAGED)
def test_a_damaged_corpus_manifest_is_refused_and_the_folder_let_go(sounds, corpus_folder,
                                                                    tmp_path, damage, says):
    out = tmp_path / "out"
    shutil.copytree(corpus_folder, out)
    manifest = out / "corpus.json"
    manifest.write_text(damage(manifest.read_text()), encoding="latin-1")
    with pytest.raises(CorpusError) as refused:
        earstage.corpus(sounds / "u8.wav", CHAIN, out, dask=False, progress=False)
    assert refused.value.identifier == "earstage_corpus:outputDamaged"
    assert refused.value.message.startswith(str(manifest) + says), refused.value.message
    assert "move it away and run again" in refused.value.message
    # Moved away as the message advises: the next call in this process is
    # not refused as busy, and rebuilds it from the results.
    manifest.rename(tmp_path / "moved.json")
    s = earstage.corpus(sounds / "u8.wav", CHAIN, out, dask=False, progress=False)
    assert (s.skipped, s.ok) == (1, True)


def test_a_corpus_manifest_after_a_byte_order_mark_is_read(sounds, corpus_folder, tmp_path):
    out = tmp_path / "out"
    shutil.copytree(corpus_folder, out)
    (out / "corpus.json").write_text("\ufeff" + (out / "corpus.json").read_text())
    s = earstage.corpus(sounds / "u8.wav", CHAIN, out, dask=False, progress=False)
    assert (s.skipped, s.ok) == (1, True)
    assert len(json.loads((out / "corpus.json").read_text())["files"]) == 2


@pytest.mark.parametrize("what", ["a link", "a folder"])
def test_a_corpus_manifest_that_is_no_file_of_the_folder_is_refused(sounds, corpus_folder,
                                                                    tmp_path, what):
    out = tmp_path / "out"
    shutil.copytree(corpus_folder, out)
    elsewhere = tmp_path / "elsewhere.json"
    (out / "corpus.json").rename(elsewhere)
    if what == "a link":
        (out / "corpus.json").symlink_to(elsewhere)
    else:
        (out / "corpus.json").mkdir()
    with pytest.raises(CorpusError) as refused:
        earstage.corpus(sounds / "u8.wav", CHAIN, out, dask=False, progress=False)
    assert refused.value.identifier == "earstage_corpus:outputDamaged"
    assert str(out / "corpus.json") in refused.value.message


def tree(folder):
    """Every file below `folder` and its bytes."""
    return {p: p.read_bytes() for p in sorted(Path(folder).rglob("*")) if p.is_file()}


def partial_key(sound):
    """The name of `sound`'s result under .partial/ while it is made."""
    sha = hashlib.sha256(sound.read_bytes()).hexdigest()
    chain_sha = hashlib.sha256(earstage.Chain(CHAIN).canonical.encode()).hexdigest()
    key = hashlib.sha256(f"{sha}\n{chain_sha}\n{corpus_module._version()}".encode()).hexdigest()
    return f"{output_name(sound)}.{key[:16]}"


@pytest.mark.parametrize("place, refused", [
    (".partial", True),
    ("corpus.lock", True),
    ("RESULT", False),           # a whole result of the same input, elsewhere
    (".partial/PARTIAL", False),
])
def test_a_link_in_a_corpus_folder_leads_nowhere_outside_it(sounds, corpus_folder, tmp_path,
                                                            place, refused):
    out = tmp_path / "out"
    shutil.copytree(corpus_folder, out)
    sound = sounds / "u8.wav"
    victim = tmp_path / "victim"
    shutil.copytree(out / output_name(sound), victim)
    before = tree(victim)
    link = out / place.replace("RESULT", output_name(sound)).replace("PARTIAL",
                                                                      partial_key(sound))
    if "PARTIAL" in place:
        shutil.rmtree(out / output_name(sound))  # to be made again, resuming
    remove = shutil.rmtree if link.is_dir() else os.unlink
    if os.path.lexists(link):
        remove(link)
    link.symlink_to(victim)
    if refused:
        with pytest.raises(CorpusError) as e:
            earstage.corpus(sound, CHAIN, out, dask=False, progress=False)
        assert e.value.identifier == "earstage_corpus:outputDamaged" and str(link) in str(e.value)
    else:
        s = earstage.corpus(sound, CHAIN, out, dask=False, progress=False)
        assert (s.done, s.ok) == (1, True), str(s)
        assert not os.path.islink(s.output(sound))
        assert_same_as_the_engine(s.output(sound), sound)
    assert tree(victim) == before


def test_a_list_or_input_that_holds_a_nul_byte_names_no_file(tmp_path):
    listed = tmp_path / "list.bin"
    listed.write_bytes(b"a.wav\n\x00\xff\x01binary\n")
    paths, problems = find_files(["a\0b.wav"], lists=[listed])
    assert paths == []
    assert [p.identifier for _, p in problems] == ["earstage_corpus:badFileName",
                                                   "earstage_corpus:unreadableList"]


def source_edited(key, value):
    def edit(folder):
        path = folder / "source.json"
        path.write_text(edited(key, value)(path.read_text()))
    return edit


def manifest_edited(key, value):
    def edit(folder):
        path = folder / "manifest.json"
        path.write_text(edited(key, value)(path.read_text()))
    return edit


def tap_cut(folder):
    tap = next(folder.glob("*.npy"))
    tap.write_bytes(tap.read_bytes()[:-8])


def source_linked(folder):
    elsewhere = folder.parent / "elsewhere.json"
    (folder / "source.json").rename(elsewhere)
    (folder / "source.json").symlink_to(elsewhere)


@pytest.mark.parametrize("damage", [
    lambda f: (f / "source.json").write_text("{"),
    lambda f: (f / "source.json").unlink(),
    source_linked,
    source_edited("output", "u8-0000000000000000"),
    source_edited("status", "failed"),
    source_edited("duration", "0.5"),
    source_edited("frames", 7),
    source_edited("taps.cleft", [1, 8]),
    source_edited("taps.other", [1, 8]),
    manifest_edited("complete", "yes"),
    tap_cut,
], ids=["not JSON", "missing", "a link", "another output", "failed", "duration text",
        "other frames", "other rows", "another tap", "manifest damaged", "a tap cut"])
def test_a_result_whose_documents_are_damaged_is_made_again(sounds, corpus_folder, tmp_path,
                                                            damage):
    out = tmp_path / "out"
    shutil.copytree(corpus_folder, out, symlinks=True)
    damage(out / output_name(sounds / "u8.wav"))
    s = earstage.corpus(sounds / "u8.wav", CHAIN, out, dask=False, progress=False)
    assert (s.done, s.skipped, s.ok) == (1, 0, True), str(s)
    assert_same_as_the_engine(s.output(sounds / "u8.wav"), sounds / "u8.wav")


def test_the_command_prints_a_path_that_is_not_utf8_as_it_is(sounds, tmp_path):
    # Whatever the locale's encoding: here one that refuses such a name.
    out = os.fsdecode(bytes(tmp_path) + b"/out\xff")
    done = cli(sounds / "u8.wav", "-c", json.dumps(CHAIN), "-o", out, "--no-dask", "-q",
               env=dict(os.environ, PYTHONIOENCODING="utf-8:strict"), text=False)
    assert done.returncode == 0, done.stderr
    assert bytes(tmp_path) + b"/out\xff/u8-" in done.stdout


def test_the_command_refuses_a_damaged_manifest_in_one_line(sounds, tmp_path):
    out = tmp_path / "out"
    out.mkdir()
    (out / "corpus.json").write_text("[1, 2]")
    done = cli(sounds / "u8.wav", "-c", json.dumps(CHAIN), "-o", out, "--no-dask", "-q")
    assert done.returncode == 2 and "Traceback" not in done.stderr
    assert done.stderr.count("\n") == 1 and "earstage_corpus:outputDamaged" in done.stderr


@pytest.mark.parametrize("where", ["dask", "no-dask"])
def test_a_name_that_is_not_utf8_and_a_fifo_fail_alone_and_such_an_output_works(client, sounds,
                                                                                 tmp_path, where):
    folder = tmp_path / "in"
    folder.mkdir()
    shutil.copy2(sounds / "u8.wav", folder / "u8.wav")
    shutil.copy2(sounds / "u8.wav", os.fsdecode(bytes(folder) + b"/bad\xff.wav"))
    os.mkfifo(tmp_path / "fifo.wav")  # no writer: reading it would wait for ever
    out = Path(os.fsdecode(bytes(tmp_path) + b"/out\xff"))  # which no manifest names
    s = earstage.corpus([folder, tmp_path / "fifo.wav"], CHAIN, out,
                        dask=client if where == "dask" else False, progress=False)
    assert s.done == 1
    assert sorted(e.identifier for e in s.failed) == ["earstage_chain:emptyInput",
                                                      "earstage_corpus:badFileName"]
    entries = json.loads((out / "corpus.json").read_text())["files"]
    assert sorted(e["status"] for e in entries) == ["done", "failed", "failed"]
    assert str(folder / "bad\\xff.wav") in [e["input"] for e in entries]
    # The manifest reads back.
    again = earstage.corpus([folder, tmp_path / "fifo.wav"], CHAIN, out, dask=False,
                            progress=False)
    assert (again.skipped, len(again.failed)) == (1, 2), str(again)


@pytest.mark.parametrize("inputs", [["in"], ["in/*"], ["in/**"], ["in/**/*.wav"], ["in", "in/**"]])
def test_the_output_folder_inside_the_corpus_is_never_an_input(tmp_path, inputs, monkeypatch):
    monkeypatch.chdir(tmp_path)
    for name in ["a.wav", "sub/b.wav"]:
        write(tmp_path / "in" / name, frames=800)
    out = tmp_path / "in" / "out"
    first = earstage.corpus(["in"], CHAIN, out, dask=False, progress=False)
    assert (first.done, first.ok) == (2, True), str(first)
    again = earstage.corpus(inputs, CHAIN, out, dask=False, progress=False)
    assert (again.skipped, again.done, again.failed) == (2, 0, []), str(again)
    # Named, a path in the output folder is a failure of its own.
    paths, problems = find_files(["in/out", "in/out/corpus.json"], exclude=out)
    assert paths == [] and [p.identifier for _, p in problems] == ["earstage_corpus:inOutput"] * 2


@pytest.mark.parametrize("option, says", [
    (["-t", "5000"], "the thread count 5000 is out of range"),
    (["--block", "999999999"], "the block length 999999999 is out of range"),
    (["-t", "-2"], "'threads' takes a whole number from 1"),
    (["-w", "0"], "'workers' takes a whole number from 1"),
    (["-w", str(2 ** 70)], f"'workers' takes a whole number from 1 to "
                           f"{4 * len(os.sched_getaffinity(0))} (4 per core), not {2 ** 70}"),
    (["--threads-per-worker", "1025"], "'threads_per_worker' takes a whole number from 1 to "
                                       "1024 (a run's most threads), not 1025"),
    (["--block", str(2 ** 64)], f"the block length {2 ** 64} is out of range"),
])
def test_an_option_out_of_range_is_refused_before_anything_runs(sounds, tmp_path, option, says):
    out = tmp_path / "out"
    done = cli(sounds / "u8.wav", "-c", json.dumps(CHAIN), "-o", out, "-q", *option)
    assert done.returncode == 2, done.stderr
    assert "earstage_corpus:badOption" in done.stderr and says in done.stderr
    assert not out.exists()


@pytest.mark.parametrize("given, says", [
    (dict(inputs=None), "'inputs' takes a path or a list of paths, not None"),
    (dict(inputs=[1]), "'inputs' takes a path or a list of paths, not [1]"),
    (dict(lists=7), "'lists' takes a path or a list of paths, not 7"),
    (dict(extensions=[None]), "'extensions' takes an extension or a list of them, not [None]"),
    (dict(out=5), "give the output folder, a path, not 5"),
    (dict(out=""), "give the output folder, a path, not ''"),
])
def test_an_argument_of_another_kind_is_refused_by_value(sounds, tmp_path, given, says):
    call = dict(inputs=[sounds / "u8.wav"], chain=CHAIN, out=tmp_path / "out")
    call.update(given)
    with pytest.raises(CorpusError) as e:
        earstage.corpus(call.pop("inputs"), call.pop("chain"), call.pop("out"), dask=False,
                        progress=False, **call)
    assert (e.value.identifier, e.value.message) == ("earstage_corpus:badOption", says)
    assert not (tmp_path / "out").exists()


def test_paths_as_bytes_and_one_extension_as_text(sounds, tmp_path):
    s = earstage.corpus(os.fsencode(sounds), CHAIN, os.fsencode(tmp_path / "out"),
                        extensions="flac", dask=False, progress=False)
    assert [os.path.basename(r["input"]) for r in s.records] == ["talk.flac"]


def test_an_unreachable_scheduler_is_refused_at_once(sounds, tmp_path):
    import socket
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        address = f"tcp://127.0.0.1:{s.getsockname()[1]}"  # closed once the test runs
    started = time.monotonic()
    done = cli(sounds / "u8.wav", "-c", json.dumps(CHAIN), "-o", tmp_path / "out", "-q",
               "--scheduler", address)
    assert time.monotonic() - started < 20
    assert done.returncode == 2 and done.stderr.count("\n") == 1, done.stderr
    assert "earstage_corpus:noScheduler" in done.stderr and address in done.stderr
    assert not (tmp_path / "out").exists()


def test_a_script_without_the_main_guard_stops_at_once_and_says_what_to_write(sounds, tmp_path):
    # docs/corpus.md's example as a script: a local cluster's workers import
    # the script again, so the call must be under the guard.
    call = f"s = earstage.corpus([{str(sounds / 'u8.wav')!r}], {json.dumps(CHAIN)!r}, 'features', workers=2)"
    (tmp_path / "run.py").write_text(f"import earstage\n{call}\nprint(s)\n")
    (tmp_path / "guarded.py").write_text(
        f"import earstage\n\n\ndef main():\n    {call}\n    print(s)\n\n\n"
        "if __name__ == \"__main__\":\n    main()\n")
    # As a file, and on standard input (which no worker can import).
    for args, stdin in ((["run.py"], None), (["-"], (tmp_path / "run.py").read_text())):
        started = time.monotonic()
        done = subprocess.run([sys.executable, *args], cwd=tmp_path, capture_output=True,
                              text=True, timeout=120, input=stdin)
        assert time.monotonic() - started < 30 and done.returncode == 1
        assert done.stderr.count("Traceback") == 1, done.stderr
        assert "earstage_corpus:noMainGuard" in done.stderr
        assert 'if __name__ == "__main__":' in done.stderr
        assert not (tmp_path / "features").exists()
    done = subprocess.run([sys.executable, "guarded.py"], cwd=tmp_path, capture_output=True,
                          text=True, timeout=300)
    assert done.returncode == 0 and "1 done, 0 skipped, 0 failed" in done.stdout, done.stderr
