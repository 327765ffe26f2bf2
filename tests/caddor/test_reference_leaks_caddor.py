"""Reference leaks of the test-run plugin: its class, every hook and both
entry functions, on the success path and on each error path, repeated
thousands of times in this process (tests/helpers/leak_check.py).

The job context is replaced by doubles that keep nothing, and the module's
pytest by a stand-in whose `main` drives the plugin's collection and
session-finish hooks the way a session would, so no real session runs."""

import os
import types

import pytest
from items import Item, Marker, labelled
from leak_check import assert_no_leak, fresh, outcome

from morvath.service import caddor

NODE = "cases/dut1/power/test_psu.py::test_ripple"
CLASS = "cases.dut1.power.test_psu"


class NullLog:
    def info(self, *args):
        pass

    def error(self, *args):
        pass


class Store:
    def __init__(self, data):
        self.data = data

    def update(self, mapping):
        self.data.update(mapping)


class Containers:
    """The container module: every container of the job shares one data
    mapping, and an update keeps only what it stores."""

    def __init__(self):
        self.data = {}
        self.refuse = False

    def Container(self, name):
        if self.refuse:
            raise RuntimeError("container service down")
        return Store(self.data)


class StubPytest:
    """pytest.main as far as the plugin sees it: the collection hook with
    `items`, then the session-finish hook; `report` (bytes), when set, is
    written as pytest writes its JUnit file."""

    def __init__(self):
        self.items = []
        self.error = None
        self.report = None
        self.swap = False

    def main(self, args=None, plugins=()):
        for plugin in plugins:
            plugin.pytest_collection_modifyitems(self.items)
            plugin.pytest_sessionfinish(None, 0)
        if self.error is not None:
            raise self.error("injected")
        if self.report is not None:
            path = next(arg for arg in args if arg.startswith("--junitxml=")).split("=", 1)[1]
            with open(path, "wb") as report:
                report.write(self.report)
            if self.swap:
                os.replace(path, path + ".kept")
                os.symlink(path + ".kept", path)
        return 0


@pytest.fixture
def job(monkeypatch, tmp_path):
    """The module's job context, container and pytest, all keeping nothing."""
    job = types.SimpleNamespace(
        vars=types.SimpleNamespace(EVENT_LOGGER=NullLog(), CONTAINER_NAME="job-ctn", TEST_PATH="",
                                   PY_DATA={}, STEP_NAME="", MEASURE_DATA={}),
        containers=Containers(),
        util=types.SimpleNamespace(add_test_data=lambda *args, **kwargs: None),
        pytest=StubPytest(),
        tmp=tmp_path,
    )
    monkeypatch.setattr(caddor, "vars", job.vars)
    monkeypatch.setattr(caddor, "container", job.containers)
    monkeypatch.setattr(caddor, "util", job.util)
    monkeypatch.setattr(caddor, "pytest", job.pytest)
    monkeypatch.setattr(caddor, "print", lambda *args, **kwargs: None, raising=False)
    yield job
    end_session(job)


def end_session(job):
    """Ends the session as pytest would; the plugin lets go of the stored
    list then."""
    job.containers.refuse = False
    job.vars.TEST_PATH = ""
    caddor.AutoTestPlugin().pytest_sessionfinish(None, 0)


def hook(name, *args, raises=None):
    """The hook on a new plugin per call."""
    return outcome(lambda: getattr(caddor.AutoTestPlugin(), name)(*args), raises=raises)


def stored_record(nodeid=NODE):
    return {"test_case": fresh(nodeid), "result": "PENDING", "start_time2": 0.0}


class Report:
    def __init__(self, when="call"):
        self.when, self.outcome, self.longrepr = when, "passed", None


class Outcome:
    def __init__(self, report=None, error=None):
        self.report, self.error = report, error

    def get_result(self):
        if self.error is not None:
            raise self.error("injected")
        return self.report


def wrapped(item, result, raises=None, close_at_yield=False):
    """One pass of the report hook wrapper as pluggy drives it."""

    def call():
        wrapper = caddor.AutoTestPlugin().pytest_runtest_makereport(item, None)
        next(wrapper)
        if close_at_yield:
            wrapper.close()
            return
        try:
            wrapper.send(result)
        except StopIteration:
            assert raises is None, f"the wrapper did not raise {raises.__name__}"
        except raises or ():
            pass
        else:
            raise AssertionError("the wrapper yielded twice")
        if result.report is not None:
            result.report.outcome = "passed"

    return call


