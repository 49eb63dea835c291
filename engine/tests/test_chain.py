"""earstage.Chain against the modules called one by one on the whole signal
with the same glue, for several block lengths and thread counts; its inputs,
result folders, Ctrl-C and resume, progress; the refusal table; the call
forms that only Python has."""

import json
import math
import os
import signal
import subprocess
import threading
from pathlib import Path

import numpy as np
import pytest
import soundfile

import earstage
from earstage import octave

HERE = Path(__file__).resolve().parent
FS = 20000.0
N = 6000
C0 = 0.0012953543974203723


def signal_x():
    t = np.arange(N) / FS
    return (0.05 * np.sin(2 * np.pi * 1000 * t) * (1 + (t > 0.1))
            + 0.01 * np.sin(2 * np.pi * 3170 * t + t ** 2))


DEMO = {
    "earstage_chain": 1,
    "stages": [
        {"stage": "phasorfilt", "id": "bm",
         "bank": {"flow": 100, "fhigh": 8000, "fhigh_fraction": 0.4, "channels": 12}},
        {"stage": "scale", "id": "bm_mpa", "factor": 1000},
        {"stage": "levelchirp", "id": "chirp", "fc": "bank", "channel": {"nearest": 1000}},
        {"stage": "ihcpool", "id": "cleft", "input": "bm_mpa"},
        {"stage": "scale", "divisor": C0},
        {"stage": "adaptloop_multi", "id": "adapted", "tau": 0.010},
        {"stage": "scale", "input": "cleft", "factor": 50000, "divisor": "fs"},
        {"stage": "deadtime", "id": "prob"},
        {"stage": "scale", "id": "rate", "factor": "fs"},
        {"stage": "logtrack", "id": "net"},
        {"stage": "scale", "input": "net.adapted", "divisor": math.exp(4)},
        {"stage": "softsat", "id": "squashed"},
        {"stage": "power", "id": "sq", "input": "bm", "exponent": 2},
        {"stage": "power", "id": "cube", "input": "bm", "exponent": 3},
        {"stage": "power", "id": "inv", "input": "cleft", "exponent": -1},
        {"stage": "power", "id": "root", "input": "cleft", "exponent": 0.5},
        {"stage": "offset", "id": "shifted", "input": "bm", "value": 0.25},
        {"stage": "rectify", "id": "half", "input": "bm"},
        {"stage": "rectify", "id": "full", "input": "bm", "mode": "full"},
        {"stage": "levelchirp", "id": "chirps", "input": "bm_mpa", "fc": "bank"},
        {"stage": "ihcpool_param", "id": "ihcp", "input": "bm_mpa",
         "params": [4, 250, 1800, 5, 2400, 6000, 60]},
        {"stage": "adaptloop", "id": "loop", "input": "input", "coef": 0.99, "state": 0.5},
    ],
    "taps": [{"of": name} for name in (
        "bm", "chirp", "chirp.level", "cleft", "adapted", "prob", "rate", "net",
        "net.adapted", "squashed", "sq", "cube", "inv", "root", "shifted", "half", "full",
        "chirps", "chirps.level", "ihcp", "loop", "input")]
    + [{"name": "cleft_ms", "of": "cleft", "mean": 20},
       {"name": "every3", "of": "squashed", "every": 3}],
}


def by_modules(x):
    """Every tap of DEMO from the modules (their Octave forms) on the whole
    signal, the glue as the m-code writes it."""
    chain = earstage.Chain(DEMO)
    bank = chain.plan(FS)[0]
    fc = np.array(bank["fc"])
    k = int(np.argmin(np.abs(fc - 1000)))
    bm = octave.phasorfilt(bank["b"], bank["a"], x)[0]
    chirp, level = octave.levelchirp(1000 * bm[:, k], fc[k], FS)
    cleft = octave.ihcpool(1000 * bm, FS)
    adapted = octave.adaptloop_multi(cleft / C0, math.exp(-1 / (0.010 * FS)))
    prob = octave.deadtime(50000 * cleft / FS, FS)
    rate = prob * FS
    net, netv = octave.logtrack(rate, FS)
    squashed = octave.softsat(netv / math.exp(4))
    pairs = [octave.levelchirp(1000 * bm[:, j], fc[j], FS) for j in range(12)]
    column = lambda v: np.asarray(v).reshape(-1, 1)
    frames = N // 20
    return {
        "bm": bm, "chirp": column(chirp), "chirp.level": column(level), "cleft": cleft,
        "adapted": adapted, "prob": prob, "rate": rate, "net": net, "net.adapted": netv,
        "squashed": squashed, "sq": bm * bm, "cube": bm * bm * bm, "inv": 1 / cleft,
        "root": np.vectorize(math.pow)(cleft, 0.5), "shifted": bm + 0.25,
        "half": np.where(bm > 0, bm, 0.0), "full": np.abs(bm),
        "chirps": np.hstack([column(p[0]) for p in pairs]),
        "chirps.level": np.hstack([column(p[1]) for p in pairs]),
        "ihcp": octave.ihcpool_param(1000 * bm, FS, np.array([4, 250, 1800, 5, 2400, 6000, 60.0])),
        "loop": column(octave.adaptloop(x, 0.99, 0.5)[0]), "input": column(x),
        # A frame's sum from 0 in time order, then divided (Octave's mean).
        "cleft_ms": np.array([[sum_in_order(cleft[f * 20:(f + 1) * 20, j]) / 20
                               for j in range(12)] for f in range(frames)]),
        "every3": squashed[::3],
    }


