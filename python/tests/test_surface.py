"""The numpy functions: their signatures against the module table, the shapes
they give (a 1-D call against the 2-D Octave form, bit for bit), their
refusals (the gateway's own), their documentation and its examples."""

import doctest
import inspect
from pathlib import Path

import numpy as np
import pytest

import earstage
from earstage import _declare, _docs, octave
from support import assert_bits_equal, noise, with_printed

FS = 48000.0
X = noise(300, seed=3, lo=0.0, hi=4.0)          # 1-D
X2 = noise(300, 4, seed=4, lo=0.0, hi=4.0)      # 300 x 4
NUM = np.array([0.2 + 0.1j, 0.3, -0.1j])
DEN = np.array([1.0, -0.5 + 0.3j, 0.1])
PARAMS = np.array([4.0, 250, 1800, 6, 2400, 6000, 70])


def test_every_function_has_the_tables_inputs_as_its_parameters():
    assert str(inspect.signature(earstage.ihcpool_param)) == "(x, fs, params=None)"
    assert str(inspect.signature(earstage.phasorfilt)) == "(num, den, x, state=None)"
    for name in earstage._earstage.modules():
        function = getattr(earstage, name)
        parameters = inspect.signature(function).parameters.values()
        assert [(p.name, p.default is None) for p in parameters] == _docs.inputs(name), name
        assert function.outputs == len(_docs.outputs(name))
        assert (function.__name__, function.__module__) == (name, "earstage")
        assert name in earstage.__all__ and name in octave.__all__


def values(result):
    """The outputs' values in column-major order, each a 1-D array: what a
    1-D call and its 2-D Octave form must share bit for bit."""
    outputs = result if isinstance(result, tuple) else (result,)
    return tuple(np.ravel(np.asarray(out), order="F") for out in outputs)


