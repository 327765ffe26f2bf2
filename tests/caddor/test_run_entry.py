"""run_pytest_case around the pytest run: the command line, the JUnit report
digestion and the uploads, with the module's pytest replaced by a stand-in
that only writes the report it is given (so no session runs in this
process)."""

from pathlib import Path

import pytest
import xmltodict

from morvath import job
from morvath.service import caddor, container

ROOT = "/jobs/scripts"
CLASS = "suite.dut1.power.test_psu"


class StubPytest:
    """pytest as the module sees it; `calls` holds each run's argument list
    and plugins in whatever form they came, `given` the call as given."""

    def __init__(self):
        self.report, self.calls, self.given = None, [], []

    def main(self, *given, **keywords):
        self.given.append((given, keywords))
        named = {**dict(zip(("args", "plugins"), given)), **keywords}
        args, plugins = named["args"], named.get("plugins")
        self.calls.append((list(args), plugins))
        if self.report is not None:
            path = Path(next(arg for arg in args if arg.startswith("--junitxml=")).split("=", 1)[1])
            if isinstance(self.report, bytes):
                path.write_bytes(self.report)
            else:
                path.write_text(self.report, encoding="utf-8")
        return 1  # an exit status that the outcome ignores


def case(name, body="", classname=CLASS):
    return f'<testcase classname="{classname}" name="{name}" time="0.01">{body}</testcase>'


def junit(*cases, tests=None, failures=0, errors=0, skipped=0):
    tests = len(cases) if tests is None else tests
    return (
        '<?xml version="1.0" encoding="utf-8"?><testsuites name="pytest tests">'
        f'<testsuite name="pytest" errors="{errors}" failures="{failures}" skipped="{skipped}" '
        f'tests="{tests}" time="0.1">{"".join(cases)}</testsuite></testsuites>'
    )


def record(name, case_id=None, **extra):
    return {
        "test_case": f"suite/dut1/power/test_psu.py::{name}",
        "case_name": f"{CLASS}.{name}",
        "case_id": case_id or f"ID-{name}",
        "duttype": "dut1",
        "area": "power",
        **extra,
    }


@pytest.fixture
def stub(monkeypatch, tmp_path):
    job.vars.TEST_PATH = str(tmp_path / "job")
    job.vars.CONTAINER_NAME = "job-ctn"
    stub = StubPytest()
    monkeypatch.setattr(caddor, "pytest", stub)
    return stub


def run(stub, records, report, py_argv=()):
    """Runs with `report` as pytest's JUnit file; the log after the case list."""
    stub.report = report
    try:
        caddor.run_pytest_case(ROOT, records, list(py_argv))
    finally:
        run.log = job.vars.EVENT_LOGGER.lines[len(records) + 1:]
    return run.log


def uploads():
    return [(data["sernum"], data["result"]) for data in job.util.test_data]


