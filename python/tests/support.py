"""Shared test fixtures: signals, a bit-for-bit compare, and the Octave
modules run on the same inputs."""

import os
import subprocess
import tempfile
import warnings
from pathlib import Path

import numpy as np
import pytest

import earstage

HERE = Path(__file__).resolve().parent


def noise(samples, channels=None, seed=0, lo=-1.0, hi=1.0):
    """Uniform noise, samples x channels (a 1-D array when channels is None)."""
    rng = np.random.default_rng(seed)
    shape = (samples,) if channels is None else (samples, channels)
    return np.asfortranarray(rng.uniform(lo, hi, size=shape))


def tone(samples, freq, fs, amp=1.0):
    return amp * np.sin(2 * np.pi * freq * np.arange(samples) / fs)


def random_bank(order, channels=3, samples=500):
    """(num, den, x): random complex numerators and denominators of `order`
    with their roots inside radius 0.9, and a normal signal."""
    rng = np.random.default_rng(order)
    x = rng.standard_normal(samples)
    num = rng.standard_normal((channels, order + 1)) + 1j * rng.standard_normal((channels, order + 1))
    rows = []
    for _ in range(channels):
        poles = (0.1 + 0.8 * rng.uniform(size=order)) * np.exp(2j * np.pi * rng.uniform(size=order))
        rows.append((1.5 - 0.5j) * np.poly(poles) if order else np.array([1.5 - 0.5j]))
    return num, np.array(rows), x


def ihc_signal():
    """300 x 4: noise around the hair cell's offset, a loud burst after a
    pause, a tone, and noise with a NaN part-way."""
    rng = np.random.default_rng(2)
    x = np.column_stack([40 * rng.uniform(size=300) - 20,
                         np.r_[-40 * np.ones(100), 5000 * np.ones(200)],
                         1000 * np.sin(2 * np.pi * 440 * np.arange(300) / 20000),
                         100 * rng.uniform(size=300) - 50])
    x[149, 3] = np.nan
    return np.asfortranarray(x)


def with_printed(call):
    """Runs call(); returns its result and the console text it gave (every
    earstage.ConsoleMessage, joined)."""
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        result = call()
    return result, "".join(str(w.message) for w in caught
                           if issubclass(w.category, earstage.ConsoleMessage))


def assert_bits_equal(actual, expected, what="", any_nan=False):
    """Equal shapes and equal bits, both planes of a complex array; reports
    the first element that differs. Tuples of outputs compare output by
    output. With `any_nan`, a NaN matches a NaN of any sign or payload (for
    worked values written as literals). Texts (console text beside an
    output) compare as texts."""
    if isinstance(actual, str) or isinstance(expected, str):
        assert actual == expected, what
        return
    if isinstance(actual, tuple) or isinstance(expected, tuple):
        assert isinstance(actual, tuple) and isinstance(expected, tuple), what
        assert len(actual) == len(expected), what
        for k, (a, e) in enumerate(zip(actual, expected), start=1):
            assert_bits_equal(a, e, f"{what} output {k}", any_nan)
        return
    actual = np.asarray(actual)
    expected = np.asarray(expected)
    assert actual.shape == expected.shape, f"{what}: shape {actual.shape} vs {expected.shape}"
    planes = [(np.real(actual), np.real(expected))]
    if np.iscomplexobj(actual) or np.iscomplexobj(expected):
        planes.append((np.imag(actual), np.imag(expected)))
    for a, e in planes:
        a = np.ascontiguousarray(a, dtype=np.float64).view(np.uint64)
        e = np.ascontiguousarray(e, dtype=np.float64).view(np.uint64)
        differ = a != e
        if any_nan:
            differ &= ~(np.isnan(a.view(np.float64)) & np.isnan(e.view(np.float64)))
        differ = np.flatnonzero(differ.ravel(order="F"))
        if differ.size:
            k = differ[0]
            av = a.view(np.float64).ravel(order="F")[k]
            ev = e.view(np.float64).ravel(order="F")[k]
            pytest.fail(f"{what}: {differ.size} elements differ; first at {k} "
                        f"(column-major): {av!r} vs {ev!r}")


class FakeSparse:
    """Stands in for a SciPy sparse matrix (recognised by its module)."""
    __module__ = "scipy.sparse._csc"

    def __init__(self, shape=(4, 2)):
        self.shape = shape

    def tocsc(self):
        return self

    def __getitem__(self, index):
        return 0.0


def octave_available():
    return bool(os.environ.get("EARSTAGE_OCTAVE_CLI")) and bool(
        os.environ.get("EARSTAGE_OCTAVE_DIR"))


