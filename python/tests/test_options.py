"""A chain run's options are refused by the engine, by value: the message
shows the value given, whatever its size, and nothing runs."""

import numpy as np
import pytest

import earstage
from earstage.chain import check_options

CHAIN = {"earstage_chain": 1, "stages": [{"stage": "ihcpool", "id": "c"}],
         "taps": [{"of": "c"}]}


@pytest.mark.parametrize("option, value, says", [
    ("threads", -2**40, "the thread count -1099511627776 is out of range"),
    ("threads", 2**40, "the thread count 1099511627776 is out of range"),
    ("threads", 1025, "the thread count 1025 is out of range"),
    ("threads", np.int64(-3), "the thread count -3 is out of range"),
    ("block", 2**64, "the block length 18446744073709551616 is out of range"),
    ("block", -2**70, f"the block length {-2**70} is out of range"),
    ("block", 999999999, "the block length 999999999 is out of range"),
])
def test_an_option_out_of_range_is_refused_with_the_value_given(option, value, says):
    chain = earstage.Chain(CHAIN)
    for call in (lambda: chain.run(np.zeros(100), fs=20000.0, progress=False, **{option: value}),
                 lambda: check_options(**{option: value})):
        with pytest.raises(earstage.ChainError) as refused:
            call()
        assert refused.value.identifier == "earstage_chain:badOption"
        assert says in refused.value.message


@pytest.mark.parametrize("option, value", [("threads", 2.0), ("block", True), ("block", "8")])
def test_an_option_that_is_no_whole_number_is_refused(option, value):
    with pytest.raises(earstage.ChainError, match="takes a whole number"):
        check_options(**{option: value})


def test_options_in_range_pass_the_check():
    for block, threads in [(None, None), (1, 1), (2**24, 1024), (0, 0)]:
        check_options(block=block, threads=threads)
