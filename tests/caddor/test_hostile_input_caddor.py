"""Generated hostile input for the test-run plugin, against small oracles
written in plain Python from the rules the module follows: JUnit reports of
odd shapes and bad XML, measurement texts with wrong field counts and
numbers that are no integers, node ids and labels of odd shapes. Each must
give exactly the oracle's outcome: the same log, uploads, records and
report changes, and the same error (type and message) at the same point."""

import contextlib
import os
import tempfile
import types
from xml.sax.saxutils import escape, quoteattr

import xmltodict
from hypothesis import given
from hypothesis import strategies as st
from generated import mostly, outcome_of, sometimes
from items import Item, Marker
from job_doubles import CallLog, Clock

from morvath.service import caddor

ROOT = "/jobs/scripts"
CLASS = "cases.dut1.power.test_psu"


@contextlib.contextmanager
def job_context(**values):
    """The module's job context for one example: a logger that keeps every
    call, a container, uploads and printed lines that are kept, a pytest
    whose main only writes `job.report` (bytes) as its JUnit file."""
    saved = {name: getattr(caddor, name) for name in ("vars", "container", "util", "pytest")}
    job = types.SimpleNamespace(log=CallLog(), data={}, updates=[], uploads=[], printed=[],
                                fail_upload=set(), report=None)

    def main(args, plugins):
        path = next(arg for arg in args if arg.startswith("--junitxml=")).split("=", 1)[1]
        with open(path, "wb") as f:
            f.write(job.report)
        return 0

    def add_test_data(sernum, duttype, area, result):
        if sernum in job.fail_upload:
            raise RuntimeError(f"upload of {sernum} refused")
        job.uploads.append((sernum, duttype, area, result))

    class Store:
        def __init__(self, name):
            self.data = job.data

        def update(self, mapping):
            job.updates.append(list(mapping))
            job.data.update(mapping)

    settings = dict(EVENT_LOGGER=job.log, CONTAINER_NAME="job-ctn", TEST_PATH="", PY_DATA={},
                    STEP_NAME="", MEASURE_DATA={})
    settings.update(values)
    caddor.vars = types.SimpleNamespace(**settings)
    caddor.container = types.SimpleNamespace(Container=Store)
    caddor.util = types.SimpleNamespace(add_test_data=add_test_data)
    caddor.pytest = types.SimpleNamespace(main=main)
    caddor.print = lambda *args, **kwargs: job.printed.append(args)
    try:
        yield job
    finally:
        for name, value in saved.items():
            setattr(caddor, name, value)
        del caddor.print


# --- JUnit reports ------------------------------------------------------------------

# Attribute values as pytest writes them and otherwise: decimal text with
# blanks, signs and underscores (all of which int() takes), digits of other
# scripts, and text that is no number.
COUNTS = mostly(st.integers(0, 3).map(str), st.sampled_from(
    [" 2 ", "+1", "-0", "1_0", "\u0663", "-7", "9" * 30, "1.0", "", "x", "0x1"]), odds=6)
NAMES = mostly(st.sampled_from(["test_a", "test_b", "test_a[1.5V]"]),
               st.sampled_from(["t\u00e9st", "a.b", "", "<&>\"'"]))
MESSAGES = st.text(st.characters(blacklist_categories=["Cs", "Cc"]) | st.sampled_from("\t\n\r"),
                   max_size=20)
BODIES = st.lists(st.text(st.characters(blacklist_categories=["Cs", "Cc"]), max_size=6) | st.sampled_from(
    ["\n", "\r\n", "\r", "\x85", "\u2028", "\t", "\n\n"]), max_size=6).map(lambda parts: "E" + "".join(parts))


def element(tag, attributes, body=""):
    attrs = "".join(f" {name}={quoteattr(value)}" for name, value in attributes.items())
    return f"<{tag}{attrs}>{body}</{tag}>" if body else f"<{tag}{attrs}/>"


