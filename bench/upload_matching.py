"""How run_pytest_case's report digestion and upload scale with the run.

Makes JUnit reports of 5,000 and 20,000 cases in advance, with one case
record per case (in the opposite order), then times run_pytest_case on each
with the module's pytest replaced by a stand-in whose main only writes the
prepared report to its path (as pytest does at a session's end), so that
only the report's writing and reading, the verdicts and the uploads are
measured. Prints both times and their ratio: about 4 for work linear in the
number of cases, about 16 for a walk of every record per case.

    make bench-upload            (or: .venv/bin/python bench/upload_matching.py [--runs N])
"""

import argparse
import gc
import statistics
import sys
import tempfile
import time
from pathlib import Path

REPO = Path(__file__).resolve().parent.parent
SIZES = (5000, 20000)
TARGET_RATIO = 5.0
CLASS = "suite.dut1.power.test_psu"


class SilentLogger:
    def info(self, *args):
        pass

    def error(self, *args):
        pass


class IdlePytest:
    """pytest as far as this measurement needs it: a main that writes the
    report of `report` (bytes) to the --junitxml path."""

    report = b""

    def main(self, args, plugins):
        path = next(arg for arg in args if arg.startswith("--junitxml=")).split("=", 1)[1]
        with open(path, "wb") as report:
            report.write(self.report)
        return 0


def verdict_body(index):
    if index % 10 == 3:
        return '<failure message="assert 1 == 2">def test():\n&gt;   assert 1 == 2\nE   assert 1 == 2</failure>'
    if index % 20 == 7:
        return '<skipped type="pytest.skip" message="not on this rig">skipped</skipped>'
    return ""


def report_bytes(size):
    cases = "".join(
        f'<testcase classname="{CLASS}" name="test_case[{index}]" time="0.001">{verdict_body(index)}</testcase>'
        for index in range(size)
    )
    failures = sum(1 for index in range(size) if index % 10 == 3)
    skipped = sum(1 for index in range(size) if index % 10 != 3 and index % 20 == 7)
    return (
        '<?xml version="1.0" encoding="utf-8"?><testsuites name="pytest tests">'
        f'<testsuite name="pytest" errors="0" failures="{failures}" skipped="{skipped}" tests="{size}">'
        f"{cases}</testsuite></testsuites>"
    ).encode("utf-8")


def records(size):
    return [
        {
            "test_case": f"suite/dut1/power/test_psu.py::test_case[{index}]",
            "case_name": f"{CLASS}.test_case[{index}]",
            "case_id": f"TC-{index}",
            "duttype": "dut1",
            "area": "power",
        }
        for index in reversed(range(size))
    ]


def timed_run(caddor, job, test_path, case_records):
    job.util.reset()
    job.vars.TEST_PATH = test_path
    gc.collect()  # every run starts from the same heap, not the last run's garbage
    start = time.perf_counter()
    try:
        caddor.run_pytest_case("/scripts", case_records, [])
    except Exception as error:  # the failed cases of the report
        assert str(error).startswith("pytest case FAIL: "), error
    elapsed = time.perf_counter() - start
    assert len(job.util.test_data) == len(case_records)
    return elapsed


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--runs", type=int, default=7, help="timed runs per size (the median counts)")
    options = parser.parse_args()
    sys.path.insert(0, str(REPO / "job_context"))
    from morvath import job
    from morvath.service import caddor

    job.vars.EVENT_LOGGER = SilentLogger()
    job.vars.CONTAINER_NAME = "bench-ctn"
    caddor.pytest = stand_in = IdlePytest()
    medians = {}
    with tempfile.TemporaryDirectory() as folder:
        for size in SIZES:
            test_path = str(Path(folder) / f"run{size}")
            stand_in.report = report_bytes(size)
            case_records = records(size)
            times = [timed_run(caddor, job, test_path, case_records) for _ in range(options.runs)]
            medians[size] = statistics.median(times)
            print(f"{size:6d} cases and records: median {medians[size]:.3f} s "
                  f"(spread {min(times):.3f} .. {max(times):.3f} s, {options.runs} runs)")
    ratio = medians[SIZES[1]] / medians[SIZES[0]]
    print(f"ratio {SIZES[1]} / {SIZES[0]}: {ratio:.2f} (target: under {TARGET_RATIO:.0f}; 4 is linear)")


if __name__ == "__main__":
    main()