def _write_array(path, value):
    value = np.asarray(value)
    code = 1 if value.dtype == np.int64 else 0
    dims = list(value.shape) + [1] * (2 - value.ndim)
    data = np.ravel(value, order="F")
    head = [code, float(np.iscomplexobj(value)), len(dims)] + dims
    planes = [np.real(data)] + ([np.imag(data)] if np.iscomplexobj(value) else [])
    np.concatenate([head] + planes).astype("<f8").tofile(path)


def _read_array(path):
    values = np.fromfile(path, dtype="<f8")
    rows, cols = int(values[2]), int(values[3])
    n = rows * cols
    re = values[4:4 + n].reshape((rows, cols), order="F")
    if values[1]:
        return re + 1j * values[4 + n:4 + 2 * n].reshape((rows, cols), order="F")
    return re


class OctaveResult:
    def __init__(self, outputs=None, printed="", error_id=None, message=None):
        self.outputs = outputs
        self.printed = printed
        self.error_id = error_id
        self.message = message


def run_in_octave(calls):
    """Runs every (module, nargout, inputs) in one octave-cli with the built
    Octave modules; returns one OctaveResult per call."""
    with tempfile.TemporaryDirectory() as folder:
        folder = Path(folder)
        with open(folder / "calls.txt", "w") as listing:
            for index, (module, nargout, inputs) in enumerate(calls):
                listing.write(f"{module} {nargout} {len(inputs)}\n")
                for k, value in enumerate(inputs, start=1):
                    _write_array(folder / f"in_{index}_{k}.bin", value)
        script = (f"addpath('{os.environ['EARSTAGE_OCTAVE_DIR']}'); addpath('{HERE}'); "
                  f"run_modules('{folder}'); disp('octave run completed')")
        done = subprocess.run(
            [os.environ["EARSTAGE_OCTAVE_CLI"], "--no-init-file", "--no-window-system",
             "--quiet", "--eval", script],
            capture_output=True, text=True, timeout=240)
        assert "octave run completed" in done.stdout, done.stdout + done.stderr
        results = []
        for index, (module, nargout, inputs) in enumerate(calls):
            lines = (folder / f"result_{index}.txt").read_text().split("\n")
            if lines[0] == "error":
                results.append(OctaveResult(error_id=lines[1], message=lines[2]))
            else:
                outputs = [_read_array(folder / f"out_{index}_{k}.bin")
                           for k in range(1, nargout + 1)]
                results.append(OctaveResult(outputs=outputs, printed=lines[1]))
        return results


GOLDEN = HERE.parents[1] / "tests" / "golden.txt"


def golden_cases():
    """The golden cases (tests/golden.txt): dicts of module, pin, the input
    recipes, the output hashes and the line's number."""
    cases = []
    for number, line in enumerate(GOLDEN.read_text().splitlines(), start=1):
        if not line.strip() or line.startswith("#"):
            continue
        head, hashes = line.split("->")
        module, pin, *recipes = head.split()
        cases.append({"module": module, "pin": pin, "recipes": recipes,
                      "hashes": hashes.split(), "line": number})
    return cases


def park_miller(seed, count, lo, hi):
    """count numbers lo + (hi - lo) u of the Park-Miller generator from seed,
    in exact double arithmetic."""
    values = np.empty(count)
    s = seed
    for k in range(count):
        s = 16807 * s % 2147483647
        values[k] = s / 2147483647
    return lo + (hi - lo) * values


def golden_input(recipe):
    """The array a recipe of the golden table makes (2-D, column-major)."""
    kind, rest = recipe.split(":", 1)
    if kind == "v":
        return np.array([[float(v) for v in rest.split(",")]])
    seed, rows, cols, lo, hi = rest.split(":")
    rows, cols = int(rows), int(cols)
    n = rows * cols
    planes = park_miller(int(seed), n * (1 if kind == "r" else 2), float(lo), float(hi))
    value = planes[:n].reshape((rows, cols), order="F")
    if kind == "r":
        return value
    value = value + 1j * planes[n:].reshape((rows, cols), order="F")
    if kind == "m":
        value[:, 0] = 1
    return np.asfortranarray(value)


def sha256_of(output):
    """The golden hash of one output: its doubles little-endian, column-major,
    the real plane and then, for a complex output, the imaginary plane."""
    import hashlib
    digest = hashlib.sha256()

    def update(output):
        # A stream module's state (a dict, or a State): its fields' doubles
        # in order, its text none.
        if isinstance(output, str):
            return
        if isinstance(output, dict) or hasattr(output, "to_dict"):
            for value in (output if isinstance(output, dict) else output.to_dict()).values():
                update(value)
            return
        output = np.asarray(output)
        planes = [output.real, output.imag] if np.iscomplexobj(output) else [output]
        for plane in planes:
            digest.update(np.ravel(plane, order="F").astype("<f8").tobytes())

    update(output)
    return digest.hexdigest()
