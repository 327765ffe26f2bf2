"""collect_pytest_case and run_pytest_case on a sample script folder, each
call in a fresh interpreter running real pytest with the allure plugin."""

import json
import shutil

import pytest
from fresh_interpreter import SAMPLES, run_python
from sample_job import (CLASS, FILE, LOAD, MEASURE_FAILED, RIPPLE_5V, RIPPLE_12V, SEQUENCING,
                        STANDBY, job_run, record)

@pytest.fixture
def scripts(tmp_path):
    root = tmp_path / "scripts"
    shutil.copytree(SAMPLES / "job", root)
    return root


RIG_FILE, RIG_CLASS = "suite/dut1/rig/test_rig.py", "suite.dut1.rig.test_rig"
# A case with two fixtures, one failing its setup and one its teardown:
# pytest's report holds two error elements in that one case.
RIG = """
import allure
import pytest


@pytest.fixture
def port():
    yield
    raise OSError("port left open")


@pytest.fixture
def power():
    raise RuntimeError("rig not powered")


def labels(name):
    def label(function):
        for decorate in (allure.epic("Power"), allure.feature("PSU"), allure.story("Rig"),
                         allure.title(name), allure.id("RIG-" + name[5:])):
            function = decorate(function)
        return function
    return label


@labels("test_before")
def test_before():
    pass


@labels("test_broken")
def test_broken(port, power):
    pass


@labels("test_after")
def test_after():
    pass
"""

LABELLED = [
    record(RIPPLE_5V, "TC-1", "Ripple", "Ripple"),
    record(RIPPLE_12V, "TC-1", "Ripple", "Ripple"),
    record(LOAD, "TC-2", "负载", "Load"),
    record(STANDBY, "TC-3", "Standby", "Standby"),
]


class TestCollect:
    @pytest.mark.parametrize("api_container_name", [None, "api-ctn"])
    def test_labelled_cases_listed_and_the_others_reported(self, scripts, api_container_name):
        job, out = job_run(scripts, "collect_pytest_case", str(scripts), "suite/dut1", [],
                           api_container_name=api_container_name)
        assert (job["result"], job["error"]) == (LABELLED, None)
        skip = f"SKIP: {SEQUENCING}, no @allure.id"
        if api_container_name:
            assert f"\n###{skip}\n" in out and job["log"] == []
        else:
            assert job["log"] == [["error", skip]] and "###" not in out
        assert job["updated_keys"] == [] and job["py_data"] == {}

    def test_caches_at_the_top_are_removed_before_collecting(self, scripts):
        markers = [
            scripts / ".pytest_cache" / "marker",
            scripts / "__pycache__" / "marker.pyc",
            scripts / "suite" / "__pycache__" / "marker.pyc",
            scripts / "suite" / "dut1" / "__pycache__" / "marker.pyc",
        ]
        for marker in markers:
            marker.parent.mkdir(parents=True)
            marker.write_text("")
        job, _ = job_run(scripts, "collect_pytest_case", str(scripts), "suite/dut1", [])
        assert len(job["result"]) == 4
        assert [marker.exists() for marker in markers] == [False, False, False, True]

    def test_collection_session_writes_the_stored_list(self, scripts, tmp_path):
        stored = [{"test_case": RIPPLE_5V, "result": "PENDING"}]
        job_run(scripts, "collect_pytest_case", str(scripts), FILE, ["-p", "no:cacheprovider"],
                stored=stored, test_path=str(tmp_path / "job"))
        assert (tmp_path / "job-testcase-info.json").read_text() == json.dumps(stored, indent=4)

    @pytest.mark.parametrize(
        "py_path, py_argv, error",
        [("suite/dut1", ("-x",), "TypeError"), (5, [], "AttributeError")],
        ids=["argv-not-a-list", "path-not-text"],
    )
    def test_bad_arguments_fail_before_pytest_runs(self, scripts, py_path, py_argv, error):
        job, out = job_run(scripts, "collect_pytest_case", str(scripts), py_path, py_argv)
        assert job["error"][0] == error
        assert "collected" not in out and job["log"] == []

    def test_each_call_returns_its_own_list(self, scripts):
        done = run_python(
            f"""
            from morvath.service import caddor
            first = caddor.collect_pytest_case({str(scripts)!r}, {FILE!r}, [])
            second = caddor.collect_pytest_case(root_path={str(scripts)!r}, py_path={FILE!r}, py_argv=[])
            print(first is second, first == second, len(second))
            """,
            cwd=scripts,
        )
        assert done.stdout.splitlines()[-1] == "False True 4"