class TestCommandLine:
    @pytest.mark.parametrize(
        "container_name, variant",
        [
            ("test-AGENT-01", ["-v", "-s", "--tb=long", "--disable-warnings"]),
            ("bench-agent-01", ["-v", "--tb=short", "--disable-warnings"]),
        ],
    )
    def test_options_then_callers_then_cases(self, stub, tmp_path, container_name, variant):
        job.vars.CONTAINER_NAME = container_name
        records = [record("test_a"), record("test_b")]
        run(stub, records, junit(case("test_a")), ["-k", "ripple"])
        [(args, plugins)] = stub.calls
        prefix = tmp_path / "job"
        assert args == [
            "--rootdir", ROOT, "--log-level=60", f"--junitxml={prefix}-xml-report.xml",
            f"--alluredir={prefix}-allure-report", *variant, "-k", "ripple",
            "suite/dut1/power/test_psu.py::test_a", "suite/dut1/power/test_psu.py::test_b",
        ]
        [plugin] = plugins
        assert type(plugin) is caddor.AutoTestPlugin and plugin.ctn.name == container_name
        assert plugin.api_container_name is None
        assert (tmp_path / "job-allure-report").is_dir()

    def test_pytest_main_called_in_its_form(self, stub):
        """The one place that holds the form: the argument list by position,
        the plugins by keyword, nothing else."""
        run(stub, [record("test_a")], junit(case("test_a")))
        [((args,), keywords)] = stub.given
        assert type(args) is list and list(keywords) == ["plugins"]
        assert type(keywords["plugins"]) is list and len(keywords["plugins"]) == 1

    def test_empty_lists_give_only_the_fixed_options(self, stub):
        assert run(stub, [], junit(case("test_a"))) == [
            ("info", f"PASS: {CLASS}.test_a"),
            ("info", "TOTAL: 1, PASS: 1, FAIL: 0, ERROR: 0, SKIP: 0"),
        ]
        assert len(stub.calls[0][0]) == 8
        assert job.vars.EVENT_LOGGER.lines[0] == ("info", "pytest case list:")

    def test_case_list_is_numbered_from_01(self, stub):
        records = [record(f"test_{number}") for number in range(1, 101)]
        run(stub, records, junit(case("test_a")))
        lines = job.vars.EVENT_LOGGER.lines
        assert lines[0] == ("info", "pytest case list:")
        node = "suite/dut1/power/test_psu.py::test_"
        assert [lines[n] for n in (1, 9, 10, 100)] == [
            ("info", f"[01]: {node}1"), ("info", f"[09]: {node}9"),
            ("info", f"[10]: {node}10"), ("info", f"[100]: {node}100"),
        ]

    def test_existing_allure_folder_is_kept_as_it_is(self, stub, tmp_path):
        folder = tmp_path / "job-allure-report"
        folder.mkdir()
        (folder / "earlier-result.json").write_text("{}")
        run(stub, [], junit(case("test_a")))
        assert [path.name for path in folder.iterdir()] == ["earlier-result.json"]

    def test_record_without_node_id_fails_before_anything_is_logged(self, stub):
        with pytest.raises(KeyError, match="test_case"):
            caddor.run_pytest_case(ROOT, [record("test_a"), {"case_name": "x"}], [])
        assert (job.vars.EVENT_LOGGER.lines, stub.calls) == ([], [])

    @pytest.mark.parametrize("blocked", [False, True], ids=["container-name-none", "makedirs-fails"])
    def test_errors_before_pytest_runs(self, stub, tmp_path, blocked):
        if blocked:
            (tmp_path / "file").write_text("")
            job.vars.TEST_PATH = str(tmp_path / "file" / "job")
        else:
            job.vars.CONTAINER_NAME = None
        with pytest.raises(NotADirectoryError if blocked else TypeError):
            caddor.run_pytest_case(ROOT, [record("test_a")], [])
        assert stub.calls == []

    def test_py_argv_not_a_list_fails_before_pytest_runs(self, stub, tmp_path):
        with pytest.raises(TypeError, match="can only concatenate list"):
            caddor.run_pytest_case(ROOT, [record("test_a")], ("-x",))
        assert stub.calls == [] and (tmp_path / "job-allure-report").is_dir()

    def test_missing_report_fails_after_pytest(self, stub, tmp_path):
        with pytest.raises(Exception, match=f"^pytest xml file not found: {tmp_path}/job-xml-report.xml$"):
            run(stub, [record("test_a")], None)
        assert run.log == [] and len(stub.calls) == 1

    def test_report_of_an_earlier_run_is_never_read(self, stub, tmp_path):
        earlier = tmp_path / "job-xml-report.xml"
        earlier.write_text(junit(case("test_old")))
        with pytest.raises(Exception, match=f"^pytest xml file not found: {earlier}$"):
            run(stub, [record("test_old")], None)
        assert (run.log, uploads(), earlier.exists()) == ([], [], False)


