"""Building blocks of the generated-input tests: odds that hypothesis
spreads over the middle of a range, and outcomes that compare by kind."""

from hypothesis import strategies as st


def outcome_of(call):
    """The result of `call`, its exit request, or the type and text of the
    error it raised."""
    try:
        return ("returned", call())
    except SystemExit as stop:
        return ("exit", stop.code)
    except Exception as error:  # the kind of error is what is compared
        return ("raised", type(error), str(error))


def rare(odds):
    """True about one time in `odds` (a value from the middle of the range:
    hypothesis favours the ends)."""
    return st.integers(0, odds - 1).map(lambda n: n == odds // 2)


def mostly(usual, odd, odds=5):
    """`usual` most of the time, `odd` about one time in `odds`: examples
    that fail at the first step would leave the later steps untried."""
    return rare(odds).flatmap(lambda odd_one: odd if odd_one else usual)


def sometimes(draw, odds=10):
    return draw(rare(odds))
