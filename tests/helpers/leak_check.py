"""Repeats one call thousands of times and fails when it leaks.

A call leaks when the memory in use grows with the number of calls, when
the reference count of True, False or the empty tuple changes at all from
one measured round to the next, or that of None moves the same way in every
round (up: a reference taken and never given back; down: a borrowed one
handed out as new, a Py_INCREF missing on a returned singleton), or when an
argument's reference count differs once the call's result and everything
that holds the argument are gone. From Python 3.12 on those singletons are
immortal: their counts stand still whatever the code does, so they are not
watched there.

Memory in use is the interpreter's count of allocated blocks. Under the
sanitizer run (PYTHONMALLOC=malloc) that count reads 0; the bytes that the
sanitizer's allocator holds for the process are read instead (C++
allocations included), or tracemalloc's traced size where there is no such
allocator. tracemalloc is not used under the sanitizer: its own records
outlive it and are reported as leaks with our frames in their stacks.
Every call costs many times more there, so the loops are shorter and the
memory check is coarse; the reference counts stay exact.
"""

import ctypes
import gc
import os
import sys
import tracemalloc

import pytest

SANITIZED = bool(os.environ.get("MORVATH_SANITIZED"))
ROUND = 100 if SANITIZED else 1000  # calls per measured round
FEWEST = 20 if SANITIZED else 50

# The singletons watched, and whether their counts must stand still. A
# missed or extra reference moves a count by one a call, in every round.
# The interpreter leaves the counts of True, False and the empty tuple alone
# between the rounds; None's it moves on its own, mostly down (objects that
# hold None freed late): by up to ten in one round, by one or two in every
# round now and then. So None fails only when all rounds move its count
# the same way by more than a quarter of the calls.
SINGLETONS = () if sys.version_info >= (3, 12) else (
    ("None", None, False), ("True", True, True), ("False", False, True),
    ("the empty tuple", (), True))


def _sanitizer_bytes():
    try:
        reader = ctypes.CDLL(None).__sanitizer_get_current_allocated_bytes
    except AttributeError:
        return None
    reader.restype = ctypes.c_size_t
    return reader


class Meter:
    """Memory in use, read after a full collection, and what a round of
    calls may add to it: free lists and caches fill up over the first
    rounds and stop, a leak of one object per call goes on."""

    def __init__(self):
        self.tracing = False
        if sys.getallocatedblocks() > 0:
            self.read, self.per_call, self.per_round = sys.getallocatedblocks, 0.5, 0
        elif (reader := _sanitizer_bytes()) is not None:
            self.read, self.per_call, self.per_round = reader, 16, 64 << 10
        else:
            tracemalloc.start()
            self.tracing = True
            self.read = lambda: tracemalloc.get_traced_memory()[0]
            self.per_call, self.per_round = 8, 16 << 10

    def stop(self):
        if self.tracing:
            tracemalloc.stop()

    def allowance(self, calls):
        return self.per_call * calls + self.per_round

    def reading(self):
        gc.collect()
        return (self.read(), *(sys.getrefcount(value) for _, value, _ in SINGLETONS))


@pytest.fixture(scope="module")
def meter():
    """One Meter for a test module, stopped when the module is done."""
    meter = Meter()
    yield meter
    meter.stop()


def assert_no_leak(meter, call, watched=(), rounds_of=1.0, before_counting=None):
    """Runs `call` (which checks its own outcome) in a warm-up and three
    measured rounds; `watched` are the arguments whose reference counts
    must come back, after `before_counting` has let go of what may hold
    them for a while; `rounds_of` scales the round for costly calls.

    Memory growing in every round is a leak: free lists and caches fill up
    over the first rounds and stop, a leak goes on. So is a singleton's
    count that moves, either way, in every round (SINGLETONS)."""
    calls = max(int(ROUND * rounds_of), FEWEST)
    gc.collect()
    counts = [sys.getrefcount(value) for value in watched]
    for _ in range(calls):
        call()
    readings = [meter.reading()]
    for _ in range(3):
        for _ in range(calls):
            call()
        readings.append(meter.reading())
    changes = [[later[index] - earlier[index] for earlier, later in zip(readings, readings[1:])]
               for index in range(len(readings[0]))]
    assert min(changes[0]) <= meter.allowance(calls), (
        f"memory in use grows with the calls: {changes[0]} over three rounds of {calls} calls")
    for (name, _, exact), change in zip(SINGLETONS, changes[1:]):
        # A fault of ours moves an exact count in every round, by the calls;
        # one round's stray change is another thread letting go of its own.
        steady = not all(change) if exact else (
            min(change) <= calls // 4 and max(change) >= -(calls // 4))
        assert steady, (
            f"references to {name} change with the calls: {change} over three rounds of "
            f"{calls} calls")
    if before_counting is not None:
        before_counting()
    gc.collect()
    after = [sys.getrefcount(value) for value in watched]
    assert after == counts, f"argument reference counts {counts} became {after}"


def outcome(function, *args, raises=None, **kwargs):
    """A call of `function` that must end as given: a return, or `raises`."""

    def call():
        try:
            function(*args, **kwargs)
        except BaseException as error:  # noqa: B036 - exit requests are outcomes too
            if raises is None or not isinstance(error, raises):
                raise
        else:
            assert raises is None, f"{function.__name__} did not raise {raises.__name__}"

    return call


def fresh(text):
    """A string object of its own, which no constant shares."""
    return "".join(list(text))
