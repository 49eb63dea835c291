"""Every module's number of outputs and its documentation."""

_SHAPES = """
Arrays are shaped as in Octave: rows are samples and columns are channels; a
1-D array is one column, and every output is a 2-D float64 array. Inputs may
be float64 in any memory order, or any float or complex dtype that converts
to float64 without loss; other dtypes (integers, bool, str, object) are
refused with ``InputTypeError`` (a ``TypeError``), except where a number is
read as a scalar (a sample rate, a coefficient). Refusals raise the module's
own identifier and message; console text comes as a ``ConsoleMessage``
warning.
"""

MODULES = {
    "phasorfilt": (2, """phasorfilt(num, den, x[, state]) -> (y, state)

A bank of complex-coefficient IIR filters over one real signal.

num is nc x nb and den nc x na (complex, one row per channel and at most 7
coefficients each); x is a signal vector of n samples (its columns, or its
rows when it has one column). Channel c filters x through
(num[c, 0] + num[c, 1] z^-1 + ...) / (den[c, 0] + den[c, 1] z^-1 + ...).

y is n x nc, twice the real part of every channel's output. state is complex
1 x (L + 1), L = max(nb, na): the last channel's delay line after the signal,
then zeros. An optional fourth input (at least L elements) is read only when
exactly four inputs are given.
""" + _SHAPES),
    "levelchirp": (2, """levelchirp(x, fc, fs) -> (y, level)

One channel through the level-dependent compensation filter: four pole-zero
sections centred on fc (hertz) at sample rate fs (hertz), whose asymmetry and
width follow the level of the filter's own output.

x is a signal vector of n samples. y is the filtered signal and level the
level track in dB, one value per sample; both are n x 1 columns, also for a
row input.
""" + _SHAPES),
    "ihcpool": (1, """ihcpool(x, fs) -> c

The inner-hair-cell transmitter model (free pool, cleft, reprocessing store)
with fixed parameters on every column of x (samples x channels) at sample
rate fs (hertz). c has x's shape: the cleft content after every sample.

A signal with more channels than samples gives zeros, with the console text
"More channels than samples?" as a ``ConsoleMessage`` warning.
""" + _SHAPES),
    "ihcpool_param": (1, """ihcpool_param(x, fs[, p]) -> c

The inner-hair-cell transmitter model on every column of x (samples x
channels) at sample rate fs (hertz), with the parameters p[0:7] = [offset,
half_sat, max_perm, replenish, loss, reuptake, reprocess], each channel
starting at the resting state of those parameters. Only a call with exactly
three inputs reads p; any other uses [5, 300, 2000, 5.05, 2500, 6580, 66.31].
c has x's shape: the cleft content after every sample.

A signal with more channels than samples gives zeros, with the console text
"More channels than samples?" as a ``ConsoleMessage`` warning.
""" + _SHAPES),
    "adaptloop": (2, """adaptloop(x, coef, state) -> (y, final_state)

One divisive adaptation loop over the signal vector x (n samples), starting
from state: each sample is divided by the state, which then follows the
output with coefficient coef. y is always a 1 x n row; final_state (1 x 1) is
the state after the last sample, to be handed to the next call, so that
pieces of a signal chain into one.
""" + _SHAPES),
    "adaptloop_multi": (1, """adaptloop_multi(x, coef) -> y

The divisive adaptation loop of ``adaptloop`` on every column of x (samples x
channels), each channel starting from state 1. y has x's shape.

A signal with more channels than samples gives zeros, with the console text
"More channels than samples?Adaptloop: More channels than samples?" as one
``ConsoleMessage`` warning.
""" + _SHAPES),
    "deadtime": (1, """deadtime(x, fs) -> y

A one-millisecond refractory dead time on every column of x (samples x
channels) at sample rate fs (hertz). y has x's shape.

A signal with more channels than samples gives zeros, with the console text
"More channels than samples?" as a ``ConsoleMessage`` warning.
""" + _SHAPES),
    "logtrack": (2, """logtrack(x, fs) -> (y, v)

Every column of x (samples x channels) through the log-domain adaptive
network at sample rate fs (hertz). y is the value formed from the network's
two states, v the adapted signal; both have x's shape.

A signal with more channels than samples gives zeros, with the console text
"More channels than samples?" as a ``ConsoleMessage`` warning.
""" + _SHAPES),
    "softsat": (1, """softsat(x) -> y

The hyperbolic tangent of every element of x (of its real part when x is
complex). y has x's shape, except that a row (1 x N) gives an N x 1 column.
""" + _SHAPES),
}
