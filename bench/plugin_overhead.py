"""What the plugin adds to a pytest run.

Runs a generated suite of 2,000 labelled, passing, parametrised cases, each
leaving three measurements, once through run_pytest_case (the plugin, the
stored case list of the 2,000 records, the report digestion and the
uploads) and once through plain pytest.main with the same options and no
plugin. Every run is a fresh interpreter; the two sides alternate. Each run
times the call alone, not the interpreter's start. The event logger prints
nothing.

    make bench-plugin            (or: .venv/bin/python bench/plugin_overhead.py [--runs N])
"""

import argparse
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import textwrap
import time
from pathlib import Path

REPO = Path(__file__).resolve().parent.parent
CASES = 2000
TEST_FILE = "suite/dut1/power/test_bench.py"
TARGET_PERCENT = 10.0

SUITE = textwrap.dedent(
    f"""
    import allure
    import pytest
    from morvath.job import vars


    @allure.epic("Bench")
    @allure.feature("Overhead")
    @allure.story("Parametrised")
    @allure.title("Bench case")
    @allure.id("BENCH-1")
    @pytest.mark.parametrize("index", range({CASES}))
    def test_case(index):
        measurements = vars.MEASURE_DATA
        measurements["vout"] = "vout|V|4.9|5.0|5.1|1|0"
        measurements["iout"] = "iout|A|0.9|1.0|1.1|1|0"
        measurements["ripple"] = "ripple|mV|0|10|50|1|0"
    """
)


class SilentLogger:
    def info(self, *args):
        pass

    def error(self, *args):
        pass


def job_context():
    sys.path.insert(0, str(REPO / "job_context"))
    from morvath import job
    from morvath.service import caddor, container

    job.vars.EVENT_LOGGER = SilentLogger()
    job.vars.CONTAINER_NAME = "bench-ctn"
    return job, caddor, container


def collect(root):
    """Worker: the case records, as collect_pytest_case returns them."""
    _, caddor, _ = job_context()
    print(json.dumps(caddor.collect_pytest_case(str(root), TEST_FILE, [])))


def plain_arguments(root, test_path, records):
    """The command line run_pytest_case builds for this job."""
    return [
        "--rootdir", str(root), "--log-level=60", f"--junitxml={test_path}-xml-report.xml",
        f"--alluredir={test_path}-allure-report", "-v", "--tb=short", "--disable-warnings",
        *[record["test_case"] for record in records],
    ]


def measure(side, root, records_file):
    """Worker: one timed run of one side; prints its seconds."""
    job, caddor, container = job_context()
    records = json.loads(Path(records_file).read_text())
    test_path = str(Path(records_file).parent / f"{side}-job")
    job.vars.TEST_PATH = test_path
    # Every run starts from an empty allure folder, as a fresh job does.
    shutil.rmtree(f"{test_path}-allure-report", ignore_errors=True)
    os.makedirs(f"{test_path}-allure-report")
    import pytest

    if side == "plugin":
        container.Container("bench-ctn").data["test_case_info"] = [dict(record) for record in records]
    start, start_cpu = time.perf_counter(), time.process_time()
    if side == "plugin":
        caddor.run_pytest_case(str(root), records, [])
    else:
        pytest.main(plain_arguments(root, test_path, records))
    wall, cpu = time.perf_counter() - start, time.process_time() - start_cpu
    print(f"RESULT {wall:.6f} {cpu:.6f}", file=sys.stderr)


def worker(root, *args):
    """One fresh interpreter, working in the script root as the job runner does."""
    done = subprocess.run(
        [sys.executable, __file__, "--worker", *map(str, args)],
        cwd=root,
        stdout=subprocess.PIPE,
        stderr=subprocess.PIPE,
        text=True,
        env={**os.environ, "PYTHONDONTWRITEBYTECODE": "1"},
    )
    if done.returncode != 0:
        raise SystemExit(f"worker {args[0]} failed:\n{done.stderr}")
    return done


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--runs", type=int, default=9, help="runs per side (at least 5)")
    options = parser.parse_args()
    runs = max(options.runs, 5)
    with tempfile.TemporaryDirectory() as folder:
        root = Path(folder) / "scripts"
        (root / TEST_FILE).parent.mkdir(parents=True)
        (root / TEST_FILE).write_text(SUITE)
        records_file = Path(folder) / "records.json"
        records_file.write_text(worker(root, "collect", root).stdout.splitlines()[-1])
        found = len(json.loads(records_file.read_text()))
        assert found == CASES, f"collected {found} cases"
        wall = {"plugin": [], "plain": []}
        cpu = {"plugin": [], "plain": []}
        for run in range(runs):
            # Alternating, and each side first in every other pair.
            for side in ("plain", "plugin") if run % 2 == 0 else ("plugin", "plain"):
                stderr = worker(root, "measure", side, root, records_file).stderr
                seconds, cpu_seconds = stderr.rsplit("RESULT ", 1)[1].split()
                wall[side].append(float(seconds))
                cpu[side].append(float(cpu_seconds))
    print(f"{CASES} cases, 3 measurements each, {runs} runs per side")
    for side in ("plain", "plugin"):
        values = wall[side]
        print(f"  {side:7s} median {statistics.median(values):.3f} s, spread {min(values):.3f} .. {max(values):.3f} s"
              f" (processor time: median {statistics.median(cpu[side]):.3f} s)")
    overhead = (statistics.median(wall["plugin"]) / statistics.median(wall["plain"]) - 1) * 100
    cpu_overhead = (statistics.median(cpu["plugin"]) / statistics.median(cpu["plain"]) - 1) * 100
    print(f"  plugin overhead: {overhead:.1f} % of the plain run (target: under {TARGET_PERCENT:.0f} %);"
          f" in processor time {cpu_overhead:.1f} %")


if __name__ == "__main__":
    if len(sys.argv) > 1 and sys.argv[1] == "--worker":
        task, args = sys.argv[2], sys.argv[3:]
        if task == "collect":
            collect(*args)
        else:
            measure(*args)
    else:
        main()