@st.composite
def outcome_elements(draw):
    """Zero or more failure, error and skipped children, with or without a
    message and a text, one kind often repeated."""
    children = []
    tag = None
    for _ in range(draw(st.sampled_from([0, 0, 1, 1, 1, 2, 3]))):
        # One kind twice in a case (an error in setup and another in
        # teardown) is what pytest itself writes: it comes often.
        if tag is None or not sometimes(draw, 3):
            tag = draw(st.sampled_from(["failure", "error", "skipped", "system-out"]))
        attributes = {} if sometimes(draw) else {"message": draw(MESSAGES)}
        if draw(st.booleans()):
            attributes["type"] = "AssertionError"
        body = "" if sometimes(draw, 8) else escape(draw(BODIES))
        children.append(element(tag, attributes, body))
    return "".join(children)


@st.composite
def report_cases(draw):
    attributes = {}
    if not sometimes(draw, 25):
        attributes["classname"] = draw(mostly(st.just(CLASS), st.sampled_from([CLASS + ".TestPsu", "", "x"])))
    if not sometimes(draw, 25):
        attributes["name"] = draw(NAMES)
    attributes["time"] = "0.01"
    return element("testcase", attributes, draw(outcome_elements()))


@st.composite
def junit_reports(draw):
    """A report text: pytest's layout, bent in every part."""
    suites = []
    for _ in range(draw(mostly(st.just(1), st.sampled_from([0, 2]), odds=12))):
        attributes = {}
        for name in ("tests", "failures", "errors", "skipped"):
            if not sometimes(draw, 40):
                attributes[name] = draw(COUNTS)
        cases = draw(st.lists(report_cases(), min_size=0 if sometimes(draw, 20) else 1, max_size=4))
        suites.append(element("testsuite", attributes, "".join(cases)))
    root = draw(mostly(st.just("testsuites"), st.sampled_from(["testsuite", "report"]), odds=12))
    text = f'<?xml version="1.0" encoding="utf-8"?>{element(root, {"name": "pytest tests"}, "".join(suites))}'
    damage = draw(mostly(st.none(), st.sampled_from(["cut", "bytes", "stray"]), odds=12))
    data = text.encode("utf-8")
    if damage == "cut":
        data = data[: draw(st.integers(0, len(data) - 1))]
    elif damage == "bytes":
        data += b"\xff\xfe"
    elif damage == "stray":
        data = data.replace(b"<testcase", b"<testcase <", 1)
    return data


@st.composite
def case_records(draw):
    records = []
    for number in range(draw(mostly(st.integers(1, 4), st.just(0)))):
        record = {"test_case": f"cases/dut1/power/test_psu.py::test_{number}"}
        if not sometimes(draw, 30):
            record["case_name"] = CLASS + "." + draw(NAMES)
        for key in ("case_id", "duttype", "area"):
            if not sometimes(draw):
                record[key] = f"{key}-{number}"
        if sometimes(draw, 60):
            del record["test_case"]
        records.append(record)
    return records


