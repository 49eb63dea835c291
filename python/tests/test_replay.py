"""Every call of the gateway tests, the hostile table of refusals among them,
replayed through this host: the case log (tests/support/caselog.h) that the
gateway tests write, named by EARSTAGE_CASES (set by CTest). Each call must
answer as the test host did: the same error identifier and message, or the
same outputs bit for bit, and the same console text.

Every call goes to the extension as the host arrays it was recorded with
(every class the test host has, whether or not numpy has it); the calls
whose inputs are all double arrays go through the public functions too, with
numpy arrays, their refusals raised and their text warned."""

import os
import struct
import warnings
from pathlib import Path

import numpy as np
import pytest

import earstage
from earstage import _earstage

# The test host's classes, in the order of its ClassId, with the kind that
# the scalar reading sees.
CLASSES = [("double", "numeric"), ("single", "numeric"), ("int8", "numeric"),
           ("uint8", "numeric"), ("int16", "numeric"), ("uint16", "numeric"),
           ("int32", "numeric"), ("uint32", "numeric"), ("int64", "numeric"),
           ("uint64", "numeric"), ("logical", "logical"), ("char", "char"),
           ("cell", "other"), ("struct", "other")]


class Reader:
    def __init__(self, data):
        self.data = data
        self.at = 0

    def take(self, fmt):
        values = struct.unpack_from(fmt, self.data, self.at)
        self.at += struct.calcsize(fmt)
        return values

    def text(self):
        (n,) = self.take("<Q")
        if self.at + n > len(self.data):
            raise ValueError("a text runs past the end")
        self.at += n
        return self.data[self.at - n:self.at].decode("latin-1")

    def doubles(self):
        (n,) = self.take("<Q")
        values = np.frombuffer(self.data, "<f8", n, self.at).astype(np.float64)
        self.at += 8 * n
        return values

    def array(self):
        class_id, rows, cols, is_complex, is_sparse = self.take("<5i")
        (n,) = self.take("<Q")
        higher = self.take(f"<{n}i")
        re, im = self.doubles(), self.doubles()
        a = dict(class_id=class_id, rows=rows, cols=cols, higher=higher,
                 complex=bool(is_complex), sparse=bool(is_sparse), re=re, im=im)
        if CLASSES[class_id][0] == "char":
            a["text"] = self.text()
        if CLASSES[class_id][0] == "struct":
            (n,) = self.take("<Q")
            a["fields"] = [(self.text(), self.array()) for _ in range(n)]
        return a


def read_log(path):
    r = Reader(Path(path).read_bytes())
    cases = []
    try:
        while r.at < len(r.data):
            cases.append(read_case(r))
    except (struct.error, ValueError, UnicodeDecodeError) as e:
        raise ValueError(f"{path}: the log ends inside a case ({e})") from None
    return cases


def read_case(r):
    module = r.text()
    (nlhs, count) = r.take("<iQ")
    inputs = [r.array() for _ in range(count)]
    (failed,) = r.take("<i")
    error_id, message, printed = r.text(), r.text(), r.text()
    (slots,) = r.take("<Q")
    outputs = [r.array() if r.take("<i")[0] else None for _ in range(slots)]
    return dict(module=module, nlhs=nlhs, inputs=inputs, failed=bool(failed),
                id=error_id, message=message, printed=printed, outputs=outputs)


def load_cases():
    path = os.environ.get("EARSTAGE_CASES")
    if not path or not Path(path).is_file():
        return []
    cases = read_log(path)
    seen = {}
    for c in cases:
        seen[c["module"]] = seen.get(c["module"], 0) + 1
        c["name"] = f"{c['module']}#{seen[c['module']]}"
    return cases


CASES = load_cases()
BUILT = set(_earstage.modules())


