"""The golden cases (tests/golden.txt) through both surfaces: the Octave
forms on the table's arrays, and the numpy functions with every
one-column signal given as a 1-D array; each output's hash must be the
table's. This host shares the C library of the C++ tests, so the libm cases
are checked too."""

import numpy as np
import pytest

import earstage
from support import golden_cases, golden_input, park_miller, sha256_of

BUILT = earstage._earstage.modules()
CASES = [c for c in golden_cases() if c["module"] in BUILT]


def test_the_generator_and_the_hash_are_the_tables():
    # The first numbers of the minimal standard generator from 1, and the
    # hash of 1.0 (its bytes 00 .. 00 f0 3f), as any implementation gives
    # them.
    assert list(park_miller(1, 3, 0.0, 2147483647.0)) == [16807.0, 282475249.0, 1622650073.0]
    one = "6c3c396ed6b5c36dcae172271f462051b1266b851e92df3deea8ac65478fd712"
    assert sha256_of(np.ones(1)) == sha256_of(np.ones((1, 1))) == one
    assert sha256_of(np.ones(1) + 0j) == sha256_of(np.r_[1.0, 0.0])
    assert {c["module"] for c in CASES} == set(BUILT), "every module has a golden case"


def one_dimensional(value):
    return value[:, 0] if value.ndim == 2 and value.shape[1] == 1 and value.shape[0] > 1 else value


@pytest.mark.parametrize("surface", ["octave", "numpy"])
@pytest.mark.parametrize("case", CASES, ids=[f"{c['module']}@{c['line']}" for c in CASES])
def test_golden_outputs(case, surface):
    inputs = [golden_input(recipe) for recipe in case["recipes"]]
    if surface == "octave":
        result = getattr(earstage.octave, case["module"])(*inputs)
    else:
        result = getattr(earstage, case["module"])(*[one_dimensional(v) for v in inputs])
    outputs = result if isinstance(result, tuple) else (result,)
    assert [sha256_of(out) for out in outputs] == case["hashes"], f"line {case['line']}"
