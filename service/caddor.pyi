# Types of the test-run plugin module. Case records and the job context
# are the platform's loosely typed mappings and objects.
from collections.abc import Generator, Mapping, Sequence
from typing import Any, TypeAlias

import pluggy
import pytest

_CaseRecord: TypeAlias = dict[str, Any]

class AutoTestPlugin:
    """The pytest plugin of a job's run: follows each case through pytest's
    hooks, keeps its record in the job's stored case list and checks the
    measurements the test left in ``vars.MEASURE_DATA``."""

    log: Any
    api_container_name: str | None
    ctn: Any
    test_cases: list[_CaseRecord]
    def __init__(self, api_container_name: str | None = None) -> None:
        """Takes the event logger from ``vars.EVENT_LOGGER`` and opens the job's
        container (``vars.CONTAINER_NAME``); ``api_container_name``, when given,
        makes collection print its SKIP lines instead of logging them. Errors
        of the job context pass out."""
    def get_item_info(self, item: pytest.Item) -> _CaseRecord:
        """Returns a new case record for a pytest item: its node id, allure
        title and labels, ``case_name``, ``duttype``, ``area`` and the result
        "PENDING". Stops quietly at the first piece it cannot read, so the
        record then lacks that key and the later ones; changes nothing."""
    def pytest_collection_modifyitems(self, items: list[pytest.Item]) -> None:
        """Keeps the records of the items that carry all five allure labels
        (epic, feature, story, title, id) in ``test_cases`` and reports every
        other one as "SKIP: <node id>, no @allure.<label>". The list of items
        is not changed."""
    def pytest_sessionstart(self, session: pytest.Session) -> None:
        """Does nothing."""
    def pytest_runtest_setup(self, item: pytest.Item) -> None:
        """Marks the case's stored record RUNNING with its start times, copies
        the record into ``vars.PY_DATA``, publishes the case's id and title as
        ``display1`` and ``display2`` and resets ``vars.STEP_NAME`` and
        ``vars.MEASURE_DATA``. A record without an allure id or title raises
        KeyError, and pytest reports the case as erroring in setup."""
    def pytest_runtest_call(self, item: pytest.Item) -> None:
        """Does nothing."""
    def pytest_runtest_teardown(self, item: pytest.Item, nextitem: pytest.Item | None) -> None:
        """Does nothing."""
    def pytest_sessionfinish(
        self, session: pytest.Session, exitstatus: int | pytest.ExitCode
    ) -> None:
        """Writes the stored case list to ``<TEST_PATH>-testcase-info.json``
        when ``vars.TEST_PATH`` is set and the list is not empty, through a
        new file renamed over it (a link there is replaced, not followed).
        File errors and TypeError for a value JSON cannot hold pass to
        pytest."""
    def pytest_runtest_makereport(
        self, item: pytest.Item, call: pytest.CallInfo[None]
    ) -> Generator[None, pluggy.Result[pytest.TestReport], None]:
        """Wraps the making of each report. After the call phase it logs one
        verdict line per measurement entry, turns the report into a failure
        when an entry failed, and writes the result, end times and duration
        into the stored record. A measurement text that is not seven
        "|"-separated fields with integer counts raises ValueError."""

def collect_pytest_case(
    root_path: str, py_path: str, py_argv: list[str], api_container_name: str | None = None
) -> list[_CaseRecord]:
    """Lists the labelled cases below ``py_path`` with a collection-only pytest
    run in this interpreter, after removing the cache folders at the top of
    ``root_path`` and of the project folder. Returns the case records (maybe
    an empty list); pytest's own errors and exit status are not looked at."""

def run_pytest_case(
    root_path: str, test_case_info: Sequence[Mapping[str, Any]], py_argv: list[str]
) -> None:
    """Runs the records' node ids through pytest in this interpreter, writing
    the JUnit report and allure results beside ``vars.TEST_PATH``, then logs
    each case's verdict, uploads one result per matching record and logs the
    totals. Returns None when no case failed or erred; otherwise raises
    ``Exception("pytest case FAIL: <n>, ERROR: <n>")``. Before pytest runs,
    a results folder that is a link, another user's or open to others
    without the sticky bit raises PermissionError, and an old report is
    removed. A report pytest did not write raises ``Exception("pytest xml
    file not found: <path>")``, one that is not this run's (a link, another
    user's, more than one link) ``Exception("pytest xml file refused: ...")``;
    a record without ``test_case`` KeyError, a report without cases
    ``KeyError('testcase')``."""
