"""The host over numpy: how inputs reach the gateways (dtypes, memory orders,
shapes, classes), how outputs, console text and refusals come back, the GIL
and threads, and the extension's private symbols."""

import ctypes
import math
import sys
import threading
import warnings
from pathlib import Path

import numpy as np
import pytest

import earstage
from earstage import _call
from support import FakeSparse, assert_bits_equal, noise

FS = 48000.0
SIGNAL = noise(64, 3, seed=7, lo=0.0, hi=10.0)  # Fortran order, float64


@pytest.mark.parametrize("make", [
    lambda x: np.ascontiguousarray(x),
    lambda x: x.astype(">f8"),
    lambda x: np.asfortranarray(np.repeat(x, 2, axis=0))[::2],
    lambda x: x.tolist(),
], ids=["C order", "big-endian", "strided view", "nested lists"])
def test_memory_orders_and_byte_orders_give_the_same_result(make):
    assert_bits_equal(earstage.octave.ihcpool(make(SIGNAL), FS), earstage.octave.ihcpool(SIGNAL, FS))


@pytest.mark.parametrize("dtype", [np.float16, np.float32, np.complex64, np.int8, np.int16,
                                   np.int32, np.uint8, np.uint16, np.uint32, np.bool_])
def test_lossless_dtypes_are_converted_to_double(dtype):
    x = SIGNAL.astype(dtype)
    assert_bits_equal(earstage.octave.ihcpool(x, FS), earstage.octave.ihcpool(np.real(x).astype(np.float64), FS))


def test_fortran_float64_input_is_read_in_place():
    described = _call.describe(SIGNAL)
    assert np.shares_memory(described[5], SIGNAL)
    row = np.arange(5.0)
    assert np.shares_memory(_call.describe(row)[5], row)


def test_output_takes_over_the_host_block():
    y = earstage.octave.ihcpool(SIGNAL, FS)
    assert y.flags.f_contiguous and not y.flags.owndata
    assert type(y.base).__name__ == "PyCapsule"
    assert y.dtype == np.float64 and y.shape == SIGNAL.shape


@pytest.mark.parametrize("shape, rows, cols", [
    ((), 1, 1), ((5,), 5, 1), ((4, 3), 4, 3), ((2, 3, 4), 2, 12), ((0, 3), 0, 3),
])
def test_host_shape_of_an_array(shape, rows, cols):
    assert _call._host_shape(shape) == (rows, cols)


def test_one_dimensional_signal_is_one_column_and_more_dimensions_are_refused():
    x = noise(40, seed=1, lo=0.0, hi=5.0)
    assert_bits_equal(earstage.octave.deadtime(x, FS), earstage.octave.deadtime(x[:, None], FS))
    # A trailing dimension of 1 is none: the array is the matrix it holds.
    assert_bits_equal(earstage.octave.deadtime(x[:, None, None], FS), earstage.octave.deadtime(x, FS))
    cube = noise(24, seed=2).reshape((6, 2, 2), order="F")
    for stage, inputs in [(earstage.octave.softsat, [cube]), (earstage.octave.ihcpool, [cube, FS]),
                          (earstage.octave.levelchirp, [cube, 1000.0, FS]),
                          (earstage.octave.adaptloop, [cube, 0.5, 1.0])]:
        with pytest.raises(earstage.InputError) as raised:
            stage(*inputs)
        assert raised.value.identifier == f"{stage.__name__}:inputNotMatrix"
        assert raised.value.message == "input 1 is 6x2x2; it must be a matrix (rows x columns)"
    with pytest.raises(earstage.InputError, match="input 1 is 2x2x2"):
        earstage.octave.phasorfilt(np.ones((2, 2, 2)), np.ones((2, 1)), x)
    with pytest.raises(earstage.InputError, match="input 3 is 1x7x1x2"):
        earstage.octave.ihcpool_param(x, FS, np.ones((1, 7, 1, 2)))
    with pytest.raises(earstage.InputError, match="input 1 is 6x2x0"):
        earstage.octave.logtrack(np.zeros((6, 2, 0)), FS)