def verdict_lines(log):
    """The digest's part of the log: from the first verdict line on."""
    start = next(index for index, (_, text) in enumerate(log) if text.startswith(("PASS: ", "FAIL: ")))
    return log[start:]


class TestRun:
    @pytest.fixture
    def out(self, tmp_path):
        (tmp_path / "out").mkdir()
        return tmp_path / "out"

    def test_mixed_job(self, scripts, out):
        sequencing = {**record(SEQUENCING, "TC-4", "Sequencing", "Sequencing")}
        cases = LABELLED + [sequencing]
        job, _ = job_run(scripts, "run_pytest_case", str(scripts), cases, [],
                         stored=[dict(case) for case in cases], test_path=str(out / "job"))
        assert job["error"] == ["Exception", "pytest case FAIL: 2, ERROR: 1"]
        log = job["log"]
        assert log[:6] == [["info", "pytest case list:"]] + [
            ["info", f"[0{number}]: {case['test_case']}"] for number, case in enumerate(cases, 1)
        ]
        run_lines = log[6:len(log) - len(verdict_lines(log))]
        assert [text if not text.startswith("lib.py: {") else "lib.py" for _, text in run_lines] == [
            f"SKIP: {SEQUENCING}, no @allure.id",
            "lib.py",
            "[01] MEASURE vout, total: 3, pass: 3, fail: 0, pass rate: 100.00%",
            "[02] MEASURE ripple, total: 2, pass: 2, fail: 0, pass rate: 100.00%",
            "lib.py",
            "[01] MEASURE vout, total: 3, pass: 3, fail: 0, pass rate: 100.00%",
            "[02] MEASURE ripple, total: 2, pass: 1, fail: 1, pass rate: 50.00%",
            "lib.py",
            "lib.py",
            "lib.py",
        ]
        assert [level for level, _ in run_lines].count("error") == 2
        assert run_lines[0][0] == run_lines[6][0] == "error"

        verdicts = verdict_lines(log)
        headlines = [(level, text) for level, text in verdicts if text.split(":")[0] in ("PASS", "FAIL", "ERROR", "SKIP")]
        assert headlines == [
            ("info", f"PASS: {CLASS}.test_ripple[5V]"),
            ("error", f"FAIL: {CLASS}.test_ripple[12V]"),
            ("error", f"FAIL: {CLASS}.test_load"),
            ("error", f"SKIP: {CLASS}.test_standby"),
            ("error", f"ERROR: {CLASS}.test_sequencing"),
        ]
        texts = [text for _, text in verdicts]
        assert texts[1:4] == [f"FAIL: {CLASS}.test_ripple[12V]", MEASURE_FAILED, MEASURE_FAILED]
        assert texts[texts.index(f"SKIP: {CLASS}.test_standby") + 1] == "no standby rail"
        assert texts[texts.index(f"ERROR: {CLASS}.test_sequencing") + 1] == "failed on setup with \"KeyError: 'case_id'\""
        assert "E   assert (1 + 1) == 3" in texts
        assert verdicts[-1] == ["info", "TOTAL: 5, PASS: 1, FAIL: 2, ERROR: 1, SKIP: 1"]
        assert {level for level, text in verdicts[1:-1]} == {"error"}

        assert [(data["sernum"], data["result"]) for data in job["test_data"]] == [
            ("TC-1", "PASS"), ("TC-1", "FAIL"), ("TC-2", "FAIL"), ("TC-3", "SKIP"), ("TC-4", "ERROR"),
        ]
        stored = job["data"]["test_case_info"]
        assert [entry["result"] for entry in stored] == ["PASSED", "FAILED", "FAILED", "SKIPPED", "RUNNING"]
        assert all({"start_time", "start_time2", "end_time", "end_time2", "cost_time"} <= set(entry) for entry in stored[:4])
        assert stored[0]["cost_time"] == "0.00" and "end_time" not in stored[4]
        # The case without an id stopped before the displays and the reset.
        assert (job["data"]["display1"], job["data"]["display2"]) == ("TC-3", "Standby")
        assert job["py_data"]["test_case"] == SEQUENCING and job["py_data"]["case_id"] == "TC-3"
        assert not {"case_name", "result", "start_time2"} & set(job["py_data"])

        case_file = (out / "job-testcase-info.json").read_text()
        assert case_file == json.dumps(stored, indent=4) and "\\u8d1f\\u8f7d" in case_file
        assert (out / "job-xml-report.xml").is_file() and any((out / "job-allure-report").iterdir())

    def test_passing_cases_on_an_agent(self, scripts, out):
        job, out_text = job_run(scripts, "run_pytest_case", str(scripts), LABELLED[:1], [],
                                container_name="test-AGENT-01", test_path=str(out / "job"))
        assert (job["result"], job["error"]) == (None, None)
        assert verdict_lines(job["log"]) == [
            ["info", f"PASS: {CLASS}.test_ripple[5V]"],
            ["info", "TOTAL: 1, PASS: 1, FAIL: 0, ERROR: 0, SKIP: 0"],
        ]
        assert job["test_data"] == [{"sernum": "TC-1", "duttype": "dut1", "area": "power", "result": "PASS"}]
        assert "--tb=long" not in out_text and "PASSED" in out_text  # verbose, from the -v option

    @pytest.mark.parametrize("earlier", [True, False], ids=["earlier-report", "no-report"])
    def test_usage_error_never_reads_the_report_of_an_earlier_run(self, scripts, out, earlier):
        if earlier:
            (out / "job-xml-report.xml").write_text(
                '<testsuites><testsuite tests="1" failures="0" errors="0" skipped="0">'
                f'<testcase classname="{CLASS}" name="test_earlier"/></testsuite></testsuites>'
            )
        job, _ = job_run(scripts, "run_pytest_case", str(scripts), LABELLED[:1], ["--no-such-option"],
                         test_path=str(out / "job"))
        assert job["error"] == ["Exception", f"pytest xml file not found: {out}/job-xml-report.xml"]
        assert (job["test_data"], (out / "job-xml-report.xml").exists()) == ([], False)

    def test_case_whose_setup_and_teardown_both_fail_loses_no_upload(self, scripts, out):
        (scripts / "suite" / "dut1" / "rig").mkdir()
        (scripts / "suite" / "dut1" / "rig" / "test_rig.py").write_text(RIG)
        cases = [record(f"{RIG_FILE}::{name}", f"RIG-{name[5:]}", name, "Rig")
                 for name in ("test_before", "test_broken", "test_after")]
        job, _ = job_run(scripts, "run_pytest_case", str(scripts), cases, [], test_path=str(out / "job"))
        verdicts = verdict_lines(job["log"])
        headlines = [text for _, text in verdicts if text.split(":")[0] in ("PASS", "ERROR", "TOTAL")]
        assert headlines[:3] == [f"PASS: {RIG_CLASS}.test_before", f"ERROR: {RIG_CLASS}.test_broken",
                                 f"PASS: {RIG_CLASS}.test_after"]
        # The totals are the suite's own counts: older pytest counts the
        # teardown error as one more test.
        assert headlines[3:] in (["TOTAL: 3, PASS: 1, FAIL: 0, ERROR: 2, SKIP: 0"],
                                 ["TOTAL: 4, PASS: 2, FAIL: 0, ERROR: 2, SKIP: 0"])
        texts = [text for _, text in verdicts]
        assert texts.index('failed on setup with "RuntimeError: rig not powered"') < \
            texts.index('failed on teardown with "OSError: port left open"')
        assert [(data["sernum"], data["result"]) for data in job["test_data"]] == [
            ("RIG-before", "PASS"), ("RIG-broken", "ERROR"), ("RIG-after", "PASS")]
        assert job["error"] == ["Exception", "pytest case FAIL: 0, ERROR: 2"]