def expected_run(report, records, test_data, fail_upload, folder):
    """run_pytest_case from the moment pytest has returned (pytest itself
    is a stand-in): the case list, the report's verdicts, the uploads, the
    totals and the outcome."""
    log, uploads, printed = [], [], []

    def run():
        case_list = [record["test_case"] for record in records]
        log.append(("info", "pytest case list:"))
        for number, node in enumerate(case_list, 1):
            log.append(("info", f"[{number:02}]: {node}"))
        if not report:
            # pytest wrote nothing
            raise Exception(f"pytest xml file not found: {os.path.join(folder, 'job')}-xml-report.xml")
        report_path = os.path.join(folder, "oracle-report.xml")
        with open(report_path, "wb") as f:
            f.write(report)
        with open(report_path, "r", encoding="utf-8") as f:
            parsed = xmltodict.parse(f.read())
        suite = parsed["testsuites"]["testsuite"]
        total, failures, errors, skipped = (int(suite[key]) for key in
                                            ("@tests", "@failures", "@errors", "@skipped"))
        passes = total - failures - errors - skipped
        cases = suite["testcase"]
        if not isinstance(cases, list):
            cases = [cases]
        verdicts = {}
        for case in cases:
            name = case["@classname"] + "." + case["@name"]
            for key, verdict in (("failure", "FAIL"), ("error", "ERROR"), ("skipped", "SKIP")):
                if key in case:
                    log.append(("error", f"{verdict}: {name}"))
                    elements = case[key] if isinstance(case[key], list) else [case[key]]
                    for details in elements:
                        log.append(("error", details["@message"]))
                        if key != "skipped":
                            for line in details["#text"].splitlines():
                                log.append(("error", line))
                    break
            else:
                verdict = "PASS"
                log.append(("info", f"PASS: {name}"))
            verdicts[name] = verdict
        if test_data:
            log.append(("info", "added test data already, skip to add pytest record"))
        else:
            for name, verdict in verdicts.items():
                for record in records:
                    if record["case_name"] != name:
                        continue
                    try:
                        upload = (record["case_id"], record["duttype"], record["area"], verdict)
                        if upload[0] in fail_upload:
                            raise RuntimeError(f"upload of {upload[0]} refused")
                        uploads.append(upload)
                    except Exception as error:
                        printed.append((f"error: add test data failed: {error}",))
        log.append(("info", f"TOTAL: {total}, PASS: {passes}, FAIL: {failures}, ERROR: {errors}, "
                            f"SKIP: {skipped}"))
        if failures + errors > 0:
            raise Exception(f"pytest case FAIL: {failures}, ERROR: {errors}")

    return outcome_of(run), log, uploads, printed


@given(report=junit_reports(), records=case_records(),
       test_data=st.sampled_from([None, [], {}, [{"x": 1}]]), fail_upload=st.sampled_from([(), ("case_id-0",)]))
def test_junit_report_digestion(report, records, test_data, fail_upload):
    with tempfile.TemporaryDirectory() as folder:
        prefix = os.path.join(folder, "job")
        with job_context(TEST_PATH=prefix) as job:
            job.data["test_data"] = test_data
            job.fail_upload = set(fail_upload)
            job.report = report
            seen = outcome_of(lambda: caddor.run_pytest_case(ROOT, records, []))
            expected = expected_run(report, records, test_data, set(fail_upload), folder)
            assert (seen, job.log.calls, job.uploads, job.printed) == expected
        assert set(os.listdir(folder)) <= {"job-allure-report", "job-xml-report.xml", "oracle-report.xml"}


# --- measurement texts ---------------------------------------------------------------

FIELDS = mostly(st.integers(-2, 5).map(str), st.sampled_from(
    [" 3 ", "+2", "-1", "1_0", "\u0661", "\u0661\u0662", "10" * 200, "9" * 400, "0", "1.5", "", "x",
     "2e3", "0b1"]), odds=4)


@st.composite
def measurement_values(draw):
    if sometimes(draw, 15):
        return draw(st.sampled_from([7, None, b"a|b|c|d|e|1|0", ("a",)]))
    count = 7 if not sometimes(draw, 6) else draw(st.sampled_from([0, 1, 6, 8]))
    fields = ["vout", "V", "4.9", "5.0" if not sometimes(draw, 20) else "a|b", "5.1"]
    fields += draw(st.lists(FIELDS, min_size=2, max_size=2))
    fields.append("extra")
    return "|".join(fields[:count]) if count else ""


MEASURES = st.dictionaries(st.sampled_from(["vout", "vin", "ripple", "iout", "\u7eb9\u6ce2"]),
                           measurement_values(), max_size=4)
NODE = f"{CLASS.replace('.', '/')}.py::test_ripple"
FAILED_TEXT = "There are MEASURE failed, change status to FAIL, check log for details"


