"""The Python reader on folders that the C++ writer made: whole, cut short
by a crash or a kill, and continued."""

import json
import os
import shutil
import signal
import subprocess
import time

import numpy as np
import pytest

from earstage.result import ResultError, read_result

TOOL = os.environ["EARSTAGE_TESTTOOL"]
FS = 1000.0
CHAIN = {
    "earstage_chain": 1,
    "stages": [{"stage": "phasorfilt", "b": [[1], [1], [1]], "a": [[1], [1], [1]]},
               {"stage": "logtrack"}],
    "taps": [{"of": "phasorfilt", "mean": 7}, {"of": "logtrack.adapted", "every": 3},
             {"name": "all", "of": "logtrack"}, {"of": "input"}],
}


def run(folder, *args, check=True):
    chain = str(folder) + ".json"
    with open(chain, "w") as f:
        json.dump(CHAIN, f)
    cmd = [TOOL, "run", chain, str(folder), "--fs", str(FS), *map(str, args)]
    return subprocess.run(cmd, check=check, capture_output=True, text=True)


def expected(samples):
    """Every tap of the test tool's stand-in stages, recomputed."""
    x = ((7 * np.arange(samples)) % 101 - 50).astype(np.float64)
    s = np.cumsum(x)
    stage = lambda output, channels: s[:, None] + 1000.0 * output + np.arange(channels)
    mean = stage(0, 3)[: samples // 7 * 7].reshape(-1, 7, 3).sum(axis=1) / 7
    return {"phasorfilt": mean, "logtrack.adapted": stage(1, 3)[::3],
            "all": stage(0, 3), "input": x[:, None]}


def test_every_tap_of_a_whole_run(tmp_path):
    run(tmp_path / "r", "--samples", 5000, "--block", 333)
    r = read_result(tmp_path / "r")
    assert r.complete and r.samples_done == 5000 and r.fs == FS
    assert r.taps == ["phasorfilt", "logtrack.adapted", "all", "input"]
    assert r.chain["stages"][1]["id"] == "logtrack"
    for name, want in expected(5000).items():
        got = r.tap(name)
        assert got.dtype == np.float64 and got.shape == want.shape
        assert np.array_equal(got, want), name
        assert np.array_equal(r.tap(name, 10, 20), want[10:20])
    assert np.array_equal(r.times("phasorfilt", 0, 2), [3 / FS, 10 / FS])
    assert np.array_equal(r.times("logtrack.adapted", 1, 3), [3 / FS, 6 / FS])
    # A byte-order mark before the manifest, which an editor may write, as
    # the engine takes it.
    manifest = tmp_path / "r" / "manifest.json"
    manifest.write_bytes(b"\xef\xbb\xbf" + manifest.read_bytes())
    assert read_result(tmp_path / "r").taps == r.taps


def test_a_crashed_run_reads_to_its_last_block_and_continues(tmp_path):
    folder = tmp_path / "r"
    assert run(folder, "--samples", 5000, "--block", 400, "--crash-after", 3, check=False).returncode == 3
    # A crash after the header of a tap was rewritten for the half block.
    path = folder / "input.npy"
    head = path.read_bytes()[:128]
    path.write_bytes(head.replace(b"(1200, 1)", b"(1400, 1)") + path.read_bytes()[128:])
    r = read_result(folder)
    assert not r.complete and r.samples_done == 1200
    assert np.load(path, mmap_mode="r").shape == (1400, 1)
    want = expected(1200)
    for name in r.taps:
        assert np.array_equal(r.tap(name), want[name]), name
    run(folder, "--samples", 5000, "--block", 400, "--resume")
    r = read_result(folder)
    assert r.complete
    for name, want in expected(5000).items():
        assert np.array_equal(r.tap(name), want), name


def test_a_killed_run_is_valid_and_continues(tmp_path):
    folder = tmp_path / "r"
    chain = str(folder) + ".json"
    with open(chain, "w") as f:
        json.dump(CHAIN, f)
    p = subprocess.Popen([TOOL, "run", chain, str(folder), "--fs", str(FS), "--samples", "20000",
                          "--block", "100", "--sleep", "5"])
    deadline = time.monotonic() + 20
    while time.monotonic() < deadline:
        time.sleep(0.05)
        if (folder / "manifest.json").exists() and read_result(folder).samples_done >= 1000:
            break
    p.send_signal(signal.SIGKILL)
    p.wait()
    r = read_result(folder)
    assert not r.complete and 1000 <= r.samples_done < 20000
    want = expected(r.samples_done)
    for name in r.taps:
        assert np.array_equal(r.tap(name), want[name]), name
    run(folder, "--samples", 20000, "--block", 100, "--resume")
    for name, want in expected(20000).items():
        assert np.array_equal(read_result(folder).tap(name), want), name


def test_refusals(tmp_path):
    with pytest.raises(ResultError) as e:
        read_result(tmp_path)
    assert e.value.identifier == "earstage_read:notResult"
    run(tmp_path / "r", "--samples", 100)
    r = read_result(tmp_path / "r")
    with pytest.raises(ResultError) as e:
        r.tap("cleft")
    assert e.value.identifier == "earstage_read:noSuchTap" and "phasorfilt" in str(e.value)
    (tmp_path / "r" / "all.npy").write_bytes((tmp_path / "r" / "all.npy").read_bytes()[:500])
    with pytest.raises(ResultError) as e:
        r.tap("all")
    assert e.value.identifier == "earstage_read:damaged"


TABLE = os.path.join(os.path.dirname(__file__), "damaged_results.json")
with open(TABLE) as f:
    DAMAGED = json.load(f)


@pytest.fixture(scope="module")
def bases(tmp_path_factory):
    """A complete result folder and one cut short by a crash."""
    root = tmp_path_factory.mktemp("bases")
    run(root / "whole", "--samples", 5000, "--block", 400)
    assert run(root / "crashed", "--samples", 5000, "--block", 400, "--crash-after", 3,
               check=False).returncode == 3
    return root


@pytest.mark.parametrize("index", range(len(DAMAGED)), ids=[c["what"] for c in DAMAGED])
def test_a_damaged_folder_raises_the_readers_own_error(bases, tmp_path, index):
    case = DAMAGED[index]
    folder = tmp_path / "r"
    shutil.copytree(bases / case.get("of", "whole"), folder, symlinks=True)
    subprocess.run([TOOL, "damage", str(folder), TABLE, str(index)], check=True)
    want = case.get("read", "damaged")
    if want == "ok":
        r = read_result(folder)
        assert [r.tap(name).shape[0] for name in r.taps] == [t["rows"] for t in r.manifest["taps"]]
        return
    with pytest.raises(ResultError) as e:
        r = read_result(folder)
        for name in r.taps:
            r.tap(name)
    assert e.value.identifier == "earstage_read:" + want, e.value.message


def test_a_tap_damaged_after_the_folder_was_opened_is_refused(tmp_path):
    run(tmp_path / "r", "--samples", 100)
    r = read_result(tmp_path / "r")
    os.rename(tmp_path / "r" / "all.npy", tmp_path / "all.npy")
    os.symlink(tmp_path / "all.npy", tmp_path / "r" / "all.npy")
    with pytest.raises(ResultError) as e:
        r.tap("all")
    assert e.value.identifier == "earstage_read:damaged" and "symbolic link" in e.value.message


def test_every_tap_carries_its_centre_frequencies_in_tap_order(tmp_path):
    import earstage
    chain = {"earstage_chain": 1,
             "stages": [{"stage": "phasorfilt", "bank": {"flow": 200, "fhigh": 2000, "channels": 3}},
                        {"stage": "levelchirp", "fc": "bank", "channel": 2}],
             "taps": [{"of": "levelchirp"}, {"of": "input"}, {"of": "phasorfilt"}]}
    x = np.sin(np.arange(800) * 0.1)
    bank = earstage.Chain(chain).plan(8000.0)[0]["fc"]
    taps = earstage.Chain(chain).run(x, fs=8000.0)
    assert taps.run_info["taps"] == ["levelchirp", "input", "phasorfilt"]
    want = [[bank[1]], [], bank]
    assert [list(f) for f in taps.run_info["fc"]] == want
    r = earstage.Chain(chain).run(x, fs=8000.0, out=tmp_path / "r")
    assert [list(f) for f in read_result(tmp_path / "r").fc] == want


def test_sha256_of_a_file_agrees_with_hashlib(tmp_path):
    import hashlib
    f = tmp_path / "data.bin"
    f.write_bytes(os.urandom(100000))
    out = subprocess.run([TOOL, "sha256", str(f)], check=True, capture_output=True, text=True)
    assert out.stdout.strip() == hashlib.sha256(f.read_bytes()).hexdigest()
