"""Doubles of what the plugin reads the time and logs through, and the
fixtures that put them in place."""

import pytest

from morvath import job
from morvath.service import caddor


class Clock:
    """Stands in for both the datetime and the time module: a fixed local
    time text and a settable number of seconds since the epoch."""

    def __init__(self, text="2024/05/06 07:08:09", seconds=1000.0):
        self.text, self.seconds = text, seconds
        self.formats = []
        self.datetime = self  # datetime.datetime.now()

    def now(self):
        return self

    def strftime(self, format):
        self.formats.append(format)
        return self.text

    def time(self):
        return self.seconds


class CallLog:
    """An event logger that keeps each call with its arguments as given
    (keyword arguments, if any, as a last mapping)."""

    def __init__(self):
        self.calls = []

    def info(self, *args, **kwargs):
        self.calls.append(("info",) + args + ((kwargs,) if kwargs else ()))

    def error(self, *args, **kwargs):
        self.calls.append(("error",) + args + ((kwargs,) if kwargs else ()))


@pytest.fixture
def clock(monkeypatch):
    """A Clock as the module's datetime and time."""
    clock = Clock()
    monkeypatch.setattr(caddor, "datetime", clock)
    monkeypatch.setattr(caddor, "time", clock)
    return clock


@pytest.fixture
def log():
    """A CallLog as the job's event logger."""
    job.vars.EVENT_LOGGER = CallLog()
    return job.vars.EVENT_LOGGER