@pytest.mark.parametrize("value, name", [
    (np.zeros((4, 2), dtype=np.int64), "int64"),
    (np.zeros((4, 2), dtype=np.uint64), "uint64"),
    (np.zeros((4, 2), dtype=np.longdouble), np.dtype(np.longdouble).name),
    (np.zeros((4, 2), dtype=np.clongdouble), np.dtype(np.clongdouble).name),
    (np.array(["ab", "cd"]), "char"),
    ("abc", "char"),
    (np.array([1.0, None]), "object"),
    ([1, 2, 3], "int64"),
])
def test_other_classes_are_refused_by_the_gateway(value, name):
    with pytest.raises(earstage.InputTypeError) as raised:
        earstage.octave.softsat(value)
    assert isinstance(raised.value, TypeError)
    assert raised.value.identifier == "softsat:inputNotDouble"
    assert raised.value.message == f"input 1 must be a double array, not {name}"
    assert str(raised.value) == f"softsat:inputNotDouble: {raised.value.message}"


def test_sparse_matrices_are_refused_as_sparse():
    with pytest.raises(earstage.InputTypeError) as raised:
        earstage.octave.ihcpool(FakeSparse(), FS)
    assert raised.value.identifier == "ihcpool:inputSparse"


@pytest.mark.parametrize("fs", [FS, int(FS), np.int32(FS), np.array([[FS, 1.0]]),
                                np.float32(FS)])
def test_scalars_read_the_first_element_of_any_numeric_class(fs):
    assert_bits_equal(earstage.octave.ihcpool(SIGNAL, fs), earstage.octave.ihcpool(SIGNAL, FS))


def test_scalar_readings_of_logical_and_text():
    # True reads as 1, a text as its first character's code (as in Octave).
    assert_bits_equal(earstage.octave.adaptloop(SIGNAL[:, 0], True, 2.0),
                      earstage.octave.adaptloop(SIGNAL[:, 0], 1.0, 2.0))
    assert_bits_equal(earstage.octave.adaptloop(SIGNAL[:, 0], 0.5, "A"),
                      earstage.octave.adaptloop(SIGNAL[:, 0], 0.5, 65.0))


@pytest.mark.parametrize("call, error, identifier", [
    (lambda: earstage.ihcpool(SIGNAL, None), earstage.InputTypeError, "ihcpool:inputNotNumeric"),
    (lambda: earstage.ihcpool(SIGNAL, fs=np.zeros(0)), earstage.InputError, "ihcpool:inputEmpty"),
    (lambda: earstage.octave.ihcpool(SIGNAL), earstage.InputError, "ihcpool:notEnoughInputs"),
    (lambda: earstage.octave.softsat(), earstage.InputError, "softsat:notEnoughInputs"),
    (lambda: earstage.phasorfilt(np.ones((2, 1)), np.ones((3, 1)), SIGNAL[:, 0]),
     earstage.InputError, "phasorfilt:rowMismatch"),
])
def test_refusals_raise_with_the_gateway_identifier(call, error, identifier):
    with pytest.raises(error) as raised:
        call()
    assert raised.value.identifier == identifier
    assert isinstance(raised.value, ValueError) == (error is earstage.InputError)


def test_too_large_dimension_is_refused_without_reading_data():
    # 2**31 rows of one broadcast zero: no memory behind it, and none converted.
    huge = np.broadcast_to(np.zeros(1, dtype=np.float32), (2**31, 1))
    with pytest.raises(earstage.InputError) as raised:
        earstage.octave.softsat(huge)
    assert raised.value.identifier == "softsat:inputTooLarge"


def test_console_text_is_one_warning_with_the_modules_text():
    with pytest.warns(earstage.ConsoleMessage) as caught:
        y = earstage.octave.adaptloop_multi(np.ones((2, 3)), 0.5)
    assert [str(w.message) for w in caught] == [
        "More channels than samples?Adaptloop: More channels than samples?"]
    assert caught[0].filename == __file__  # points at the caller
    assert_bits_equal(y, np.zeros((2, 3)))
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        earstage.octave.adaptloop_multi(np.ones((3, 3)), 0.5)  # square passes silently


def test_each_function_returns_its_modules_outputs():
    x = noise(16, seed=3, lo=0.0, hi=1.0)
    single = [earstage.octave.ihcpool(x, FS), earstage.octave.ihcpool_param(x, FS), earstage.octave.deadtime(x, FS),
              earstage.octave.adaptloop_multi(x + 1, 0.9), earstage.octave.softsat(x)]
    assert all(isinstance(y, np.ndarray) and y.ndim == 2 for y in single)
    pairs = [earstage.octave.phasorfilt(np.ones((1, 1)), np.ones((1, 1)), x),
             earstage.octave.levelchirp(x, 1000.0, FS), earstage.octave.adaptloop(x, 0.5, 1.0),
             earstage.octave.logtrack(x, FS)]
    assert all(isinstance(p, tuple) and len(p) == 2 for p in pairs)