FAILURE = '<failure message="assert 1 == 2">def test_b():\n\n&gt;       assert 1 == 2\r\nE       assert 1 == 2</failure>'
ERROR = '<error message="failed on setup with &quot;KeyError: \'case_id\'&quot;">KeyError: \'case_id\'</error>'
SKIPPED = '<skipped type="pytest.skip" message="no load">skipped here</skipped>'


class TestDigestion:
    def test_verdict_lines_per_case(self, stub):
        report = junit(
            case("test_a"),
            case("test_b", FAILURE + ERROR),
            case("test_c", ERROR),
            case("test_d", SKIPPED),
            failures=1, errors=1, skipped=1,
        )
        with pytest.raises(Exception, match="^pytest case FAIL: 1, ERROR: 1$") as raised:
            run(stub, [], report)
        assert type(raised.value) is Exception
        assert run.log == [
            ("info", f"PASS: {CLASS}.test_a"),
            ("error", f"FAIL: {CLASS}.test_b"),
            ("error", "assert 1 == 2"),
            ("error", "def test_b():"),
            ("error", ""),
            ("error", ">       assert 1 == 2"),
            ("error", "E       assert 1 == 2"),
            ("error", f"ERROR: {CLASS}.test_c"),
            ("error", "failed on setup with \"KeyError: 'case_id'\""),
            ("error", "KeyError: 'case_id'"),
            ("error", f"SKIP: {CLASS}.test_d"),
            ("error", "no load"),
            ("info", "TOTAL: 4, PASS: 1, FAIL: 1, ERROR: 1, SKIP: 1"),
        ]

    def test_single_case_is_a_mapping_and_skips_never_fail(self, stub):
        assert run(stub, [], junit(case("test_d", SKIPPED), tests=2, skipped=2)) == [
            ("error", f"SKIP: {CLASS}.test_d"),
            ("error", "no load"),
            ("info", "TOTAL: 2, PASS: 0, FAIL: 0, ERROR: 0, SKIP: 2"),
        ]

    def test_suite_counts_decide_even_when_they_disagree_with_the_cases(self, stub):
        with pytest.raises(Exception, match="^pytest case FAIL: 0, ERROR: 1$"):
            run(stub, [record("test_a")], junit(case("test_a"), tests=1, errors=1, skipped=2))
        assert run.log[-1] == ("info", "TOTAL: 1, PASS: -2, FAIL: 0, ERROR: 1, SKIP: 2")
        assert uploads() == [("ID-test_a", "PASS")]

    @pytest.mark.parametrize(
        "report, error, logged",
        [
            ("<testsuites><testsuite", "ExpatError", 0),
            ('<testsuites><testsuite tests="1"/><testsuite tests="1"/></testsuites>', "TypeError", 0),
            (junit(), "KeyError", 0),
            (junit().replace("</testsuite>", "x</testsuite>"), "KeyError", 0),
            ('<testsuites><testsuite tests="x" failures="0" errors="0" skipped="0"/></testsuites>', "ValueError", 0),
            ('<testsuite tests="1"/>', "KeyError", 0),
            (junit(case("test_a"), case("test_b", '<failure type="AssertionError">text</failure>')), "KeyError", 2),
            (junit(case("test_b", "<failure>no attributes</failure>")), "TypeError", 1),
            (junit(case("test_b", '<error message="m"/>')), "KeyError", 2),
            (junit('<testcase name="test_a"/>'), "KeyError", 0),
        ],
        ids=["not-xml", "two-suites", "no-testcase", "text-suite", "count-not-int", "no-testsuites",
             "failure-without-message", "failure-as-text", "error-without-text", "case-without-classname"],
    )
    def test_report_of_another_shape_raises_where_it_is_met(self, stub, report, error, logged):
        with pytest.raises(Exception) as raised:
            run(stub, [record("test_a"), record("test_b")], report)
        assert type(raised.value).__name__ == error
        assert len(run.log) == logged and uploads() == []

    def test_report_that_is_not_utf8(self, stub):
        with pytest.raises(UnicodeDecodeError):
            run(stub, [], b"<testsuites>\xff</testsuites>")

    def test_line_ends_read_as_a_text_file_gives_them(self, stub):
        failure = '<failure message="m">a\r\nb\rc&#13;d</failure>'.encode()
        with pytest.raises(Exception, match="FAIL: 1"):
            run(stub, [], junit(case("test_a"), failures=1).encode().replace(b'</testcase>', failure + b'</testcase>'))
        assert [text for _, text in run.log[2:-1]] == ["a", "b", "c", "d"]

    E1 = '<error message="failed on setup with &quot;RuntimeError: rig&quot;">setup trace\nE   RuntimeError: rig</error>'
    E2 = '<error message="failed on teardown with &quot;OSError: port&quot;">teardown trace</error>'
    F1 = '<failure message="assert 1 == 2">E   assert 1 == 2</failure>'
    F2 = '<failure message="second">E   second</failure>'
    S1 = '<skipped type="pytest.skip" message="no load"/>'
    S2 = '<skipped type="pytest.skip" message="no rig"/>'
    OUT = "<system-out>first block</system-out><system-out>second block</system-out>"

    @pytest.mark.parametrize(
        "body, counts, verdict, details",
        [
            (E1 + E2, dict(errors=1), "ERROR", [E1, "setup trace", "E   RuntimeError: rig", E2, "teardown trace"]),
            (F1 + F2, dict(failures=1), "FAIL", [F1, "E   assert 1 == 2", F2, "E   second"]),
            (E1 + F1 + E2, dict(failures=1, errors=1), "FAIL", [F1, "E   assert 1 == 2"]),
            (S1 + S2, dict(skipped=1), "SKIP", [S1, S2]),
            (OUT + F1, dict(failures=1), "FAIL", [F1, "E   assert 1 == 2"]),
            (OUT, {}, "PASS", []),
        ],
        ids=["two-errors", "two-failures", "failure-and-two-errors", "two-skips", "two-system-outs-and-a-failure",
             "two-system-outs"],
    )
    def test_repeated_elements_give_one_verdict_and_lose_no_upload(self, stub, body, counts, verdict, details):
        records = [record("test_a", "A"), record("test_b", "B"), record("test_c", "C")]
        report = junit(case("test_a"), case("test_b", body), case("test_c"), **counts)
        failing = counts.get("failures", 0) + counts.get("errors", 0)
        if failing:
            with pytest.raises(Exception, match=f"^pytest case FAIL: {counts.get('failures', 0)}, "
                                                f"ERROR: {counts.get('errors', 0)}$"):
                run(stub, records, report)
        else:
            run(stub, records, report)
        messages = [xmltodict.parse(text)[text[1:text.index(" ")]]["@message"] if text.startswith("<") else text
                    for text in details]
        level = "info" if verdict == "PASS" else "error"
        passes = 3 - sum(counts.values())
        assert run.log == [
            ("info", f"PASS: {CLASS}.test_a"),
            (level, f"{verdict}: {CLASS}.test_b"),
            *[("error", message) for message in messages],
            ("info", f"PASS: {CLASS}.test_c"),
            ("info", f"TOTAL: 3, PASS: {passes}, FAIL: {counts.get('failures', 0)}, "
                     f"ERROR: {counts.get('errors', 0)}, SKIP: {counts.get('skipped', 0)}"),
        ]
        assert uploads() == [("A", "PASS"), ("B", verdict), ("C", "PASS")]


