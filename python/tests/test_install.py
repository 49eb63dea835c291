"""The installation of docs/hosts.md, as written: a virtual environment over
Debian's Python and pip install from the source tree, in a home folder of the
test's own; the README's example then runs on the installed package and
gives what the build's package gives, bit for bit, the installed package
reports the project's version and licence, and its command line is there."""

import os
import re
import subprocess
from pathlib import Path

import numpy as np

from support import assert_bits_equal

ROOT = Path(__file__).resolve().parents[2]


def section(path, title):
    text = (ROOT / path).read_text()
    return text.split(f"\n## {title}\n", 1)[1].split("\n## ", 1)[0]


def test_install_and_readme_example(tmp_path):
    commands = re.findall(r"^    (\S*python3 -m venv .*|\S*pip install .*)$",
                          section("docs/hosts.md", "Python"), re.M)
    assert len(commands) == 2, commands
    example = re.search(r"```python\n(.*?)```", section("README.md", "In Python"), re.S).group(1)
    assert len(example.strip().splitlines()) == 5

    home = tmp_path / "home"
    home.mkdir()
    env = {k: v for k, v in os.environ.items() if not k.startswith("PYTHON")}
    env.update(HOME=str(home), PIP_NO_INDEX="1", PIP_DISABLE_PIP_VERSION_CHECK="1")
    for command in commands:
        done = subprocess.run(["bash", "-c", command], cwd=ROOT, env=env,
                              capture_output=True, text=True, timeout=540)
        assert done.returncode == 0, f"{command}\n{done.stdout}\n{done.stderr}"

    # The example in the environment, from a folder without the sources.
    python = home / "venvs" / "earstage" / "bin" / "python"
    saved = tmp_path / "example.npz"
    script = example + (f"\nimport importlib.metadata as md\n"
                        f"np.savez({str(saved)!r}, c=c, y=y, v=v, "
                        f"where=np.array(earstage.__file__), version=np.array(earstage.__version__), "
                        f"dist=np.array(md.version('earstage')), "
                        f"licence=np.array(md.metadata('earstage')['License']))\n")
    done = subprocess.run([str(python), "-W", "error", "-c", script], cwd=tmp_path, env=env,
                          capture_output=True, text=True, timeout=120)
    assert done.returncode == 0, done.stderr
    installed = np.load(saved)
    # The command line, installed as a script of its own.
    done = subprocess.run([str(python.parent / "earstage"), "corpus", "--help"], cwd=tmp_path,
                          env=env, capture_output=True, text=True, timeout=120)
    assert done.returncode == 0 and "usage: earstage corpus" in done.stdout, done.stderr
    assert str(installed["where"]).startswith(str(home / "venvs")), installed["where"]
    version = (ROOT / "VERSION").read_text().strip()
    assert str(installed["version"]) == str(installed["dist"]) == version
    assert str(installed["licence"]) == "MIT"

    here = {}
    exec(example, here)
    assert_bits_equal((installed["c"], installed["y"], installed["v"]),
                      (here["c"], here["y"], here["v"]))
    assert here["c"].shape == (4800, 2) and here["y"].shape == (4800,)
