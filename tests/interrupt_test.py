"""Ctrl-C in a session of Octave: a child octave-cli, fed its commands on
standard input as a user types them, runs calls of a long module one after
the other; SIGINT arrives in the middle. The session must stay usable, the
interrupted call must have returned nothing (no result past the ones that
ended), and the next call must give what the module gives undisturbed.
Prints how long the answer took; asserts nothing on it.

    python3 tests/interrupt_test.py OCTAVE_CLI MODULE_DIR
"""
import os
import select
import signal
import subprocess
import sys
import time

OCTAVE, FOLDER = sys.argv[1], sys.argv[2]
RUNS = 40


def read_until(process, marker, timeout):
    """The session's output up to the line holding `marker`."""
    out = b""
    end = time.monotonic() + timeout
    while marker.encode() not in out:
        left = end - time.monotonic()
        if left <= 0 or process.poll() is not None:
            sys.exit(f"no {marker!r} from the session; it wrote:\n{out.decode(errors='replace')}")
        ready, _, _ = select.select([process.stdout], [], [], left)
        if ready:
            out += os.read(process.stdout.fileno(), 65536)
    return out.decode(errors="replace")


def main():
    session = subprocess.Popen(
        [OCTAVE, "--no-init-file", "--no-window-system", "--quiet", "--interactive",
         "--no-line-editing"],
        stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)

    def type_in(line):
        session.stdin.write((line + "\n").encode())
        session.stdin.flush()

    type_in(f"addpath ('{FOLDER}'); rand ('seed', 3); x = 10 * rand (441000, 32);")
    type_in("ref = logtrack (x(1:2000, 1:5), 44100); earstage_threads (2); y = {};")
    type_in("disp ('ready'); for r = 1:%d, y{r} = logtrack (x, 44100); end; disp ('ran through')" % RUNS)
    read_until(session, "ready", 120)
    time.sleep(1.0)
    sent = time.monotonic()
    session.send_signal(signal.SIGINT)
    # The prompt comes back; the session goes on with the next commands.
    type_in("disp ('back'); printf ('results %d\\n', numel (y));")
    type_in("again = logtrack (x(1:2000, 1:5), 44100); printf ('same %d\\n', isequal (again, ref));")
    type_in("disp ('over')")
    out = read_until(session, "over", 120)
    answered = time.monotonic() - sent
    type_in("exit")
    session.wait(timeout=60)

    assert "ran through" not in out, "the loop was not interrupted:\n" + out
    assert "back" in out, out
    results = int(out.split("results ")[1].split()[0])
    assert results < RUNS, out
    assert "same 1" in out, "the call after the interrupt differs:\n" + out
    print(f"interrupted after {results} of {RUNS} calls; the session answered "
          f"{answered:.2f} s after SIGINT")


main()
