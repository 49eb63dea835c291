"""The stream modules: a stage over a long signal one block at a time, its
state carried from block to block as plain data::

    state = None
    for block in blocks:                   # samples x channels each
        c, state = earstage.ihcpool_stream(block, fs, state)

gives, block after block, ``earstage.ihcpool`` of the whole signal to the
last bit, whatever the blocks' lengths (0 and 1 included). The state is a
:class:`State`: it pickles, so a run can stop and go on in another process,
and converts to and from a dict of numpy arrays. The Octave modules of the
same names hand out the same state as a struct, and give the same bits.
"""

import inspect

import numpy as np

from ._declare import AS_IS, stage

__all__ = ["State", "phasorfilt_stream", "levelchirp_stream", "ihcpool_stream",
           "ihcpool_param_stream", "adaptloop_multi_stream", "deadtime_stream",
           "logtrack_stream"]


def _field(value):
    """A field as a state holds it: the stage's name as a str (also from the
    0-d array of text that ``np.savez`` makes of one), anything else as a
    numpy array."""
    if isinstance(value, str):
        return value
    array = np.asarray(value)
    if array.dtype.kind == "U" and array.size == 1:
        return str(array.reshape(()))
    return array


class State:
    """A stream module's state between two blocks.

    Its fields are those of the Octave module's struct, in the same order:
    ``stage`` (the stream module's name, a str), ``channels`` (the channel
    count it was made for), what else it was made for (``fs``, ``fc``,
    ``params``, ``coef`` or ``taps``, as the stage has them), and the stage's
    own quantities, each a 2-D float64 array with one column a channel. Read
    them as ``state.cleft`` or ``state["cleft"]``.

    A module refuses a state made for another stage, channel count, sample
    rate or parameter set, or one with a field missing or of another dtype
    or shape, with ``earstage.InputError`` (identifier
    ``MODULE:stateMismatch``).
    """

    def __init__(self, fields):
        self._fields = {str(name): _field(value) for name, value in dict(fields).items()}

    @classmethod
    def from_dict(cls, fields):
        """The state of a dict such as :meth:`to_dict` gives (or ``np.load``
        of an ``np.savez`` of one)."""
        return cls(fields)

    def to_dict(self):
        """The fields as a new dict: numpy arrays, and the stage's name as a
        str."""
        return {name: value if isinstance(value, str) else value.copy()
                for name, value in self._fields.items()}

    @property
    def stage(self):
        return self._fields.get("stage")

    def keys(self):
        return self._fields.keys()

    def __getitem__(self, name):
        return self._fields[name]

    def __getattr__(self, name):
        # Only for the fields: unpickling looks for attributes before
        # _fields exists.
        fields = self.__dict__.get("_fields", {})
        if name in fields:
            return fields[name]
        raise AttributeError(name)

    def __eq__(self, other):
        """The same fields with the same values bit for bit."""
        if not isinstance(other, State) or list(self.keys()) != list(other.keys()):
            return NotImplemented if not isinstance(other, State) else False
        for name, value in self._fields.items():
            theirs = other[name]
            if isinstance(value, str) or isinstance(theirs, str):
                if value != theirs:
                    return False
            elif value.shape != theirs.shape or value.dtype != theirs.dtype or \
                    value.tobytes() != theirs.tobytes():
                return False
        return True

    __hash__ = None

    def __repr__(self):
        # One value as itself, an array as its shape.
        parts = [f"{name}={value.item():g}" if value.size == 1 and value.dtype.kind in "biuf" else
                 f"{name}={'x'.join(map(str, value.shape))}"
                 for name, value in self._fields.items() if not isinstance(value, str)]
        return f"State({', '.join([repr(self.stage)] + parts)})"