def test_docstrings_carry_each_modules_help_text():
    help_dir = Path(__file__).resolve().parents[2] / "help"
    for name in earstage._earstage.modules():
        form = getattr(earstage.octave, name)
        assert form.__name__ == name and form.__doc__.startswith(f"{name}(")
        # The help file's comment block, without its comment marks.
        block = (help_dir / f"{name}.m").read_text().split("\nfunction")[0]
        for line in block.splitlines():
            assert line[1:] in form.__doc__, (name, line)
        # A module that needs no input (the thread count) has its own refusals.
        needs_inputs = not form.__doc__.startswith((f"{name}([", f"{name}()"))
        assert not needs_inputs or f"{name}:notEnoughInputs" in form.__doc__


def test_gil_is_released_during_the_gateway():
    # With a switch interval far longer than the test, a thread gives up the
    # GIL only where it releases it: the main thread gets to run while the
    # worker is still inside the call only if the gateway ran without it.
    x = noise(400_000, 8, seed=5, lo=0.0, hi=10.0)
    started = threading.Event()
    finished = []
    seen_running = []

    def worker():
        started.set()
        earstage.octave.ihcpool(x, FS)
        finished.append(True)

    interval = sys.getswitchinterval()
    sys.setswitchinterval(1000.0)
    try:
        thread = threading.Thread(target=worker)
        thread.start()
        started.wait()
        seen_running.append(not finished)
        thread.join()
    finally:
        sys.setswitchinterval(interval)
    assert seen_running == [True]


def test_threads_calling_at_once_get_their_own_results():
    signals = [noise(3000, 4, seed=s, lo=0.0, hi=10.0) for s in range(8)]
    expected = [earstage.octave.logtrack(x, FS) for x in signals]
    results = [None] * len(signals)

    def run(k):
        for _ in range(5):
            results[k] = earstage.octave.logtrack(signals[k], FS)

    threads = [threading.Thread(target=run, args=(k,)) for k in range(len(signals))]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    for got, want in zip(results, expected):
        assert_bits_equal(got[0], want[0])
        assert_bits_equal(got[1], want[1])


def test_only_the_init_function_is_exported():
    library = ctypes.CDLL(earstage._earstage.__file__)
    assert hasattr(library, "PyInit__earstage")
    for private in ["mexFunction", "mxGetPr", "mxCreateDoubleMatrix", "mexErrMsgIdAndTxt",
                    "earstage_gateway_ihcpool"]:
        assert not hasattr(library, private), private


def test_a_module_without_a_line_of_the_table_still_gets_its_function(tmp_path):
    # The table beside the package gives each function's outputs and call; a
    # module that the extension has and the table lacks still imports.
    from earstage import _docs
    assert _docs.outputs("logtrack") == [("q", False), ("v", False)]
    assert _docs.call("ihcpool_param") == "ihcpool_param(x, fs[, params]) -> c"
    assert (_docs.inputs("nosuch"), _docs.outputs("nosuch")) == ([], [("y", False)])
    assert _docs.octave_docstring("nosuch").startswith("nosuch(...)\n")
    assert _docs.read_table(tmp_path / "missing.txt") == {}
    assert earstage.__version__ == (Path(__file__).resolve().parents[2] / "VERSION").read_text().strip()


def _address_space():
    with open("/proc/self/status") as status:
        for line in status:
            if line.startswith("VmSize:"):
                return int(line.split()[1]) * 1024
    raise AssertionError("no VmSize in /proc/self/status")


def test_an_output_that_does_not_fit_is_a_memory_error():
    resource = pytest.importorskip("resource")
    x = np.asfortranarray(np.ones((2048, 4096)))  # 64 MiB, read in place
    soft, hard = resource.getrlimit(resource.RLIMIT_AS)
    for call, headroom in [(lambda: earstage.octave.softsat(x), x.nbytes // 2),
                           (lambda: earstage.octave.phasorfilt(np.ones((20000, 1)), np.ones((20000, 1)),
                                                        np.ones(100000)), 2**26)]:  # 16 GB out
        resource.setrlimit(resource.RLIMIT_AS, (_address_space() + headroom, hard))
        try:
            with pytest.raises(MemoryError, match="^bufferhost:outOfMemory: cannot allocate an array$"):
                call()
        finally:
            resource.setrlimit(resource.RLIMIT_AS, (soft, hard))
        assert earstage.octave.softsat(np.array([0.5]))[0] == math.tanh(0.5)