class TestUploads:
    def test_case_order_then_record_order(self, stub):
        records = [
            record("test_b", "B1"), record("test_a", "A1"), record("test_x", "X"),
            record("test_b", "B2"), record("test_a", "A2"),
        ]
        report = junit(case("test_a"), case("test_b", SKIPPED), case("test_c"), case("test_a", FAILURE),
                       failures=1, skipped=1)
        with pytest.raises(Exception, match="FAIL: 1"):
            run(stub, records, report)
        # test_a keeps its first place and its later verdict.
        assert uploads() == [("A1", "FAIL"), ("A2", "FAIL"), ("B1", "SKIP"), ("B2", "SKIP")]
        assert job.util.test_data[0] == {"sernum": "A1", "duttype": "dut1", "area": "power", "result": "FAIL"}

    @pytest.mark.parametrize("test_data, uploaded", [(None, True), ([], True), ({}, True), ([{"x": 1}], False)])
    def test_recorded_test_data_suppresses_every_upload(self, stub, test_data, uploaded):
        container.Container("job-ctn").data["test_data"] = test_data
        log = run(stub, [record("test_a")], junit(case("test_a")))
        assert uploads() == ([("ID-test_a", "PASS")] if uploaded else [])
        skip = ("info", "added test data already, skip to add pytest record")
        assert (skip in log) is not uploaded
        assert log[-1] == ("info", "TOTAL: 1, PASS: 1, FAIL: 0, ERROR: 0, SKIP: 0")

    def test_upload_called_in_its_form(self, stub, monkeypatch):
        """The one place that holds the form: four keyword arguments, none by
        position."""
        given = []
        monkeypatch.setattr(job.util, "add_test_data", lambda *args, **kwargs: given.append((args, kwargs)))
        run(stub, [record("test_a", "A1")], junit(case("test_a")))
        assert given == [((), {"sernum": "A1", "duttype": "dut1", "area": "power", "result": "PASS"})]

    def test_failing_upload_is_printed_and_passed_over(self, stub, monkeypatch, capsys):
        def add_test_data(sernum, duttype, area, result):
            if sernum == "bad":
                raise RuntimeError("server down")
            job.util.test_data.append({"sernum": sernum, "result": result})

        monkeypatch.setattr(job.util, "add_test_data", add_test_data)
        records = [record("test_a", "bad"), record("test_a", "A2"),
                   {"test_case": "t.py::test_a", "case_name": f"{CLASS}.test_a"}, record("test_a", "A3")]
        log = run(stub, records, junit(case("test_a")))
        assert uploads() == [("A2", "PASS"), ("A3", "PASS")]
        assert capsys.readouterr().out == (
            "error: add test data failed: server down\nerror: add test data failed: 'case_id'\n"
        )
        assert log[-1][1].startswith("TOTAL: 1")

    def test_record_without_case_name_ends_the_call_in_the_upload_loop(self, stub):
        records = [record("test_a", "A1"), {"test_case": "t.py::test_a"}, record("test_a", "A2")]
        with pytest.raises(KeyError, match="case_name"):
            run(stub, records, junit(case("test_a"), case("test_b")))
        assert uploads() == [("A1", "PASS")]
        assert not any(line.startswith("TOTAL") for _, line in run.log)

    def test_names_compared_by_the_records_own_inequality(self, stub):
        class MatchesEverything(str):
            def __ne__(self, other):
                return False

            __hash__ = str.__hash__

        records = (record("test_a", "A"), record("test_b", "B", case_name=MatchesEverything("x")),
                   record("test_c", "C", case_name=["unhashable"]), record("test_b", "B2"))
        run(stub, records, junit(case("test_a"), case("test_b")))
        assert uploads() == [("A", "PASS"), ("B", "PASS"), ("B", "PASS"), ("B2", "PASS")]

    def test_interrupt_in_an_upload_is_not_caught(self, stub, monkeypatch):
        def interrupted(*args, **kwargs):
            raise KeyboardInterrupt

        monkeypatch.setattr(job.util, "add_test_data", interrupted)
        with pytest.raises(KeyboardInterrupt):
            run(stub, [record("test_a")], junit(case("test_a")))

    def test_upload_function_looked_up_for_each_record(self, stub, monkeypatch):
        class Util:
            def __init__(self):
                self.calls = 0

            @property
            def add_test_data(self):
                self.calls += 1
                return lambda *args, **kwargs: None

        util = Util()
        monkeypatch.setattr(caddor, "util", util)
        run(stub, [record("test_a"), record("test_a")], junit(case("test_a")))
        assert util.calls == 2