# (the numpy call, the same call in the Octave form, the numpy call's shapes)
SHAPES = [
    ("phasorfilt, one channel's coefficients",
     lambda: earstage.phasorfilt(NUM, DEN, X),
     lambda: octave.phasorfilt(NUM[None, :], DEN[None, :], X), [(300,), (4,)]),
    ("phasorfilt, a bank over a 1-D signal",
     lambda: earstage.phasorfilt(np.tile(NUM, (3, 1)), np.tile(DEN, (3, 1)), X),
     lambda: octave.phasorfilt(np.tile(NUM, (3, 1)), np.tile(DEN, (3, 1)), X), [(300, 3), (1, 4)]),
    ("phasorfilt, one channel over a column",
     lambda: earstage.phasorfilt(NUM, DEN, X[:, None]),
     lambda: octave.phasorfilt(NUM[None, :], DEN[None, :], X[:, None]), [(300, 1), (1, 4)]),
    ("phasorfilt with a state, by name",
     lambda: earstage.phasorfilt(NUM, DEN, X, state=np.ones(3) * 1j),
     lambda: octave.phasorfilt(NUM[None, :], DEN[None, :], X, np.ones(3) * 1j), [(300,), (4,)]),
    ("phasorfilt, no channel",
     lambda: earstage.phasorfilt(np.zeros((0, 3)), np.zeros((0, 3)), X, np.arange(1.0, 4.0)),
     lambda: octave.phasorfilt(np.zeros((0, 3)), np.zeros((0, 3)), X, np.arange(1.0, 4.0)),
     [(300, 0), (1, 4)]),
    ("levelchirp", lambda: earstage.levelchirp(X - 2, 1000.0, FS),
     lambda: octave.levelchirp(X - 2, 1000.0, FS), [(300,), (300,)]),
    ("levelchirp over a row", lambda: earstage.levelchirp(X[None, :] - 2, 1000.0, FS),
     lambda: octave.levelchirp(X - 2, 1000.0, FS), [(300, 1), (300, 1)]),
    ("adaptloop", lambda: earstage.adaptloop(X, 0.99, 2.0),
     lambda: octave.adaptloop(X, 0.99, 2.0), [(300,), ()]),
    ("adaptloop over a column", lambda: earstage.adaptloop(X[:, None], 0.99, 2.0),
     lambda: octave.adaptloop(X, 0.99, 2.0), [(1, 300), (1, 1)]),
    ("adaptloop over nothing", lambda: earstage.adaptloop(np.zeros(0), 0.99, 2.0),
     lambda: octave.adaptloop(np.zeros(0), 0.99, 2.0), [(0,), ()]),
    ("ihcpool", lambda: earstage.ihcpool(100 * X, FS), lambda: octave.ihcpool(100 * X, FS),
     [(300,)]),
    ("ihcpool over a matrix", lambda: earstage.ihcpool(100 * X2, FS),
     lambda: octave.ihcpool(100 * X2, FS), [(300, 4)]),
    ("ihcpool_param, the defaults", lambda: earstage.ihcpool_param(X, FS, params=None),
     lambda: octave.ihcpool_param(X, FS), [(300,)]),
    ("ihcpool_param, parameters by name", lambda: earstage.ihcpool_param(X2, params=PARAMS, fs=FS),
     lambda: octave.ihcpool_param(X2, FS, PARAMS), [(300, 4)]),
    ("adaptloop_multi", lambda: earstage.adaptloop_multi(X, 0.99),
     lambda: octave.adaptloop_multi(X, 0.99), [(300,)]),
    ("deadtime", lambda: earstage.deadtime(X / 8, FS), lambda: octave.deadtime(X / 8, FS),
     [(300,)]),
    ("logtrack", lambda: earstage.logtrack(X, FS), lambda: octave.logtrack(X, FS),
     [(300,), (300,)]),
    ("logtrack over nothing", lambda: earstage.logtrack(np.zeros(0), FS),
     lambda: octave.logtrack(np.zeros(0), FS), [(0,), (0,)]),
    ("softsat", lambda: earstage.softsat(X - 2), lambda: octave.softsat(X - 2), [(300,)]),
    ("softsat of one number", lambda: earstage.softsat(0.5), lambda: octave.softsat(0.5), [()]),
    ("softsat over a row", lambda: earstage.softsat(X[None, :]),
     lambda: octave.softsat(X[None, :]), [(300, 1)]),
]


@pytest.mark.parametrize("label, call, octave_call, shapes", SHAPES,
                         ids=[case[0] for case in SHAPES])
def test_shapes_of_a_call_and_its_values_as_in_octave(label, call, octave_call, shapes):
    got, want = call(), octave_call()
    outputs = got if isinstance(got, tuple) else (got,)
    assert [np.shape(out) for out in outputs] == shapes
    assert_bits_equal(values(got), values(want), label)
    if shapes[-1] in [(), (1, 1)]:
        # The state is a number, to hand back as s0.
        assert type(outputs[-1]) is (np.float64 if outputs[0].ndim == 1 else np.ndarray)


def test_one_channels_coefficients_are_read_as_scipy_reads_them():
    # (1 - z^-1) / (0.5 - 0.5 z^-1) is 2: twice the real part is 4 x.
    x = np.arange(5.0)
    y, state = earstage.phasorfilt(np.array([1, -1.0]), np.array([0.5, -0.5]), x)
    assert_bits_equal(y, 4 * x)


