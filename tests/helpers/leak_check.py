"""Repeats one call thousands of times and fails when it leaks.

A call leaks when the memory in use grows with the number of calls, when
the reference count of None, True or False does (a reference taken and
never given back), or when an argument's reference count differs once the
call's result and everything that holds the argument are gone.

Memory in use is the interpreter's count of allocated blocks; under the
sanitizer run (PYTHONMALLOC=malloc) that count reads 0, and tracemalloc's
traced size is used instead. Loop counts are smaller there: every call
costs many times more.
"""

import gc
import os
import sys
import tracemalloc

SANITIZED = bool(os.environ.get("MORVATH_SANITIZED"))
ROUND = 150 if SANITIZED else 1000  # calls per measured round


class Meter:
    """What one call may leave behind, read after a full collection."""

    def __init__(self):
        self.tracing = sys.getallocatedblocks() == 0
        if self.tracing:
            tracemalloc.start()
        # Per call: a leak of one block (or of one object, 16 bytes and
        # more) per call stays above it; free lists and caches that fill up
        # over the first rounds stay below it.
        self.allowance = 8 if self.tracing else 0.5

    def stop(self):
        if self.tracing:
            tracemalloc.stop()

    def memory(self):
        gc.collect()
        if self.tracing:
            return tracemalloc.get_traced_memory()[0]
        return sys.getallocatedblocks()

    def reading(self):
        memory = self.memory()
        return (memory, sys.getrefcount(None), sys.getrefcount(True), sys.getrefcount(False))


def assert_no_leak(meter, call, watched=(), rounds_of=1.0, before_counting=None):
    """Runs `call` (which checks its own outcome) in a warm-up and three
    measured rounds; `watched` are the arguments whose reference counts
    must come back, after `before_counting` has let go of what may hold
    them for a while; `rounds_of` scales the round for costly calls.

    Growth in every round is a leak: free lists and caches fill up over the
    first rounds and stop, a leak goes on."""
    calls = max(int(ROUND * rounds_of), 50)
    counts = [sys.getrefcount(value) for value in watched]
    for _ in range(calls):
        call()
    readings = [meter.reading()]
    for _ in range(3):
        for _ in range(calls):
            call()
        readings.append(meter.reading())
    allowances = (meter.allowance * calls, calls // 4, calls // 4, calls // 4)
    labels = ("memory in use", "references to None", "references to True", "references to False")
    for index, label in enumerate(labels):
        growth = [later[index] - earlier[index] for earlier, later in zip(readings, readings[1:])]
        assert min(growth) <= allowances[index], (
            f"{label} grows with the calls: {growth} over three rounds of {calls} calls"
        )
    if before_counting is not None:
        before_counting()
    gc.collect()
    after = [sys.getrefcount(value) for value in watched]
    assert after == counts, f"argument reference counts {counts} became {after}"
