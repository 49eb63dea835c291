"""The package's own surface: one hierarchy of errors, each name where the
docs say it is, the sound reader's own error, the command's version, its
map of results and a clean progress bar."""

import json
import pickle
import re
import subprocess
import sys
from pathlib import Path

import numpy as np
import pytest
import soundfile

import earstage
from earstage.corpus import output_name
import earstage.dask
from earstage import errors

ROOT = Path(__file__).resolve().parents[2]
CHAIN = {"earstage_chain": 1, "stages": [{"stage": "ihcpool", "id": "c"}],
         "taps": [{"of": "c", "mean": 100}]}


@pytest.mark.parametrize("name, bases", [
    ("InputError", (ValueError,)), ("InputTypeError", (TypeError,)),
    ("ChainError", (ValueError,)), ("SoundError", (ValueError,)),
    ("CorpusError", (ValueError,)), ("FileError", ()), ("ResultError", (ValueError,)),
])
def test_every_error_is_a_module_error_and_one_class_wherever_it_is_named(name, bases):
    error = getattr(earstage, name)
    assert issubclass(error, (earstage.ModuleError, *bases))
    assert all(issubclass(error, b) for b in (earstage.ModuleError, *bases))
    for module in (errors, earstage.chain, sys.modules["earstage.corpus"], earstage.dask,
                   earstage.result):
        assert getattr(module, name, error) is error, (module, name)


def test_a_file_error_pickles_whole():
    e = pickle.loads(pickle.dumps(earstage.FileError("/a.wav", "earstage_corpus:x", "why")))
    assert (e.path, e.identifier, e.message, str(e)) == ("/a.wav", "earstage_corpus:x", "why",
                                                          "earstage_corpus:x: why")


def test_the_sound_reader_raises_its_own_error(tmp_path):
    (tmp_path / "cut.wav").write_bytes(b"RIFF")
    for path in (tmp_path / "missing.wav", tmp_path / "cut.wav"):
        with pytest.raises(earstage.SoundError) as refused:
            earstage.read_sound(path)
        assert not isinstance(refused.value, earstage.ChainError)
        assert refused.value.identifier.startswith("earstage_chain:")
        assert str(path) in refused.value.message


def test_the_names_that_the_corpus_page_gives_are_there():
    text = (ROOT / "docs" / "corpus.md").read_text()
    for dotted in set(re.findall(r"`(earstage(?:\.\w+)+)`", text)):
        parts = dotted.split(".")
        value = earstage
        for part in parts[1:]:
            value = getattr(value, part)  # AttributeError names what the page gets wrong
    for module, name in re.findall(r"from (earstage[\w.]*) import (\w+)", text):
        __import__(module, fromlist=[name])
        getattr(sys.modules[module], name)


def command(*args, **kw):
    return subprocess.run([sys.executable, "-m", "earstage", *map(str, args)],
                          capture_output=True, text=True, timeout=120, **kw)


def test_the_command_tells_its_version():
    done = command("--version")
    assert (done.returncode, done.stdout) == (0, f"earstage {earstage.__version__}\n")


def test_the_command_names_each_inputs_result_folder(tmp_path):
    for name in ["a.wav", "b.wav"]:
        soundfile.write(str(tmp_path / name), np.zeros(1600), 16000)
    (tmp_path / "cut.wav").write_bytes(b"")
    out = tmp_path / "out"
    done = command("corpus", tmp_path / "a.wav", tmp_path / "b.wav", tmp_path / "cut.wav", "-c",
                   json.dumps(CHAIN), "-o", out, "--no-dask", "-q")
    assert done.returncode == 1
    shown = done.stdout.split("results:\n", 1)[1].splitlines()
    assert shown == [f"  {tmp_path / n} -> {out / output_name(tmp_path / n)}"
                     for n in ["a.wav", "b.wav"]]
    for line in shown:
        assert earstage.read_result(line.split(" -> ")[1]).complete


@pytest.mark.parametrize("tqdm", [True, False], ids=["tqdm", "a line"])
def test_the_progress_bar_reads_cleanly(tqdm):
    # Shown once a run has taken half a second: a long sound on one thread.
    script = ("import sys, numpy as np, earstage\n"
              + ("" if tqdm else "sys.modules['tqdm'] = None\n")
              + f"c = earstage.Chain({json.dumps(CHAIN)!r})\n"
              "c.run(np.zeros(48000 * 2000), fs=48000.0, threads=1, block=512)\n")
    done = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True,
                          timeout=300)
    assert done.returncode == 0, done.stderr
    lines = [x.strip() for x in re.split(r"[\r\n]", done.stderr) if x.strip()]
    assert lines and all(re.fullmatch(r"earstage: ([^|]*\| )?sound \S+ of 33:20\.0 \(\d+%\).*", x)
                         for x in lines), lines
    assert re.sub(r".*\| |earstage: ", "", lines[-1]).startswith("sound 33:20.0 of 33:20.0 (100%)")
