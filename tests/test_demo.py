"""The demo job end to end, in a fresh interpreter as `make demo` runs it."""

import subprocess
import sys

import pytest
from fresh_interpreter import REPO, subprocess_env

DEMO = REPO / "demo"


def run_demo(code=None, args=(), **env):
    command = [sys.executable] + (["-c", code] if code else [str(DEMO / "run_job.py"), *args])
    return subprocess.run(command, capture_output=True, text=True, timeout=300, cwd=REPO,
                          env=subprocess_env(**env))


def test_demo_runs_as_designed():
    done = run_demo()
    assert (done.returncode, done.stderr) == (0, ""), done.stdout
    out = done.stdout
    in_order = [
        "error | SKIP: cases/psu1/power/test_rails.py::test_scratch, no @allure.id",
        "error | [02] MEASURE 12V_ripple, total: 4, pass: 3, fail: 1, pass rate: 75.00%",
        "info  | TOTAL: 4, PASS: 3, FAIL: 1, ERROR: 0, SKIP: 0",
        "run_pytest_case raised Exception: pytest case FAIL: 1, ERROR: 0",
        "sernum=PSU-102, duttype=psu1, area=power, result=FAIL",
        "Git remote URL: https://demo:***@forge.example/lab/psu_suite.git",
        "Select version (number, press Enter for default 1): 1\n",
        "Successfully updated to psu_suite-v",
        "The demo ran as designed",
    ]
    positions = [out.find(line) for line in in_order]
    assert -1 not in positions and positions == sorted(positions), out
    assert "not as designed" not in out and "s3cret" not in out


def test_demo_that_goes_astray_exits_non_zero():
    # The demo's own listing call finds nothing, as with a server that lost
    # the release.
    done = run_demo(
        f"import sys; sys.path.insert(0, {str(DEMO)!r})\n"
        "import run_job\n"
        "from morvath.service import relquin\n"
        "relquin.get_versions = lambda tar_base_name: []\n"
        "sys.exit(run_job.main([]))\n"
    )
    assert done.returncode == 1
    assert "!! not as designed: the published version listed" in done.stdout
    assert done.stdout.endswith(
        "The demo did NOT run as designed; missed:\n  - the published version listed\n"
    )


@pytest.mark.parametrize("args", [(), ("--keep",)], ids=["removed", "kept"])
def test_demo_names_paths_in_its_work_folder_only_when_kept(tmp_path, args):
    # The work folder is made below TMPDIR, here a folder of the test's own.
    done = run_demo(args=args, TMPDIR=str(tmp_path))
    assert done.returncode == 0, done.stdout
    left = list(tmp_path.glob("morvath-demo-*"))
    if args:
        [work] = left
        assert (work / "results" / "job-0001-xml-report.xml").is_file()
        assert (work / "results" / "pytest-output.txt").is_file()
        assert f"work folder {work} (kept)" in done.stdout
        assert f"(pytest's own output: {work / 'results' / 'pytest-output.txt'})" in done.stdout
    else:
        assert left == []
        assert str(tmp_path) not in done.stdout
        assert "--keep keeps it" in done.stdout


def test_make_demo_passes_its_arguments_to_the_demo():
    done = subprocess.run(["make", "-n", "demo", "ARGS=--keep"], capture_output=True, text=True,
                          timeout=60, cwd=REPO)
    assert done.returncode == 0, done.stderr
    assert "demo/run_job.py --keep" in done.stdout