def sum_in_order(v):
    s = 0.0
    for value in v:
        s += value
    return s


def same(a, b):
    a, b = np.asarray(a), np.asarray(b)
    return a.shape == b.shape and a.tobytes() == b.tobytes()


@pytest.fixture(scope="module")
def want():
    return by_modules(signal_x())


@pytest.mark.parametrize("block,threads", [(1, 1), (7, 3), (512, 2), (100000, 0)])
def test_every_tap_is_the_modules_on_the_whole_signal(want, block, threads):
    got = earstage.Chain(DEMO).run(signal_x(), FS, block=block, threads=threads)
    assert set(got) == set(want)
    for name, rows in want.items():
        assert same(got[name], rows), name
    assert got.run_info["threads"] == (threads or got.run_info["threads"])
    assert got.run_info["rates"]["cleft_ms"] == FS / 20


def test_the_chain_as_text_a_file_and_a_dict(tmp_path):
    text = json.dumps(DEMO)
    path = tmp_path / "chain file.json"
    path.write_text(text)
    x = signal_x()
    one = earstage.Chain(DEMO).run(x, FS)
    for chain in (text, path, str(path), earstage.Chain(text)):
        other = earstage.Chain(chain).run(x, FS, progress=False)
        assert all(same(one[k], other[k]) for k in one)
    assert earstage.Chain(text).canonical == earstage.Chain(path).canonical
    assert earstage.Chain(DEMO).description()["stages"][1]["id"] == "bm_mpa"


def test_inputs_of_every_layout_and_sound_files(tmp_path):
    chain = earstage.Chain({"earstage_chain": 1, "stages": [DEMO["stages"][0]],
                            "taps": [{"of": "bm"}, {"of": "input"}]})
    x = signal_x()
    y = np.column_stack([x, 0.5 * x[::-1]])
    mono = (y[:, 0] + y[:, 1]) / 2
    base = chain.run(mono, FS)
    for layout in (y, np.asfortranarray(y), np.ascontiguousarray(y.T).T, y[::-1][::-1], y.tolist()):
        got = chain.run(layout, FS)
        assert same(got["input"], base["input"])
        assert same(got["bm"], base["bm"])
    # A row is one channel; float32 is read as its values.
    assert same(chain.run(mono[None, :], FS)["bm"], base["bm"])
    f32 = mono.astype(np.float32)
    assert same(chain.run(f32, FS)["bm"], chain.run(f32.astype(np.float64), FS)["bm"])
    # Files in several forms: the samples that soundfile reads.
    for name, subtype in (("a b.wav", "PCM_24"), ("c.flac", "PCM_16"), ("d.wav", "FLOAT")):
        path = tmp_path / name
        soundfile.write(path, y, int(FS), subtype=subtype)
        read, _ = soundfile.read(path, dtype="float64", always_2d=True)
        got = chain.run(path, progress=False)
        assert same(got["input"], ((read[:, 0] + read[:, 1]) / 2).reshape(-1, 1)), name
        assert got.run_info["input"] == str(path)


def test_a_file_name_that_is_not_utf8(tmp_path):
    # As os.fsdecode gives it: the engine opens that file, names it back the
    # same, and a refusal shows its bytes.
    chain = earstage.Chain({"earstage_chain": 1, "stages": [DEMO["stages"][0]],
                            "taps": [{"of": "input"}]})
    path = os.fsdecode(bytes(tmp_path) + b"/s\xff.wav")
    x = signal_x()
    soundfile.write(os.fsencode(path), x, int(FS), subtype="DOUBLE")
    assert chain.run(path, progress=False).run_info["input"] == path
    assert chain.run(path, out=tmp_path / "r\udcff", progress=False).run_info["input"] == path
    assert same(earstage.read_sound(path)[0][:, 0], x)
    with pytest.raises(earstage.ChainError, match=r"cannot read '.*/t\\xff.wav'"):
        chain.run(path.replace("s", "t"), progress=False)


def test_a_result_folder_and_resume(tmp_path, want):
    out = tmp_path / "out"
    r = earstage.Chain(DEMO).run(signal_x(), FS, out=out, block=1000, durable=False)
    assert isinstance(r, earstage.result.Result)
    assert r.complete and r.samples_done == N
    for name in ("cleft", "chirp.level", "cleft_ms", "every3"):
        assert same(r.tap(name), want[name]), name
    assert r.run_info["samples_done"] == N
    with pytest.raises(earstage.ChainError) as e:
        earstage.Chain(DEMO).run(signal_x(), FS, out=out)
    assert e.value.identifier == "earstage_chain:outputExists"
    again = earstage.Chain(DEMO).run(signal_x(), FS, out=out, resume=True)
    assert again.run_info["complete_before"]