def _carried(declared):
    """The function of a stream module: its declaration, which shapes the
    call, taking the state as a State, a dict of its fields or None, and
    returning it as a State. An optional input before a state that is given
    goes to the module as [] where it is None, as Octave's callers leave it
    out."""
    signature = inspect.signature(declared)
    parameters = list(signature.parameters)

    def function(*args, **kwargs):
        given = signature.bind(*args, **kwargs).arguments
        inputs = [given.get(p) for p in parameters]
        state = inputs[-1]
        if state is not None:
            inputs[-1] = state.to_dict() if isinstance(state, State) else state
            inputs = [[] if value is None else value for value in inputs]
        *outputs, state = declared(*inputs)
        return (*outputs, State(state))

    for attribute in ("__name__", "__qualname__", "__module__", "__doc__", "__signature__",
                      "outputs", "numpy_shapes"):
        setattr(function, attribute, getattr(declared, attribute))
    function.__wrapped__ = declared
    return function


_STATE = """
    state : State, dict or None, optional
        The state that the call on the block before returned (or a dict of
        its fields, ``State.to_dict()``); None for the start."""

_RETURNED = """
    state : State
        The state after the block, for the next call."""


def _doc(text):
    """A stream function's numpydoc docstring: `text` with the state's
    entries after the parameters' and the outputs' (STATE and RETURNED)."""
    return text.replace("    STATE\n", _STATE.lstrip("\n") + "\n").replace(
        "    RETURNED\n", _RETURNED.lstrip("\n") + "\n")


def _declared(**shapes):
    """Declares a stream function (its state returned as the host hands it
    over, then made a State) with the docstring that _doc makes."""

    def declare(function):
        function.__doc__ = _doc(function.__doc__)
        return _carried(stage(outputs={"state": AS_IS}, **shapes)(function))

    return declare


@_declared(coefficients=("num", "den"))
def phasorfilt_stream(num, den, x, state=None):
    """`phasorfilt` over one block of a signal, every channel's delay line
    carried from the block before.

    Blocks of any lengths (0 and 1 included), one after the other, give
    `phasorfilt`'s output on the whole signal to the last bit; with no
    state, the first block's output is `phasorfilt`'s.

    Parameters
    ----------
    num, den : array_like, complex or real, shape (nb,), (na,) or (nc, nb), (nc, na)
        The bank's coefficients, as `phasorfilt` takes them; the same in
        every call (a state holds ``taps = max(nb, na)`` and is refused for
        another count).
    x : array_like, real, shape (n,)
        One block of the signal, as `phasorfilt` reads it.
    STATE

    Returns
    -------
    y : ndarray, float64, shape (n,) or (n, nc)
        Each channel's output over the block, as `phasorfilt`'s.
    RETURNED
        Its fields: ``stage``, ``channels``, ``taps``, and ``delay_re``,
        ``delay_im``, each (L - 1, nc): every channel's delay line.

    Examples
    --------
    >>> import numpy as np, earstage
    >>> x = np.sin(np.arange(100.0))
    >>> y1, st = earstage.phasorfilt_stream([1.0, 0.5], [1.0, -0.9j], x[:30])
    >>> y2, st = earstage.phasorfilt_stream([1.0, 0.5], [1.0, -0.9j], x[30:], st)
    >>> bool(np.array_equal(np.r_[y1, y2], earstage.phasorfilt([1.0, 0.5], [1.0, -0.9j], x)[0]))
    True
    """


