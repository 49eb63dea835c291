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

import numpy as np

from ._call import run
from ._docs import docstring, entry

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
        shapes = ", ".join(f"{name}={'x'.join(map(str, value.shape))}"
                           for name, value in self._fields.items()
                           if not isinstance(value, str) and value.size != 1)
        made = ", ".join(f"{name}={value.item():g}" for name, value in self._fields.items()
                         if not isinstance(value, str) and value.size == 1)
        return f"State({self.stage!r}, {made}, {shapes})"


def _stream(module, inputs, state, optional=()):
    """Calls a stream module with its inputs, the optional ones before the
    state ([] where one is None but a later one is given) and the state;
    returns its outputs with the state as a State."""
    # Anything else than a State passes as it is: [] starts, a dict is a
    # struct, and the module refuses what is no state.
    given = list(optional) + [state.to_dict() if isinstance(state, State) else state]
    while given and given[-1] is None:
        given.pop()
    inputs = list(inputs) + [[] if value is None else value for value in given]
    outputs = run(module, entry(module)[0], inputs, stacklevel=4)
    return outputs[:-1] + (State(outputs[-1]),)


def phasorfilt_stream(num, den, x, state=None):
    return _stream("phasorfilt_stream", (num, den, x), state)


def levelchirp_stream(x, fc, fs, state=None):
    return _stream("levelchirp_stream", (x, fc, fs), state)


def ihcpool_stream(x, fs, state=None):
    return _stream("ihcpool_stream", (x, fs), state)


def ihcpool_param_stream(x, fs, p=None, state=None):
    return _stream("ihcpool_param_stream", (x, fs), state, (p,))


def adaptloop_multi_stream(x, a, state=None):
    return _stream("adaptloop_multi_stream", (x, a), state)


def deadtime_stream(x, fs, state=None):
    return _stream("deadtime_stream", (x, fs), state)


def logtrack_stream(x, fs, state=None):
    return _stream("logtrack_stream", (x, fs), state)


_FROM_PYTHON = """
The state: None (or leaving it out) starts the stage; every call returns the
state after its block as the last output, an earstage.State, which the next
call takes. A dict of the same fields (State.to_dict) is taken as well.
"""

for _function in (phasorfilt_stream, levelchirp_stream, ihcpool_stream, ihcpool_param_stream,
                  adaptloop_multi_stream, deadtime_stream, logtrack_stream):
    _function.__doc__ = docstring(_function.__name__) + _FROM_PYTHON
    _function.outputs = entry(_function.__name__)[0]
