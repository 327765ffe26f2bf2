"""What the plugin adds to a pytest run.

Runs a generated suite of labelled, passing, parametrised cases, each
leaving three measurements, once through run_pytest_case (the plugin, the
stored case list of as many records, the report digestion and the uploads)
and once through plain pytest.main with the same options and no plugin.
Every run is a fresh interpreter. The event logger prints nothing.

By default the runs are counted in instructions under valgrind (300 cases):
each side runs once with the call and once without it, in the same
interpreter set-up, and the difference is the call's count, so the
interpreter's start and the imports weigh on neither side. Counts hardly
move with the machine's load, which times do.

With --timed, 2,000 cases are timed instead, the call alone, the sides
alternating over --runs runs each.

    make bench-plugin            (or: .venv/bin/python bench/plugin_overhead.py [--timed [--runs N]])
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
TIMED_CASES = 2000
COUNTED_CASES = 300
TEST_FILE = "suite/dut1/power/test_bench.py"
TIMED_TARGET_PERCENT = 10.0
COUNTED_TARGET_PERCENT = 5.0
VALGRIND = "valgrind"

SUITE = textwrap.dedent(
    """
    import allure
    import pytest
    from morvath.job import vars


    @allure.epic("Bench")
    @allure.feature("Overhead")
    @allure.story("Parametrised")
    @allure.title("Bench case")
    @allure.id("BENCH-1")
    @pytest.mark.parametrize("index", range({cases}))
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


def measure(side, root, records_file, calling="call"):
    """Worker: one run of one side; prints the call's seconds. Without the
    call ("idle"), everything else is done: the set-up to subtract."""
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
    if calling != "call":
        pass
    elif side == "plugin":
        caddor.run_pytest_case(str(root), records, [])
    else:
        pytest.main(plain_arguments(root, test_path, records))
    wall, cpu = time.perf_counter() - start, time.process_time() - start_cpu
    print(f"RESULT {wall:.6f} {cpu:.6f}", file=sys.stderr)


def worker(root, *args, prefix=()):
    """One fresh interpreter, working in the script root as the job runner does."""
    done = subprocess.run(
        [*prefix, sys.executable, __file__, "--worker", *map(str, args)],
        cwd=root,
        stdout=subprocess.PIPE,
        stderr=subprocess.PIPE,
        text=True,
        # A fixed hash seed, so that a count does not hang on the seed drawn.
        env={**os.environ, "PYTHONDONTWRITEBYTECODE": "1", "PYTHONHASHSEED": "0"},
    )
    if done.returncode != 0:
        raise SystemExit(f"worker {args[0]} failed:\n{done.stderr}")
    return done


def prepare(folder, cases):
    """The script root with the generated suite, and the collected records."""
    root = Path(folder) / "scripts"
    (root / TEST_FILE).parent.mkdir(parents=True)
    (root / TEST_FILE).write_text(SUITE.format(cases=cases))
    records_file = Path(folder) / "records.json"
    records_file.write_text(worker(root, "collect", root).stdout.splitlines()[-1])
    found = len(json.loads(records_file.read_text()))
    assert found == cases, f"collected {found} cases"
    return root, records_file


def timed(runs):
    with tempfile.TemporaryDirectory() as folder:
        root, records_file = prepare(folder, TIMED_CASES)
        wall = {"plugin": [], "plain": []}
        cpu = {"plugin": [], "plain": []}
        for run in range(runs):
            # Alternating, and each side first in every other pair.
            for side in ("plain", "plugin") if run % 2 == 0 else ("plugin", "plain"):
                stderr = worker(root, "measure", side, root, records_file).stderr
                seconds, cpu_seconds = stderr.rsplit("RESULT ", 1)[1].split()
                wall[side].append(float(seconds))
                cpu[side].append(float(cpu_seconds))
    print(f"{TIMED_CASES} cases, 3 measurements each, {runs} runs per side")
    for side in ("plain", "plugin"):
        values = wall[side]
        print(f"  {side:7s} median {statistics.median(values):.3f} s, spread {min(values):.3f} .. {max(values):.3f} s"
              f" (processor time: median {statistics.median(cpu[side]):.3f} s)")
    overhead = (statistics.median(wall["plugin"]) / statistics.median(wall["plain"]) - 1) * 100
    cpu_overhead = (statistics.median(cpu["plugin"]) / statistics.median(cpu["plain"]) - 1) * 100
    print(f"  plugin overhead: {overhead:.1f} % of the plain run (target: under {TIMED_TARGET_PERCENT:.0f} %);"
          f" in processor time {cpu_overhead:.1f} %")


def instructions(root, records_file, side, calling, out_file):
    """The instructions one worker runs, counted by valgrind's cachegrind."""
    worker(root, "measure", side, root, records_file, calling,
           prefix=(VALGRIND, "--tool=cachegrind", "--cache-sim=no", f"--cachegrind-out-file={out_file}"))
    for line in Path(out_file).read_text().splitlines():
        if line.startswith("summary:"):
            return int(line.split()[1])
    raise SystemExit(f"no summary line in {out_file}")


def counted():
    if shutil.which(VALGRIND) is None:
        print(f"bench-plugin: skipped, {VALGRIND} is not installed (apt-get install valgrind);"
              " --timed times the runs instead")
        return
    with tempfile.TemporaryDirectory() as folder:
        root, records_file = prepare(folder, COUNTED_CASES)
        calls = {}
        whole = {}
        for side in ("plain", "plugin"):
            counts = {calling: instructions(root, records_file, side, calling, Path(folder) / f"{side}-{calling}.out")
                      for calling in ("idle", "call")}
            calls[side] = counts["call"] - counts["idle"]
            whole[side] = counts["call"]
    print(f"{COUNTED_CASES} cases, 3 measurements each, instructions of the call alone (valgrind)")
    for side in ("plain", "plugin"):
        print(f"  {side:7s} {calls[side]:>15,d}")
    overhead = (calls["plugin"] / calls["plain"] - 1) * 100
    print(f"  plugin overhead: {overhead:.1f} % of the plain run's instructions"
          f" (target: under {COUNTED_TARGET_PERCENT:.0f} %)")
    print(f"  (whole processes, the interpreter's start and imports included: {whole['plain']:,d} and"
          f" {whole['plugin']:,d}, {(whole['plugin'] / whole['plain'] - 1) * 100:.1f} %)")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--timed", action="store_true",
                        help=f"time {TIMED_CASES} cases instead of counting instructions")
    parser.add_argument("--runs", type=int, default=9, help="with --timed: runs per side (at least 5)")
    options = parser.parse_args()
    if options.timed:
        timed(max(options.runs, 5))
    else:
        counted()


if __name__ == "__main__":
    if len(sys.argv) > 1 and sys.argv[1] == "--worker":
        task, args = sys.argv[2], sys.argv[3:]
        if task == "collect":
            collect(*args)
        else:
            measure(*args)
    else:
        main()
