"""tools/deb.sh builds the three Debian packages offline from this tree, with
the project's version, and each holds what an install needs: every Octave
module as .oct (and .mex where the table has one) with its help beside it in
the package's architecture folder, Octave's description of the package, the
Python package for Debian's python3 with its extensions and its command, and
the docs and examples. (tools/deb_check.sh installs them on a system of
their own; lintian reads them there too.)"""

import os
import shutil
import subprocess
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parents[2]
VERSION = (ROOT / "VERSION").read_text().split()[0]

pytestmark = pytest.mark.skipif(shutil.which("dpkg-shlibdeps") is None, reason="needs dpkg-dev")


def modules(*hosts):
    listing = subprocess.run(["bash", str(ROOT / "tools" / "modules.sh"), *hosts],
                             capture_output=True, text=True, check=True).stdout
    return {line.split()[0] for line in listing.splitlines()}


def contents(deb):
    listing = subprocess.run(["dpkg-deb", "-c", str(deb)], capture_output=True, text=True,
                             check=True).stdout
    return {line.split()[5].lstrip(".") for line in listing.splitlines()}


def field(deb, name):
    return subprocess.run(["dpkg-deb", "-f", str(deb), name], capture_output=True, text=True,
                          check=True).stdout.strip()


def test_the_packages(tmp_path):
    env = dict(os.environ, EARSTAGE_BUILD_DIR=str(tmp_path))
    done = subprocess.run(["bash", str(ROOT / "tools" / "deb.sh")], env=env, capture_output=True,
                          text=True, timeout=900)
    assert done.returncode == 0, done.stdout + done.stderr
    debs = {p.name.split("_")[0]: p for p in (tmp_path / "deb").glob("*.deb")}
    assert sorted(debs) == ["earstage-doc", "octave-earstage", "python3-earstage"]
    for deb in debs.values():
        assert field(deb, "Version") == VERSION

    octave = contents(debs["octave-earstage"])
    archdirs = {p.rsplit("/", 1)[0] for p in octave if p.endswith(".oct")}
    assert len(archdirs) == 1, archdirs
    archdir = archdirs.pop()
    assert archdir.startswith(f"/usr/lib/{os.uname().machine}-linux-gnu/octave/packages/"
                              f"earstage-{VERSION}/")
    want = {f"{archdir}/{m}.oct" for m in modules("oct")} | {f"{archdir}/{m}.m" for m in modules()}
    want |= {f"{archdir}/{m}.mex" for m in modules("mex")}
    want |= {f"{archdir}/earstage_chain.oct", f"{archdir}/libearstage_threads.so",
             f"/usr/share/octave/packages/earstage-{VERSION}/packinfo/DESCRIPTION",
             f"/usr/share/octave/packages/earstage-{VERSION}/phasorbank.m",
             f"/usr/share/octave/packages/earstage-{VERSION}/earstage_demo.m"}
    assert want <= octave, sorted(want - octave)
    assert "octave-abi" in field(debs["octave-earstage"], "Depends")

    python = contents(debs["python3-earstage"])
    site = "/usr/lib/python3/dist-packages"
    for name in ("earstage/__init__.py", "earstage/_phasorbank.py", "earstage/libearstage_threads.so",
                 f"earstage-{VERSION}.dist-info/METADATA", f"earstage-{VERSION}.dist-info/entry_points.txt"):
        assert f"{site}/{name}" in python, name
    assert {p for p in python if p.startswith(f"{site}/earstage/_earstage.cpython-")}
    assert {p for p in python if p.startswith(f"{site}/earstage/_engine.cpython-")}
    assert "/usr/bin/earstage" in python and "/usr/share/man/man1/earstage.1.gz" in python
    assert "python3-numpy" in field(debs["python3-earstage"], "Depends")

    doc = contents(debs["earstage-doc"])
    base = "/usr/share/doc/earstage-doc"
    want = {f"{base}/README.md"} | {f"{base}/docs/{p.name}" for p in (ROOT / "docs").glob("*.md")}
    want |= {f"{base}/examples/{p.name}" for p in (ROOT / "examples").iterdir() if p.is_file()}
    assert want <= doc, sorted(want - doc)
    for deb in debs.values():
        name = deb.name.split("_")[0]
        assert f"/usr/share/doc/{name}/copyright" in contents(deb)