def expected_review(measures, step_name, report, stored, record, clock):
    """The report wrapper after the wrapped hooks: the verdict lines, the
    step name, the report's changes, the stored record's update."""
    log, state = [], {"step": step_name, "updates": 0}

    def review():
        if report.when != "call":
            return
        if measures:
            for position, (name, value) in enumerate(measures.items(), 1):
                _, _, _, _, _, passed_text, failed_text = value.split("|")
                passed, failed = int(passed_text), int(failed_text)
                total = passed + failed
                try:
                    rate = passed / total * 100.0
                except ZeroDivisionError:  # an entry that counts nothing shows 0
                    rate = 0.0
                line = (f"[{position:02}] MEASURE {name}, total: {total}, pass: {passed}, "
                        f"fail: {failed}, pass rate: {rate:.2f}%")
                if failed > 0:
                    if not state["step"]:
                        state["step"] = name
                    log.append(("error", line))
                    report.status, report.outcome, report.longrepr = "failed", "failed", FAILED_TEXT
                else:
                    log.append(("info", line))
        fresh = dict(record, result=report.outcome.upper(), end_time=clock.text, end_time2=clock.seconds)
        if not stored:
            return
        for entry in stored:
            if entry["test_case"] == fresh["test_case"]:
                fresh["cost_time"] = format((fresh["end_time2"] - entry["start_time2"]) / 60, ".2f")
                entry.update(fresh)
                break
        state["updates"] += 1

    return outcome_of(review), log, state


class Report:
    def __init__(self, when, outcome):
        self.when, self.outcome, self.longrepr = when, outcome, "assert 0"

    def seen(self):
        return vars(self)


def labelled_item():
    def function():
        pass

    function.__allure_display_name__ = "Ripple"
    return Item(NODE, [Marker("allure_label", "TC-1", label_type="as_id")], function)


@given(measures=MEASURES, step_name=st.sampled_from(["", "charging"]),
       when=st.sampled_from(["call", "call", "call", "setup"]),
       outcome=st.sampled_from(["passed", "failed", "skipped"]),
       stored=st.sampled_from(["matching", "other", "none", "no start", "no node id"]))
def test_measurement_check(measures, step_name, when, outcome, stored):
    stored_lists = {
        "matching": lambda: [{"test_case": "other"}, {"test_case": NODE, "start_time2": 910.0}],
        "other": lambda: [{"test_case": "other", "start_time2": 0.0}],
        "none": lambda: [],
        "no start": lambda: [{"test_case": NODE}],
        "no node id": lambda: [{"start_time2": 0.0}],
    }
    clock = Clock(seconds=1000.0)
    saved = caddor.datetime, caddor.time
    caddor.datetime = caddor.time = clock
    try:
        with job_context(MEASURE_DATA=measures, STEP_NAME=step_name) as job:
            plugin = caddor.AutoTestPlugin()
            item = labelled_item()
            record = plugin.get_item_info(item)
            seen_stored = stored_lists[stored]()
            job.data["test_case_info"] = seen_stored
            report = Report(when, outcome)
            hook = plugin.pytest_runtest_makereport(item, None)
            next(hook)

            def resume():
                try:
                    hook.send(types.SimpleNamespace(get_result=lambda: report))
                except StopIteration:
                    return None
                raise AssertionError("the wrapper yielded twice")

            seen = outcome_of(resume)
            expected_stored = stored_lists[stored]()
            expected_report = Report(when, outcome)
            expected, log, state = expected_review(measures, step_name, expected_report,
                                                   expected_stored, record, clock)
            assert seen == expected
            assert job.log.calls == log
            assert caddor.vars.STEP_NAME == state["step"]
            assert report.seen() == expected_report.seen()
            assert seen_stored == expected_stored
            assert job.updates == [["test_case_info"]] * state["updates"]
    finally:
        caddor.datetime, caddor.time = saved


# --- node ids and labels ----------------------------------------------------------------