def measured(**entries):
    return {name: f"{name}|V|4.9|5.0|5.1|{counts}" for name, counts in entries.items()}


# --- the class and the record builder ----------------------------------------

CONSTRUCTOR = {
    "default container": dict(args=()),
    "named container": dict(args=(fresh("api-ctn"),)),
    "container refused": dict(args=(), refuse=True, raises=RuntimeError),
    "two arguments": dict(args=(fresh("a"), fresh("b")), raises=TypeError),
}


@pytest.mark.parametrize("case", list(CONSTRUCTOR))
def test_constructor(meter, job, case):
    spec = CONSTRUCTOR[case]
    job.containers.refuse = spec.get("refuse", False)
    assert_no_leak(meter, outcome(caddor.AutoTestPlugin, *spec["args"], raises=spec.get("raises")),
                   spec["args"])


def no_function(nodeid):
    item = types.SimpleNamespace(nodeid=nodeid)
    return item


ITEMS = {
    "labelled": lambda: labelled(fresh(NODE)),
    "no test function": lambda: no_function(fresh(NODE)),
    "label without type": lambda: Item(fresh(NODE), [Marker("allure_label", fresh("x"))]),
    "label without value": lambda: Item(fresh(NODE), [Marker("allure_label", label_type="epic")]),
    "node id too short": lambda: Item(fresh("test_x")),
    "node id not text": lambda: Item(12345),
}


@pytest.mark.parametrize("case", list(ITEMS))
def test_record_builder(meter, job, case):
    item = ITEMS[case]()
    assert_no_leak(meter, hook("get_item_info", item), [item, item.nodeid])


def test_record_builder_without_node_id(meter, job):
    item = object()
    assert_no_leak(meter, hook("get_item_info", item, raises=AttributeError), [item])


# --- collection filter and idle hooks ----------------------------------------


@pytest.mark.parametrize("container_name", [None, "api-ctn"], ids=["logged", "printed"])
def test_collection_filter(meter, job, container_name):
    items = [labelled(fresh(NODE)), labelled(fresh(NODE + "[b]"), title=None), no_function(fresh(NODE))]

    def call():
        caddor.AutoTestPlugin(container_name).pytest_collection_modifyitems(items)

    assert_no_leak(meter, call, [items, *items])


def test_collection_filter_item_without_node_id(meter, job):
    items = [labelled(fresh(NODE)), object()]
    assert_no_leak(meter, hook("pytest_collection_modifyitems", items, raises=AttributeError),
                   [items, *items])


@pytest.mark.parametrize(
    "name, args",
    [("pytest_sessionstart", (object(),)), ("pytest_runtest_call", (object(),)),
     ("pytest_runtest_teardown", (object(), object()))],
)
def test_idle_hooks(meter, job, name, args):
    assert_no_leak(meter, hook(name, *args), args)
    assert_no_leak(meter, hook(name, raises=TypeError))


# --- per-case setup ------------------------------------------------------------


SETUP = {
    "stored case": dict(item=lambda: labelled(fresh(NODE)), stored=True),
    "no stored list": dict(item=lambda: labelled(fresh(NODE)), stored=False),
    "no allure id": dict(item=lambda: labelled(fresh(NODE), id=None), stored=True, raises=KeyError),
    "no allure title": dict(item=lambda: labelled(fresh(NODE), title=None), stored=True,
                            raises=KeyError),
    "no case name": dict(item=lambda: no_function(fresh(NODE)), stored=True, raises=KeyError),
    "stored record without node id": dict(item=lambda: labelled(fresh(NODE)), stored="broken",
                                          raises=KeyError),
}


@pytest.mark.parametrize("case", list(SETUP))
def test_case_setup(meter, job, case):
    spec = SETUP[case]
    item = spec["item"]()
    stored = [stored_record("other"), stored_record()]
    if spec["stored"] == "broken":
        stored.insert(0, {"result": "PENDING"})
    if spec["stored"]:
        job.containers.data["test_case_info"] = stored

    def call():
        job.vars.PY_DATA = {}
        outcome(caddor.AutoTestPlugin().pytest_runtest_setup, item, raises=spec.get("raises"))()

    assert_no_leak(meter, call, [item, stored, *stored], before_counting=lambda: end_session(job))


# --- report hook wrapper -------------------------------------------------------