@_declared()
def levelchirp_stream(x, fc, fs, state=None):
    """`levelchirp` over one block of a signal, its sections' delay lines
    and level average carried from the block before.

    Blocks of any lengths (0 and 1 included), one after the other, give
    `levelchirp`'s outputs on the whole signal to the last bit; with no
    state, the first block's outputs are `levelchirp`'s.

    Parameters
    ----------
    x : array_like, real, shape (n,)
        One block of the signal, as `levelchirp` reads it.
    fc : float
        The centre frequency in hertz, the same in every call.
    fs : float
        The sample rate in hertz, the same in every call.
    STATE

    Returns
    -------
    y : ndarray, float64, shape (n,)
        The filtered block; a column (n, 1) for a 2-D `x`.
    level : ndarray, float64, shape (n,)
        The level in dB after each sample.
    RETURNED
        Its fields: ``stage``, ``channels``, ``fc``, ``fs``,
        ``section_delay`` (8, 1) and ``level_average`` (1, 1).

    Examples
    --------
    >>> import numpy as np, earstage
    >>> x = np.sin(np.arange(2000.0))
    >>> y1, l1, st = earstage.levelchirp_stream(x[:700], 1000.0, 20000.0)
    >>> y2, l2, st = earstage.levelchirp_stream(x[700:], 1000.0, 20000.0, st)
    >>> bool(np.array_equal(np.r_[l1, l2], earstage.levelchirp(x, 1000.0, 20000.0)[1]))
    True
    """


@_declared()
def ihcpool_stream(x, fs, state=None):
    """`ihcpool` over one block of a signal, every channel's three
    reservoirs carried from the block before.

    Blocks of any lengths (0 and 1 included), one after the other, give
    `ihcpool`'s output on the whole signal to the last bit; with no state,
    the first block's output is `ihcpool`'s. A block may have fewer rows than
    channels: it is computed (`ihcpool` warns "More channels than samples?"
    and returns zeros).

    Parameters
    ----------
    x : array_like, real, shape (n,) or (n, channels)
        One block: samples in rows, channels in columns.
    fs : float
        The sample rate in hertz, at least 9080; the same in every call.
    STATE

    Returns
    -------
    c : ndarray, float64, shape of `x`
        The cleft content after every sample.
    RETURNED
        Its fields: ``stage``, ``channels``, ``fs``, and ``cleft``,
        ``free_pool``, ``store``, each (1, channels).

    Examples
    --------
    >>> import numpy as np, earstage
    >>> x = 1000 * np.abs(np.sin(np.arange(3000.0)))[:, None] * [1.0, 0.5]
    >>> c1, st = earstage.ihcpool_stream(x[:1000], 20000.0)
    >>> c2, st = earstage.ihcpool_stream(x[1000:], 20000.0, st)
    >>> bool(np.array_equal(np.r_[c1, c2], earstage.ihcpool(x, 20000.0)))
    True
    >>> st.cleft.shape
    (1, 2)
    """


@_declared()
def ihcpool_param_stream(x, fs, params=None, state=None):
    """`ihcpool_param` over one block of a signal, every channel's three
    reservoirs carried from the block before.

    Blocks of any lengths (0 and 1 included), one after the other, give
    `ihcpool_param`'s output on the whole signal to the last bit; with no
    state, the first block's output is `ihcpool_param`'s.

    Parameters
    ----------
    x : array_like, real, shape (n,) or (n, channels)
        One block: samples in rows, channels in columns.
    fs : float
        The sample rate in hertz; the same in every call.
    params : array_like, optional
        At least 7 values [offset, half_sat, max_perm, replenish, loss,
        reuptake, reprocess] (the first 7 are used), the same in every
        call; None (or empty) for the standard ones.
    STATE

    Returns
    -------
    c : ndarray, float64, shape of `x`
        The cleft content after every sample.
    RETURNED
        Its fields: ``stage``, ``channels``, ``fs``, ``params`` (7, 1), and
        ``cleft``, ``free_pool``, ``store``, each (1, channels).

    Examples
    --------
    >>> import numpy as np, earstage
    >>> x = 1000 * np.abs(np.sin(np.arange(3000.0)))
    >>> p = [5, 300, 2000, 5.05, 2500, 6580, 66.31]
    >>> c1, st = earstage.ihcpool_param_stream(x[:10], 20000.0, p)
    >>> c2, st = earstage.ihcpool_param_stream(x[10:], 20000.0, p, st)
    >>> bool(np.array_equal(np.r_[c1, c2], earstage.ihcpool_param(x, 20000.0, p)))
    True
    """


