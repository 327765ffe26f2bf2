"""The report hook wrapper: measurement check and end-of-call update, driven
as pytest drives an old-style hook wrapper (no pytest session)."""

from types import SimpleNamespace

import pytest
from host_errors import unpack_error
from items import labelled

from morvath import job
from morvath.service import caddor, container

NODE = "cases/dut1/power/test_psu.py::test_ripple"
FAILED_TEXT = "There are MEASURE failed, change status to FAIL, check log for details"


class Outcome:
    def __init__(self, report=None, error=None):
        self.report, self.error = report, error

    def get_result(self):
        if self.error:
            raise self.error
        return self.report


def report_of(when="call", outcome="passed", longrepr=None):
    return SimpleNamespace(when=when, outcome=outcome, longrepr=longrepr)


def wrap(plugin, report, item=None):
    """One pass of the wrapper: to its yield, then resumed with the outcome."""
    hook = plugin.pytest_runtest_makereport(item or labelled(), call=None)
    assert next(hook) is None
    with pytest.raises(StopIteration):
        hook.send(report if isinstance(report, Outcome) else Outcome(report))


def entry(passed, failed):
    return f"vout|V|4.9|5.0|5.1|{passed}|{failed}"


@pytest.fixture
def plugin(clock, log):
    job.vars.CONTAINER_NAME = "job-ctn"
    return caddor.AutoTestPlugin()


class TestMeasurementCheck:
    @pytest.mark.parametrize(
        "value, level, line",
        [
            (entry(3, 1), "error", "total: 4, pass: 3, fail: 1, pass rate: 75.00%"),
            (entry(2, 1), "error", "total: 3, pass: 2, fail: 1, pass rate: 66.67%"),
            (entry(1, 0), "info", "total: 1, pass: 1, fail: 0, pass rate: 100.00%"),
            (entry(" +2 ", -1), "info", "total: 1, pass: 2, fail: -1, pass rate: 200.00%"),
            (entry(0, 0), "info", "total: 0, pass: 0, fail: 0, pass rate: 0.00%"),
            (entry(-1, 1), "error", "total: 0, pass: -1, fail: 1, pass rate: 0.00%"),
        ],
        ids=["fail", "rounded", "pass", "blanks-sign-negative-fail", "zero-total", "zero-total-failing"],
    )
    def test_verdict_line_and_level(self, plugin, log, value, level, line):
        job.vars.MEASURE_DATA = {"vout_ripple": value}
        report = report_of()
        wrap(plugin, report)
        assert log.calls == [(level, f"[01] MEASURE vout_ripple, {line}")]
        assert report.outcome == ("failed" if level == "error" else "passed")

    def test_positions_are_two_digits_and_wider_past_99(self, plugin, log):
        job.vars.MEASURE_DATA = {f"m{number}": entry(1, 0) for number in range(1, 101)}
        wrap(plugin, report_of())
        prefixes = [call[1].split(" MEASURE ")[0] for call in log.calls]
        assert prefixes[:2] + prefixes[8:11] + prefixes[-1:] == ["[01]", "[02]", "[09]", "[10]", "[11]", "[100]"]
        assert log.calls[2] == ("info", "[03] MEASURE m3, total: 1, pass: 1, fail: 0, pass rate: 100.00%")

    @pytest.mark.parametrize("outcome, longrepr", [("passed", None), ("failed", "assert 1 == 2"), ("skipped", ("f", 1, "s"))])
    def test_failing_entry_fails_the_report_and_names_the_step(self, plugin, log, outcome, longrepr):
        job.vars.MEASURE_DATA = {"vin": entry(2, 0), "vout": entry(0, 2), "iout": entry(1, 1)}
        report = report_of(outcome=outcome, longrepr=longrepr)
        wrap(plugin, report)
        assert [call[0] for call in log.calls] == ["info", "error", "error"]
        assert (report.outcome, report.status, report.longrepr) == ("failed", "failed", FAILED_TEXT)
        assert job.vars.STEP_NAME == "vout"

    def test_step_name_set_by_the_test_is_kept(self, plugin):
        job.vars.STEP_NAME = "charging"
        job.vars.MEASURE_DATA = {"vout": entry(0, 1)}
        wrap(plugin, report_of())
        assert job.vars.STEP_NAME == "charging"

    def test_passing_entries_leave_the_report_alone(self, plugin):
        job.vars.MEASURE_DATA = {"vout": entry(5, 0)}
        report = report_of(outcome="failed", longrepr="assert 0")
        wrap(plugin, report)
        assert vars(report) == {"when": "call", "outcome": "failed", "longrepr": "assert 0"}
        assert job.vars.STEP_NAME == ""

    @pytest.mark.parametrize(
        "value, error, message",
        [
            ("a|b|c|d|e|1", ValueError, unpack_error("a|b|c|d|e|1".split("|"), 7)),
            ("a|b|c|d|e|1|0|x", ValueError, unpack_error("a|b|c|d|e|1|0|x".split("|"), 7)),
            ("a|b|c|d|e|1.0|0", ValueError, "invalid literal for int"),
            ("a|b|c|d|e|1|", ValueError, "invalid literal for int"),
            (7, AttributeError, "split"),
            (b"a|b|c|d|e|1|0", TypeError, "bytes-like"),
        ],
        ids=["six-fields", "eight-fields", "float-text", "empty-fail", "not-text", "bytes"],
    )
    def test_bad_entry_raises_after_the_entries_before_it(self, plugin, log, value, error, message):
        stored = container.Container("job-ctn").data["test_case_info"] = [{"test_case": NODE, "start_time2": 0.0}]
        job.vars.MEASURE_DATA = {"vin": entry(0, 1), "bad": value, "vout": entry(1, 0)}
        report = report_of()
        with pytest.raises(error, match=message):
            wrap(plugin, report)
        assert log.calls == [("error", "[01] MEASURE vin, total: 1, pass: 0, fail: 1, pass rate: 0.00%")]
        assert report.outcome == "failed"
        assert stored == [{"test_case": NODE, "start_time2": 0.0}] and container.updates == []

    def test_int_is_the_modules_own(self, plugin, log, monkeypatch):
        monkeypatch.setattr(caddor, "int", lambda text: len(text), raising=False)
        job.vars.MEASURE_DATA = {"vout": "a|b|c|d|e|xxx|"}
        wrap(plugin, report_of())
        assert log.calls == [("info", "[01] MEASURE vout, total: 3, pass: 3, fail: 0, pass rate: 100.00%")]


