"""Doubles of what the plugin reads the time and logs through."""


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
    """An event logger that keeps each call with its arguments as given."""

    def __init__(self):
        self.calls = []

    def info(self, *args):
        self.calls.append(("info",) + args)

    def error(self, *args):
        self.calls.append(("error",) + args)
