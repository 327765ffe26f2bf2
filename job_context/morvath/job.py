"""In-memory stand-in for the platform's job context (``morvath.job``).

The platform provides ``vars`` (the job variables) and ``util`` (job
utilities). This stand-in offers exactly what the extension modules use,
keeps everything in memory and lets tests read it back. ``reset()`` puts it
back to its defaults.
"""

import logging

__all__ = ["EventLogger", "vars", "util", "reset"]


class EventLogger:
    """The job's event logger: keeps every line and passes it to ``logging``."""

    def __init__(self, name="morvath.job"):
        self.lines = []
        self._logger = logging.getLogger(name)

    def info(self, text, *args):
        message = text % args if args else text
        self.lines.append(("info", message))
        self._logger.info("%s", message)

    def error(self, value):
        self.lines.append(("error", value))
        self._logger.error("%s", value)


class JobVars:
    """The job variables the modules read and assign."""

    def __init__(self):
        self.EVENT_LOGGER = EventLogger()
        self.TEST_PATH = ""
        self.CONTAINER_NAME = ""
        self.PY_DATA = {}
        self.STEP_NAME = ""
        self.MEASURE_DATA = {}
        self.RELQUIN_URL = ""
        self.SCRIPT_PATH = ""

    def reset(self):
        self.__init__()


class JobUtil:
    """Job utilities; ``add_test_data`` records each uploaded case result."""

    def __init__(self):
        self.test_data = []

    def add_test_data(self, sernum, duttype, area, result):
        self.test_data.append(
            {"sernum": sernum, "duttype": duttype, "area": area, "result": result}
        )

    def reset(self):
        self.test_data.clear()


vars = JobVars()  # noqa: A001 - the platform's name
util = JobUtil()


def reset():
    vars.reset()
    util.reset()
