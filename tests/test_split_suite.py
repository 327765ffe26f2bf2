"""tools/split-suite: the measured times are kept under the names the
balancing looks up, and the parts of --part K/N together hold every unit
once."""

import importlib.machinery
import importlib.util
from pathlib import Path

import pytest

SCRIPT = Path(__file__).resolve().parent.parent / "tools" / "split-suite"


@pytest.fixture(scope="module")
def split_suite():
    loader = importlib.machinery.SourceFileLoader("split_suite", str(SCRIPT))
    spec = importlib.util.spec_from_loader("split_suite", loader)
    module = importlib.util.module_from_spec(spec)
    loader.exec_module(module)
    return module


@pytest.mark.parametrize("classname, name, unit", [
    ("tests.caddor.test_case_hooks.TestSetup", "test_marks[1-a]",
     "tests/caddor/test_case_hooks.py::TestSetup::test_marks"),
    ("tests.relquin.test_package", "test_success", "tests/relquin/test_package.py::test_success"),
    ("tests.test_demo", "test_demo_runs", "tests/test_demo.py::test_demo_runs"),
])
def test_junit_case_to_unit(split_suite, classname, name, unit):
    assert split_suite.unit_of({"classname": classname, "name": name}) == unit


def test_parts_hold_every_unit_once(split_suite):
    units = [f"tests/test_{index}.py::test" for index in range(23)]
    durations = {unit: float(index % 5) for index, unit in enumerate(units)}
    parts = split_suite.balanced_shares(units, durations, 5)
    assert sorted(unit for part in parts for unit in part) == sorted(units)
    assert max(sum(durations[unit] for unit in part) for part in parts) <= 10


@pytest.mark.parametrize("left, shown", [
    ({"asan.4242": "==4242==LeakSanitizer has encountered a fatal error.\n"},
     ["--- {logs}/asan.4242:", "==4242==LeakSanitizer has encountered a fatal error."]),
    ({"asan.4243": "another process's\n"}, ["split-suite: no sanitizer log of that process"]),
    ({}, ["split-suite: no sanitizer log of that process"]),
], ids=["its-log", "another-process-log", "no-log"])
def test_share_killed_by_a_signal_shows_the_logs_of_its_process(split_suite, tmp_path, left, shown):
    for name, text in left.items():
        (tmp_path / name).write_text(text)
    environ = {"ASAN_OPTIONS": f"detect_leaks=1:log_path={tmp_path}/asan:abort_on_error=1",
               "UBSAN_OPTIONS": f"log_path={tmp_path}/ubsan"}

    notice = split_suite.death_notice(-6, 4242, environ)

    assert notice.splitlines() == ["split-suite: the share's process 4242 died by SIGABRT",
                                   *(line.format(logs=tmp_path) for line in shown)]