class TestPhases:
    @pytest.mark.parametrize("when", ["setup", "teardown"])
    def test_other_phases_pass_through(self, plugin, log, when):
        container.Container("job-ctn").data["test_case_info"] = [{"test_case": NODE, "start_time2": 0.0}]
        job.vars.MEASURE_DATA = {"vout": entry(0, 1)}
        report = report_of(when=when)
        wrap(plugin, report)
        assert vars(report) == vars(report_of(when=when))
        assert (log.calls, container.updates) == ([], [])

    def test_error_of_the_wrapped_hooks_leaves_the_wrapper(self, plugin, log):
        job.vars.MEASURE_DATA = {"vout": entry(0, 1)}
        with pytest.raises(RuntimeError, match="made no report"):
            wrap(plugin, Outcome(error=RuntimeError("made no report")))
        assert log.calls == []


class TestEndOfCall:
    @pytest.fixture
    def stored(self):
        stored = [
            {"test_case": "other", "start_time2": 0.0},
            {"test_case": NODE, "result": "RUNNING", "start_time": "2024/05/06 07:06:39", "start_time2": 910.0},
            {"test_case": NODE, "result": "RUNNING", "start_time2": 0.0},
        ]
        container.Container("job-ctn").data["test_case_info"] = stored
        return stored

    @pytest.mark.parametrize("outcome", ["passed", "failed", "skipped"])
    def test_first_stored_record_takes_result_end_times_and_duration(self, plugin, clock, stored, outcome):
        wrap(plugin, report_of(outcome=outcome))
        assert stored[1] == {
            "test_case": NODE, "result": outcome.upper(), "start_time": "2024/05/06 07:06:39",
            "start_time2": 910.0, "title": "Ripple at 5 V", "case_id": "TC-1", "epic": "Power",
            "feature": "PSU", "story": "Ripple", "case_name": "cases.dut1.power.test_psu.test_ripple",
            "duttype": "dut1", "area": "power", "end_time": clock.text, "end_time2": 1000.0,
            "cost_time": "1.50",
        }
        assert stored[2] == {"test_case": NODE, "result": "RUNNING", "start_time2": 0.0}
        assert container.updates == [("job-ctn", {"test_case_info": stored})]
        assert container.updates[0][1]["test_case_info"] is stored

    def test_measurement_failure_is_recorded_as_failed(self, plugin, stored):
        job.vars.MEASURE_DATA = {"vout": entry(0, 1)}
        wrap(plugin, report_of())
        assert stored[1]["result"] == "FAILED"

    def test_no_matching_record_still_hands_the_list_back(self, plugin, stored):
        wrap(plugin, report_of(), labelled("cases/dut1/power/test_psu.py::test_other"))
        assert stored[1]["result"] == "RUNNING"
        assert container.updates == [("job-ctn", {"test_case_info": stored})]

    @pytest.mark.parametrize("stored", [None, []], ids=["absent", "empty"])
    def test_no_stored_list_no_update(self, plugin, stored):
        if stored is not None:
            container.Container("job-ctn").data["test_case_info"] = stored
        wrap(plugin, report_of())
        assert container.updates == []

    @pytest.mark.parametrize(
        "records, missing",
        [
            ([{"start_time2": 0.0}, {"test_case": NODE, "start_time2": 0.0}], "test_case"),
            ([{"test_case": NODE}], "start_time2"),
        ],
        ids=["no-node-id", "no-start-time"],
    )
    def test_stored_record_lacking_a_key_is_not_updated(self, plugin, records, missing):
        container.Container("job-ctn").data["test_case_info"] = records
        kept = [dict(record) for record in records]
        with pytest.raises(KeyError, match=missing):
            wrap(plugin, report_of())
        assert records == kept and container.updates == []