REPORTS = {
    "passing and failing measurements": dict(measures=measured(vin="2|0", vout="0|2")),
    "no measurements": dict(measures={}),
    "setup report": dict(measures=measured(vout="0|1"), when="setup"),
    "count of nothing": dict(measures=measured(vout="0|0")),
    "six fields": dict(measures={"vout": "a|b|c|d|e|1"}, raises=ValueError),
    "eight fields": dict(measures={"vout": "a|b|c|d|e|1|0|x"}, raises=ValueError),
    "count not an integer": dict(measures={"vout": "a|b|c|d|e|1.5|0"}, raises=ValueError),
    "value not text": dict(measures={"vout": 7}, raises=AttributeError),
    "stored record without start": dict(measures={}, stored=[{"test_case": NODE}], raises=KeyError),
    "wrapped hooks raised": dict(measures={}, error=RuntimeError, raises=RuntimeError),
    "closed at the yield": dict(measures={}, close=True),
}


@pytest.mark.parametrize("case", list(REPORTS))
def test_report_hook(meter, job, case):
    spec = REPORTS[case]
    item = labelled(fresh(NODE))
    stored = spec.get("stored", [stored_record("other"), stored_record()])
    job.containers.data["test_case_info"] = stored
    report = Report(spec.get("when", "call")) if "error" not in spec else None
    result = Outcome(report, spec.get("error"))

    def call():
        job.vars.MEASURE_DATA = spec["measures"]
        job.vars.STEP_NAME = ""
        wrapped(item, result, spec.get("raises"), spec.get("close", False))()

    assert_no_leak(meter, call, [item, result, stored, *stored] + ([report] if report else []),
                   before_counting=lambda: end_session(job))


# --- session finish ------------------------------------------------------------


FINISH = {
    "case file written": dict(test_path="job", stored=[{"test_case": NODE, "result": "PASSED"}]),
    "no test path": dict(test_path="", stored=[{"test_case": NODE}]),
    "no stored list": dict(test_path="job", stored=[]),
    "folder missing": dict(test_path="missing/job", stored=[{"test_case": NODE}],
                           raises=FileNotFoundError),
    "value JSON cannot hold": dict(test_path="job", stored=[{"test_case": NODE, "x": object()}],
                                   raises=TypeError),
}


@pytest.mark.parametrize("case", list(FINISH))
def test_session_finish(meter, job, case):
    spec = FINISH[case]
    job.vars.TEST_PATH = str(job.tmp / spec["test_path"]) if spec["test_path"] else ""
    stored = spec["stored"]
    job.containers.data["test_case_info"] = stored
    session = object()
    assert_no_leak(meter, hook("pytest_sessionfinish", session, 0, raises=spec.get("raises")),
                   [session, stored, *stored], rounds_of=0.5)


# --- collect_pytest_case ---------------------------------------------------------


COLLECT = {
    "labelled and not": dict(items=lambda: [labelled(fresh(NODE)), no_function(fresh(NODE))]),
    "for the API container": dict(items=lambda: [labelled(fresh(NODE), id=None)], api="api-ctn"),
    "arguments not a list": dict(argv=("-x",), raises=TypeError),
    "path not text": dict(path=object(), raises=AttributeError),
    "container refused": dict(refuse=True, raises=RuntimeError),
    "pytest raised": dict(error=RuntimeError, raises=RuntimeError),
}


@pytest.mark.parametrize("case", list(COLLECT))
def test_collect_entry(meter, job, case):
    spec = COLLECT[case]
    job.pytest.items = spec.get("items", lambda: [])()
    job.pytest.error = spec.get("error")
    job.containers.refuse = spec.get("refuse", False)
    root = str(job.tmp)
    path = spec.get("path", fresh("suite/dut1"))
    argv = spec.get("argv", [fresh("-q")])
    call = outcome(caddor.collect_pytest_case, root, path, argv, spec.get("api"),
                   raises=spec.get("raises"))
    assert_no_leak(meter, call, [root, path, argv, *job.pytest.items], rounds_of=0.5)


# --- run_pytest_case ---------------------------------------------------------------


def junit(*cases, failures=0, errors=0, skipped=0):
    return (
        '<testsuites><testsuite name="pytest" errors="{}" failures="{}" skipped="{}" tests="{}">'
        "{}</testsuite></testsuites>".format(errors, failures, skipped, len(cases), "".join(cases))
    )


def junit_case(name, body=""):
    return f'<testcase classname="{CLASS}" name="{name}">{body}</testcase>'