@_declared()
def adaptloop_multi_stream(x, a, state=None):
    """`adaptloop_multi` over one block of a signal, every channel's loop
    state carried from the block before.

    Blocks of any lengths (0 and 1 included), one after the other, give
    `adaptloop_multi`'s output on the whole signal to the last bit; with no
    state, the first block's output is `adaptloop_multi`'s.

    Parameters
    ----------
    x : array_like, real, shape (n,) or (n, channels)
        One block: samples in rows, channels in columns.
    a : float
        The coefficient, the same in every call.
    STATE

    Returns
    -------
    y : ndarray, float64, shape of `x`
        Every sample divided by its loop's state.
    RETURNED
        Its fields: ``stage``, ``channels``, ``coef``, and ``loop_state``
        (1, channels).

    Examples
    --------
    >>> import numpy as np, earstage
    >>> x = 1 + np.abs(np.sin(np.arange(500.0)))
    >>> y1, st = earstage.adaptloop_multi_stream(x[:200], 0.99)
    >>> y2, st = earstage.adaptloop_multi_stream(x[200:], 0.99, st)
    >>> bool(np.array_equal(np.r_[y1, y2], earstage.adaptloop_multi(x, 0.99)))
    True
    """


@_declared()
def deadtime_stream(x, fs, state=None):
    """`deadtime` over one block of a signal, every channel's last dead time
    of outputs carried from the block before.

    Blocks of any lengths (0 and 1 included, shorter than the dead time or
    ending inside it), one after the other, give `deadtime`'s output on the
    whole signal to the last bit; with no state, the first block's output
    is `deadtime`'s.

    Parameters
    ----------
    x : array_like, real, shape (n,) or (n, channels)
        One block: samples in rows, channels in columns.
    fs : float
        The sample rate in hertz, finite and below 65537000 (a dead time of
        at most 65536 samples, which the state keeps); the same in every
        call.
    STATE

    Returns
    -------
    y : ndarray, float64, shape of `x`
        The dead-time-limited block.
    RETURNED
        Its fields: ``stage``, ``channels``, ``fs``, ``window`` (D,
        channels: the last D outputs), ``window_sum`` and ``lead_in`` (1,
        channels: the rows of the dead start still to come).

    Examples
    --------
    >>> import numpy as np, earstage
    >>> x = np.abs(np.sin(np.arange(300.0))) / 10
    >>> y1, st = earstage.deadtime_stream(x[:7], 20000.0)     # inside the dead time
    >>> y2, st = earstage.deadtime_stream(x[7:], 20000.0, st)
    >>> bool(np.array_equal(np.r_[y1, y2], earstage.deadtime(x, 20000.0)))
    True
    """


@_declared()
def logtrack_stream(x, fs, state=None):
    """`logtrack` over one block of a signal, every channel's two network
    states carried from the block before.

    Blocks of any lengths (0 and 1 included), one after the other, give
    `logtrack`'s outputs on the whole signal to the last bit; with no state,
    the first block's outputs are `logtrack`'s.

    Parameters
    ----------
    x : array_like, real, shape (n,) or (n, channels)
        One block: samples in rows, channels in columns.
    fs : float
        The sample rate in hertz, the same in every call.
    STATE

    Returns
    -------
    y : ndarray, float64, shape of `x`
        The value formed from the two states.
    v : ndarray, float64, shape of `x`
        The adapted signal.
    RETURNED
        Its fields: ``stage``, ``channels``, ``fs``, and ``state_p``,
        ``state_q``, each (1, channels).

    Examples
    --------
    >>> import numpy as np, earstage
    >>> x = 100 * (1 + np.abs(np.sin(np.arange(600.0))))
    >>> y1, v1, st = earstage.logtrack_stream(x[:250], 20000.0)
    >>> y2, v2, st = earstage.logtrack_stream(x[250:], 20000.0, st)
    >>> bool(np.array_equal(np.r_[v1, v2], earstage.logtrack(x, 20000.0)[1]))
    True
    """
