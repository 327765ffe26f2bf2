"""Measurement results for the job, as the platform's instrument libraries
leave them: one entry per measurement in vars.MEASURE_DATA, seven fields
separated by "|":

    name | unit | low limit | high limit | last reading | passed | failed

The platform's plugin logs a verdict line per entry after the case's call
and fails the case when any entry counts a failed reading.
"""

from morvath.job import vars


def check(name, unit, low, high, readings):
    """Counts the readings inside [low, high] and records the measurement."""
    passed = sum(1 for value in readings if low <= value <= high)
    failed = len(readings) - passed
    # Looked up at every call: each case starts with a new mapping.
    vars.MEASURE_DATA[name] = f"{name}|{unit}|{low:g}|{high:g}|{readings[-1]:g}|{passed}|{failed}"
    return failed == 0
