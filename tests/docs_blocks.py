"""Runs every code block of README.md and docs/*.md as written, so that the
pages cannot drift from the code:

    python3 tests/docs_blocks.py BUILD_DIR [PAGE...]

Each page runs in a folder of its own that holds what a clone holds after
the demo (build/, examples/, tools/), its blocks in the page's order:
```sh blocks with bash (python3 is the interpreter of the build's Python
package, build/python on its path), ```python blocks in one namespace a
page, ```octave blocks in one Octave session a page. A ```json block that
holds a chain must be, as JSON, a file of examples/. A block whose first
line is the comment "not run: REASON" is skipped and must give its reason;
other fences (```text: listings, folder trees, formulas) are not code.
Prints one line a page; exit status 1 when any block fails.
"""

import json
import os
import re
import subprocess
import sys
import tempfile
import time
import traceback
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]
FENCE = re.compile(r"^```(\w*)\n(.*?)^```$", re.M | re.S)
NOT_RUN = re.compile(r"^\s*(#|%)\s*not run( alone)?:\s*(\S.*)$")
DONE = "@@docs-block-done@@"


def blocks(page):
    """(line, language, text) of every fenced block of the page."""
    text = page.read_text()
    for match in FENCE.finditer(text):
        yield text.count("\n", 0, match.start()) + 1, match.group(1), match.group(2)


class Octave:
    """One octave-cli session; run() evaluates a block in its base workspace."""

    def __init__(self, cwd):
        self.process = subprocess.Popen(
            ["octave-cli", "--no-init-file", "--no-window-system", "--quiet"], cwd=cwd,
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)

    def run(self, path):
        self.process.stdin.write(
            f"try, eval (fileread ('{path}')); catch err, disp (['@@error@@ ' err.message]); "
            f"end; disp ('{DONE}'); fflush (stdout);\n")
        self.process.stdin.flush()
        lines = []
        for line in self.process.stdout:
            if line.strip() == DONE:
                break
            lines.append(line)
        else:
            return "Octave ended: " + "".join(lines[-10:])
        errors = [line for line in lines if line.startswith("@@error@@")]
        return errors[0][len("@@error@@ "):].strip() if errors else None

    def close(self):
        self.process.stdin.close()
        self.process.wait(timeout=60)


def run_page(page, build, work):
    """Runs the page's blocks in `work`; returns (ran, skipped, failures)."""
    for name, target in (("build", build), ("examples", ROOT / "examples"), ("tools", ROOT / "tools")):
        (work / name).symlink_to(target)
    python = sys.executable
    bin_dir = work / ".bin"
    bin_dir.mkdir()
    (bin_dir / "python3").symlink_to(python)
    env = dict(os.environ, PATH=f"{bin_dir}:{os.environ['PATH']}",
               PYTHONPATH=f"{build / 'python'}")
    namespace = {"__name__": "__main__"}
    octave = None
    ran, skipped, failures = 0, 0, []
    here = os.getcwd()
    os.chdir(work)
    try:
        for line, language, text in blocks(page):
            where = f"{page.relative_to(ROOT)}:{line}"
            if language in ("", "text"):
                continue
            first = text.splitlines()[0] if text.strip() else ""
            if NOT_RUN.match(first):
                skipped += 1
                continue
            ran += 1
            error = None
            if language == "sh":
                done = subprocess.run(["bash", "-euo", "pipefail", "-c", text], cwd=work, env=env,
                                      capture_output=True, text=True, timeout=600)
                if done.returncode != 0:
                    error = f"exit status {done.returncode}: {(done.stderr or done.stdout)[-800:]}"
            elif language == "python":
                try:
                    exec(compile(text, where, "exec"), namespace)
                except BaseException:  # a block that fails is reported, whatever it raised
                    error = traceback.format_exc(limit=3)[-1200:]
            elif language == "octave":
                if octave is None:
                    octave = Octave(work)
                path = work / f".block{line}.m"
                path.write_text(text)
                error = octave.run(path)
            elif language == "json":
                value = json.loads(text)
                if "earstage_chain" in value:
                    sources = [p for p in sorted((ROOT / "examples").glob("*.json"))
                               if json.loads(p.read_text()) == value]
                    if not sources:
                        error = "a chain that no file of examples/ holds"
            else:
                error = f"a block of unknown language {language!r} (sh, python, octave, json or text)"
            if error:
                failures.append(f"{where} ({language}): {error}")
    finally:
        os.chdir(here)
        if octave is not None:
            octave.close()
    return ran, skipped, failures


def main(argv):
    if not argv:
        sys.exit(__doc__.split("\n\n")[1].strip())
    build = Path(argv[0]).resolve()
    pages = [ROOT / p for p in argv[1:]] or [ROOT / "README.md", *sorted((ROOT / "docs").glob("*.md"))]
    failures = []
    for page in pages:
        start = time.monotonic()
        with tempfile.TemporaryDirectory() as work:
            ran, skipped, failed = run_page(page, build, Path(work))
        failures += failed
        print(f"{page.relative_to(ROOT)}: {ran} blocks run, {len(failed)} failed, {skipped} not run, "
              f"{time.monotonic() - start:.1f} s", flush=True)
    for failure in failures:
        print("FAIL " + failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