@pytest.mark.parametrize("call, identifier, message", [
    (lambda: earstage.ihcpool_param(X, FS, params=np.ones(3)), "ihcpool_param:shortParameters",
     "input 3 has 3 elements; it needs 7 (offset, half_sat, max_perm, replenish, loss, "
     "reuptake, reprocess)"),
    (lambda: earstage.phasorfilt(np.ones((2, 2)), DEN, X), "phasorfilt:rowMismatch", None),
    (lambda: earstage.phasorfilt(np.ones(8), DEN, X), "phasorfilt:tooManyCoefficients",
     "input 1 has 8 columns; at most 7 coefficients are supported"),
    (lambda: earstage.adaptloop(X, 0.5, s0=np.zeros(0)), "adaptloop:inputEmpty", None),
    (lambda: earstage.softsat(np.ones((2, 2, 2))), "softsat:inputNotMatrix", None),
    (lambda: earstage.softsat([1, 2]), "softsat:inputNotDouble",
     "input 1 must be a double array, not int64"),
])
def test_refusals_are_the_gateways_counting_the_arguments_in_order(call, identifier, message):
    with pytest.raises(earstage.ModuleError) as raised:
        call()
    assert raised.value.identifier == identifier
    if message is not None:
        assert raised.value.message == message


def test_a_missing_or_unknown_argument_is_pythons_own_type_error():
    for call in [lambda: earstage.ihcpool(X), lambda: earstage.softsat(),
                 lambda: earstage.ihcpool(X, FS, PARAMS), lambda: earstage.deadtime(X, rate=FS)]:
        with pytest.raises(TypeError) as raised:
            call()
        assert not isinstance(raised.value, earstage.ModuleError)


def test_console_text_is_warned_at_the_caller():
    y, printed = with_printed(lambda: earstage.deadtime(np.ones((2, 3)), FS))
    assert printed == "More channels than samples?"
    with pytest.warns(earstage.ConsoleMessage) as caught:
        earstage.logtrack(np.ones((2, 3)), FS)
    assert caught[0].filename == __file__


def test_each_docstring_is_numpydoc_with_every_refusal_of_its_module():
    for name in earstage._stages.__all__:
        doc = getattr(earstage, name).__doc__
        headings = [h for h in ["Parameters", "Returns", "Raises", "Warns", "Examples"]
                    if f"\n{h}\n{'-' * len(h)}\n" in doc]
        assert headings[:3] == ["Parameters", "Returns", "Raises"] and headings[-1] == "Examples"
        raises = doc.split("\nRaises\n")[1].split("\nExamples\n")[0]
        for identifier, _, _ in _docs.refusals(name):
            # The count of inputs is the signature's, never the module's.
            assert (identifier in raises) != identifier.endswith(":notEnoughInputs"), identifier
        assert len(_docs.refusals(name)) >= 5


@pytest.mark.parametrize("name", earstage._stages.__all__)
def test_the_examples_in_the_docstrings_run_as_written(name):
    finder, runner = doctest.DocTestFinder(), doctest.DocTestRunner()
    for test in finder.find(getattr(earstage, name), name, globs={}):
        assert runner.run(test).failed == 0, name


def test_a_module_without_a_declaration_gets_the_tables_names_and_octaves_shapes():
    function = _declare.undeclared("ihcpool_param")
    assert str(inspect.signature(function)) == "(x, fs, params=None)"
    assert "params" in function.__doc__ and function.numpy_shapes is False
    assert_bits_equal(function(X, FS), octave.ihcpool_param(X, FS))
    assert_bits_equal(function(X, params=PARAMS, fs=FS), octave.ihcpool_param(X, FS, PARAMS))


def test_the_example_of_the_hosts_page_runs():
    page = (Path(__file__).resolve().parents[2] / "docs" / "hosts.md").read_text()
    section = page.split("\n## Python\n", 1)[1]
    example = section.split("```python\n", 1)[1].split("```", 1)[0]
    here = {}
    exec(example, here)
    assert here["y"].shape == (4800,) and here["c"].shape == (4800, 2)
    assert here["q"].shape == here["v"].shape == (4800, 2)


def test_a_declaration_naming_an_input_it_lacks_is_refused_on_import():
    def softsat(values):
        """Element-wise."""

    with pytest.raises(TypeError, match=r"softsat declares \['x'\] as inputs"):
        _declare.stage(softsat)
    assert _declare.DECLARED["softsat"] is earstage.softsat