def described(a):
    """The extension's description of a recorded host array."""
    name, kind = CLASSES[a["class_id"]]
    count = int(np.prod((a["rows"], a["cols"]) + a["higher"]))
    if name == "struct" and (a["rows"], a["cols"]) == (1, 1) and a["fields"]:
        return {field: described(value) for field, value in a["fields"]}
    if name == "char":
        text = a["text"]
        return (name, kind, a["rows"], a["cols"], count, None, None,
                float(ord(text[0])) if text else 0.0, False, a["higher"], text)
    if name != "double" or a["sparse"]:
        # Other classes hold zeros in the test host, and no planes here.
        return (name, kind, a["rows"], a["cols"], count, None, None, 0.0, a["sparse"],
                a["higher"])
    im = a["im"] if a["complex"] else None
    return ("double", kind, a["rows"], a["cols"], count, a["re"], im,
            float(a["re"][0]) if count else 0.0, False, a["higher"])


def as_numpy(a):
    """A recorded double array as numpy holds it (Fortran order, every
    dimension)."""
    shape = (a["rows"], a["cols"]) + a["higher"]
    re = a["re"].reshape(shape, order="F")
    if a["complex"]:
        return np.asfortranarray(re + 1j * a["im"].reshape(shape, order="F"))
    return np.asfortranarray(re)


def bits(x):
    return np.ascontiguousarray(x, dtype=np.float64).view(np.uint64)


def assert_output(got, want, where):
    name = CLASSES[want["class_id"]][0]
    if name == "char":
        assert got == want["text"], where
        return
    if name == "struct":
        # The extension's dict (a stream module's state in its Octave form).
        fields = got
        assert list(fields) == [field for field, _ in want["fields"]], where
        for field, value in want["fields"]:
            assert_output(fields[field], value, f"{where}, field {field}")
        return
    assert got.shape == (want["rows"], want["cols"]), where
    if want["complex"]:
        assert got.dtype == np.complex128, where
        assert np.array_equal(bits(got.real.ravel(order="F")), bits(want["re"])), where
        assert np.array_equal(bits(got.imag.ravel(order="F")), bits(want["im"])), where
    else:
        assert got.dtype == np.float64, where
        assert np.array_equal(bits(got.ravel(order="F")), bits(want["re"])), where


def test_the_log_is_there():
    assert CASES, "EARSTAGE_CASES names no case log (CTest sets it)"
    assert BUILT & {c["module"] for c in CASES}


@pytest.mark.parametrize("case", [c for c in CASES if c["module"] in BUILT],
                         ids=lambda c: c["name"])
def test_the_extension_answers_as_the_test_host(case):
    outputs, printed, error_id, message = _earstage.call(
        case["module"], max(case["nlhs"], 1), [described(a) for a in case["inputs"]])
    assert printed == case["printed"]
    if case["failed"]:
        assert (error_id, message) == (case["id"], case["message"])
        return
    assert error_id is None, f"{error_id}: {message}"
    assert len(outputs) == len(case["outputs"])
    for k, (got, want) in enumerate(zip(outputs, case["outputs"]), 1):
        assert (got is None) == (want is None), f"slot {k}"
        if want is not None:
            assert_output(got, want, f"output {k}")


def public(case):
    return (case["module"] in BUILT and all(
        a["class_id"] == 0 and not a["sparse"] for a in case["inputs"]))


@pytest.mark.parametrize("case", [c for c in CASES if public(c)], ids=lambda c: c["name"])
def test_the_function_answers_as_the_test_host(case):
    function = getattr(earstage.octave, case["module"])
    args = [as_numpy(a) for a in case["inputs"]]
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        try:
            result = function(*args)
        except earstage.ModuleError as refused:
            assert case["failed"], f"{refused.identifier}: {refused.message}"
            assert (refused.identifier, refused.message) == (case["id"], case["message"])
            result = None
    printed = "".join(str(w.message) for w in caught
                      if issubclass(w.category, earstage.ConsoleMessage))
    assert printed == case["printed"]
    if case["failed"]:
        assert result is None, "the call returned"
        return
    results = result if isinstance(result, tuple) else (result,)
    # The function asks for every output; the test host's call may have
    # asked for fewer.
    for k, (got, want) in enumerate(zip(results, case["outputs"]), 1):
        if want is not None:
            assert_output(got, want, f"output {k}")