FAILURE = '<failure message="assert 1 == 2">line one\nline two</failure>'
SKIPPED = '<skipped message="no rail"/>'
ERROR = '<error message="setup failed">trace</error>'


def run_record(name, **extra):
    record = {"test_case": fresh(f"{NODE}_{name}"), "case_name": fresh(f"{CLASS}.{name}"),
              "case_id": fresh(f"ID-{name}"), "duttype": "dut1", "area": "power"}
    record.update(extra)
    return record


RUNS = {
    "passing cases uploaded": dict(
        report=junit(junit_case("a"), junit_case("b", SKIPPED), skipped=1),
        records=lambda: [run_record("a"), run_record("b")]),
    "failed and erred cases": dict(
        report=junit(junit_case("a", FAILURE), junit_case("b", ERROR), failures=1, errors=1),
        records=lambda: [run_record("a"), run_record("b")], raises=Exception),
    "repeated elements": dict(
        report=junit(junit_case("a", FAILURE + ERROR + ERROR), junit_case("b", ERROR + ERROR),
                     failures=1, errors=1),
        records=lambda: [run_record("a"), run_record("b")], raises=Exception),
    "test data recorded already": dict(report=junit(junit_case("a")),
                                       records=lambda: [run_record("a")], test_data=[1]),
    "upload failed": dict(report=junit(junit_case("a")), util_error=RuntimeError,
                          records=lambda: [run_record("a"), run_record("a", case_id=None)]),
    "record without an upload field": dict(report=junit(junit_case("a")),
                                           records=lambda: [{"test_case": fresh(NODE),
                                                             "case_name": fresh(f"{CLASS}.a")}]),
    "record without case name": dict(report=junit(junit_case("a")),
                                     records=lambda: [{"test_case": fresh(NODE)}], raises=KeyError),
    "record without node id": dict(report=junit(junit_case("a")),
                                   records=lambda: [{"case_name": fresh("x")}], raises=KeyError),
    "report missing": dict(report=None, records=lambda: [run_record("a")], raises=Exception),
    "report not XML": dict(report="<testsuites><testsuite", records=lambda: [], raises=Exception),
    "report not UTF-8": dict(report=b"<testsuites>\xff</testsuites>", records=lambda: [],
                             raises=UnicodeDecodeError),
    "report of another shape": dict(report=junit(), records=lambda: [], raises=KeyError),
    "count not an integer": dict(report=junit(junit_case("a")).replace('tests="1"', 'tests="x"'),
                                 records=lambda: [], raises=ValueError),
    "arguments not a list": dict(report=junit(junit_case("a")), records=lambda: [],
                                 argv=("-x",), raises=TypeError),
    "allure folder not makeable": dict(report=None, records=lambda: [], test_path="file/job",
                                       raises=NotADirectoryError),
    "pytest raised": dict(report=None, records=lambda: [], error=RuntimeError, raises=RuntimeError),
    "results folder open to others": dict(report=None, records=lambda: [], test_path="open/job",
                                          raises=PermissionError),
    "report swapped for a link": dict(report=junit(junit_case("a")), records=lambda: [],
                                      swap=True, raises=Exception),
}


@pytest.mark.parametrize("case", list(RUNS))
def test_run_entry(meter, job, case):
    spec = RUNS[case]
    (job.tmp / "file").write_text("")
    (job.tmp / "open").mkdir(mode=0o777, exist_ok=True)
    os.chmod(job.tmp / "open", 0o777)
    job.pytest.swap = spec.get("swap", False)
    job.vars.TEST_PATH = str(job.tmp / spec.get("test_path", "job"))
    report = spec["report"]
    job.pytest.report = report.encode() if isinstance(report, str) else report
    job.pytest.error = spec.get("error")
    if "test_data" in spec:
        job.containers.data["test_data"] = spec["test_data"]
    if "util_error" in spec:
        def add_test_data(*args, **kwargs):
            raise spec["util_error"]("service down")
        job.util.add_test_data = add_test_data
    records = spec["records"]()
    root = fresh("/jobs/scripts")
    argv = spec.get("argv", [fresh("-q")])
    call = outcome(caddor.run_pytest_case, root, records, argv, raises=spec.get("raises"))
    assert_no_leak(meter, call, [root, records, argv, *records], rounds_of=0.5)
    if os.path.isdir(job.tmp / "job-allure-report"):
        os.rmdir(job.tmp / "job-allure-report")