NODE_PIECES = st.sampled_from(["cases", "dut1", "power", "test_psu", "py", ".py", "::", ".", "/",
                               "py::", "[", "]", "1.5V", "", "\u00e9", " ", "::::", "//"])
NODE_IDS = st.one_of(st.lists(NODE_PIECES, max_size=8).map("".join), st.sampled_from([5, None, b"a/b.py"]))
LABEL_TYPES = st.sampled_from(["epic", "feature", "story", "as_id", "owner", "", 7, None])


@st.composite
def markers(draw):
    found = []
    for _ in range(draw(st.integers(0, 6))):
        name = draw(st.sampled_from(["allure_label", "allure_label", "allure_label", "skip",
                                     "parametrize"]))
        args = tuple(draw(st.lists(st.sampled_from(["Power", "PSU", "", "TC-7", 3]), max_size=2)))
        kwargs = {"label_type": draw(LABEL_TYPES)} if draw(st.integers(0, 5)) > 0 else {}
        found.append(Marker(name, *args, **kwargs))
    return found


@st.composite
def items(draw):
    nodeid = draw(NODE_IDS)
    item_markers = draw(markers())
    kind = draw(st.sampled_from(["function", "function", "function", "titled", "none", "no node id"]))
    if kind == "none":
        return types.SimpleNamespace(nodeid=nodeid)
    if kind == "no node id":
        return types.SimpleNamespace()

    def function():
        pass

    if kind == "titled":
        function.__allure_display_name__ = draw(st.sampled_from(["Ripple", "", "\u7eb9\u6ce2"]))
    return Item(nodeid, item_markers, function)


def expected_record(item):
    """The record builder's rules: the node id always, then the steps up to
    the first ordinary error."""
    record = {"test_case": item.nodeid}
    try:
        function = item.function
        if hasattr(function, "__allure_display_name__"):
            record["title"] = function.__allure_display_name__
        for marker in item.iter_markers():
            if marker.name == "allure_label":
                if marker.kwargs["label_type"] == "as_id":
                    record["case_id"] = marker.args[0]
                else:
                    record[marker.kwargs["label_type"]] = marker.args[0]
        record["case_name"] = item.nodeid.replace("py::", "").replace("::", ".").replace("/", ".")
        record["duttype"] = record["case_name"].split(".")[1]
        record["area"] = record["case_name"].split(".")[2]
        record["result"] = "PENDING"
    except Exception:
        pass
    return record


REQUIRED = [("epic", "epic"), ("feature", "feature"), ("story", "story"), ("title", "title"),
            ("case_id", "id")]


def expected_collection(items_, container_name):
    """The collection filter over the items: the kept records, the messages
    (logged, or printed for a plugin of an API container), and the error
    of an item without a node id, after the items before it."""
    kept, log, printed = [], [], []

    def collect():
        for item in items_:
            record = expected_record(item)
            message = ""
            for key, label in REQUIRED:
                if key not in record:
                    message = f"SKIP: {record['test_case']}, no @allure.{label}"
            if message:
                if container_name:
                    printed.append(("\n###" + message,))
                else:
                    log.append(("error", message))
            else:
                kept.append(record)

    return outcome_of(collect), kept, log, printed


@given(items_=st.lists(items(), max_size=5), container_name=st.sampled_from([None, "", "api-ctn"]))
def test_records_and_collection_filter(items_, container_name):
    with job_context() as job:
        plugin = caddor.AutoTestPlugin(container_name)
        for item in items_:
            if hasattr(item, "nodeid"):
                assert list(plugin.get_item_info(item).items()) == list(expected_record(item).items())
        seen = outcome_of(lambda: plugin.pytest_collection_modifyitems(items_))
        expected, kept, log, printed = expected_collection(items_, container_name)
        assert seen == expected
        assert [list(record.items()) for record in plugin.test_cases] == [list(r.items()) for r in kept]
        assert (job.log.calls, job.printed) == (log, printed)