LONG = {"earstage_chain": 1,
        "stages": [{"stage": "phasorfilt", "id": "bm",
                    "bank": {"flow": 100, "fhigh": 8000, "channels": 32}},
                   {"stage": "rectify"}, {"stage": "logtrack"}],
        "taps": [{"of": "logtrack", "mean": 200}, {"of": "bm", "every": 997}]}


class Stop(Exception):
    pass


def test_ctrl_c_stops_between_blocks_and_the_folder_resumes(tmp_path):
    x = 0.1 * np.sin(0.001 * np.arange(1, 2400001) ** 1.5)
    out = tmp_path / "stopped"
    chain = earstage.Chain(LONG)

    def stop(signum, frame):
        raise Stop()

    old = signal.signal(signal.SIGINT, stop)
    try:
        timer = threading.Timer(0.5, os.kill, (os.getpid(), signal.SIGINT))
        timer.start()
        with pytest.raises(Stop):
            chain.run(x, FS, out=out, threads=1, progress=False)
        timer.join()
    finally:
        signal.signal(signal.SIGINT, old)
    r = earstage.read_result(out)
    assert not r.complete and 0 < r.samples_done < len(x)
    chain.run(x, FS, out=out, resume=True, progress=False)
    whole = chain.run(x, FS, progress=False)
    r = earstage.read_result(out)
    assert r.complete
    assert same(r.tap("logtrack"), whole["logtrack"])
    assert same(r.tap("bm"), whole["bm"])


def test_progress_through_a_callback_tqdm_or_nothing(capsys):
    x = 0.1 * np.sin(0.001 * np.arange(1, 3000001) ** 1.5)
    chain = earstage.Chain(LONG)
    seen = []
    chain.run(x, FS, threads=1, progress=lambda done, total, line: seen.append((done, total, line)))
    assert len(seen) >= 2
    assert seen[-1][0] == seen[-1][1] == len(x) / FS
    assert seen[-1][2].startswith("sound 2:30.0 of 2:30.0 (100%)")
    capsys.readouterr()
    chain.run(x, FS, threads=1)
    assert "earstage" in capsys.readouterr().err
    chain.run(x, FS, threads=1, progress=False)
    assert capsys.readouterr().err == ""
    # A callback that raises stops the run with its exception.
    def fail(done, total, line):
        raise Stop()
    with pytest.raises(Stop):
        chain.run(x, FS, threads=1, progress=fail)


def test_the_refusal_table(tmp_path):
    d = str(tmp_path / "refusals")
    subprocess.run([os.environ["EARSTAGE_TESTTOOL"], "refusal-files", d], check=True)
    table = json.loads((HERE / "chain_refusals.json").read_text())
    for c in table["cases"]:
        sub = lambda s: s.replace("{dir}", d)
        i, o = c["input"], c["options"]
        if "file" in i:
            args = (sub(i["file"]),)
        else:
            args = (0.25 * np.sin(0.05 * np.arange(i["samples"])), i["fs"])
        kwargs = {k: v for k, v in o.items() if k in ("block", "threads", "resume")}
        if "folder" in o:
            kwargs["out"] = sub(o["folder"])
        with pytest.raises(earstage.ChainError) as e:
            chain = earstage.Chain(sub(c["chain"]))
            chain.run(*args, progress=False, **kwargs)
        assert e.value.identifier == c["id"], c["name"]
        assert e.value.message == sub(c["message"]), c["name"]


@pytest.mark.parametrize("call,identifier", [
    (lambda c, x: c.run(x), "badCall"),                       # no fs
    (lambda c, x: c.run("a.wav", 20000), "badCall"),          # fs for a file
    (lambda c, x: c.run(x + 1j, FS), "badCall"),
    (lambda c, x: c.run(np.zeros((4, 2, 2)), FS), "badCall"),
    (lambda c, x: c.run(x.astype(np.int64), FS), "badCall"),
    (lambda c, x: c.run(x, "fast"), "badCall"),
    (lambda c, x: c.run(x, FS, block=2.5), "badOption"),
    (lambda c, x: c.run(x, FS, progress="yes"), "badOption"),
    (lambda c, x: c.run(x, FS, out=""), "badCall"),
    (lambda c, x: earstage.Chain(42), "badCall"),
    (lambda c, x: earstage.Chain(dict(DEMO, extra=float("nan"))), "badChain"),
])
def test_what_only_python_hands_it(call, identifier):
    with pytest.raises(earstage.ChainError) as e:
        call(earstage.Chain(DEMO), signal_x())
    assert e.value.identifier == "earstage_chain:" + identifier
