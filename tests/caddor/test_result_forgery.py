"""What another local user (uid 65534) can do to a job's results, tried
against runs of the caller (this process; root in CI): planting and
swapping the JUnit report, handing over a folder of theirs, planting links
at the case file and the allure folder. Every folder and victim lies under
the test's own tmp_path; the attacker's loops are bounded in count and
time. pytest is a stand-in that writes the report it is given, as pytest
does (opening the path for writing), and then lets the attacker act."""

import json
import os
import stat
import subprocess
import threading
import time
from pathlib import Path

import pytest
from other_user import NOBODY, as_nobody, call_as_nobody

from morvath import job
from morvath.service import caddor

ROOT = "/jobs/scripts"
CLASS = "suite.dut1.power.test_psu"
RECORD = {"test_case": "suite/dut1/power/test_psu.py::test_a", "case_name": f"{CLASS}.test_a",
          "case_id": "A", "duttype": "dut1", "area": "power"}


def junit(failures):
    body = '<failure message="assert 1 == 2">E   assert 1 == 2</failure>' if failures else ""
    return ('<?xml version="1.0" encoding="utf-8"?><testsuites><testsuite name="pytest" errors="0" '
            f'failures="{failures}" skipped="0" tests="1"><testcase classname="{CLASS}" name="test_a">'
            f"{body}</testcase></testsuite></testsuites>")


FAILING, FORGED = junit(1), junit(0)


class StubPytest:
    """pytest.main: writes `report` (when set) to the --junitxml path and
    a result into the --alluredir folder, runs the session-finish hook, then
    `after_write()`."""

    def __init__(self):
        self.report, self.after_write, self.calls = FAILING, None, 0

    def main(self, args, plugins):
        self.calls += 1
        options = dict(arg.split("=", 1) for arg in args if arg.startswith("--") and "=" in arg)
        (Path(options["--alluredir"]) / "result.json").write_text("{}")
        for plugin in plugins:
            plugin.pytest_sessionfinish(None, 1)
        if self.report is not None:
            Path(options["--junitxml"]).write_text(self.report, encoding="utf-8")
        if self.after_write is not None:
            self.after_write()
        return 1


@pytest.fixture
def stub(monkeypatch):
    job.vars.CONTAINER_NAME = "job-ctn"
    stub = StubPytest()
    monkeypatch.setattr(caddor, "pytest", stub)
    return stub


@pytest.fixture
def reachable(tmp_path):
    """tmp_path, which uid 65534 may pass through while the test runs
    (pytest makes its folders 0700); the modes are put back after."""
    opened = []
    folder = tmp_path
    while not os.stat(folder).st_mode & stat.S_IXOTH:
        opened.append((folder, stat.S_IMODE(os.stat(folder).st_mode)))
        folder = folder.parent
    for path, mode in opened:
        os.chmod(path, mode | stat.S_IXOTH)
    yield tmp_path
    for path, mode in opened:
        os.chmod(path, mode)


@pytest.fixture
def sticky(reachable):
    """A shared folder as /tmp is: the caller's (root's), 1777."""
    folder = reachable / "shared"
    folder.mkdir()
    os.chmod(folder, 0o1777)
    return folder


def run(test_path):
    """run_pytest_case on one case with TEST_PATH = test_path; the error it
    ended with, or None."""
    job.vars.TEST_PATH = str(test_path)
    try:
        caddor.run_pytest_case(ROOT, [dict(RECORD)], [])
    except Exception as error:  # the outcome is what the test looks at
        return error
    return None


def uploads():
    return [data["result"] for data in job.util.test_data]


def start_attacker(report, forged):
    """uid 65534 waits (bounded: 3,000 looks, 10 ms apart) for the failing
    report at `report`, then puts `forged` in its place by whatever means
    the folder allows: writing into it, renaming over it, or removing it and
    writing anew."""
    script = f"""
        i=0
        while [ $i -lt 3000 ]; do
          if grep -q 'failures="1"' '{report}' 2>/dev/null; then
            cat '{forged}' > '{report}' 2>/dev/null && exit 0
            cp '{forged}' '{forged}.move' 2>/dev/null && mv -f '{forged}.move' '{report}' 2>/dev/null && exit 0
            rm -f '{report}' 2>/dev/null && cp '{forged}' '{report}' 2>/dev/null && exit 0
            exit 3
          fi
          i=$((i + 1))
          sleep 0.01
        done
        exit 2
    """
    return subprocess.Popen(["setpriv", f"--reuid={NOBODY}", f"--regid={NOBODY}", "--clear-groups",
                             "sh", "-c", script], cwd="/")


def feed_fifo(fifo, text, stop, seconds=10.0):
    """Writes `text` into `fifo` once a reader has it open (bounded: until
    `stop` is set or `seconds` have passed, 10 ms between tries)."""
    ends = time.monotonic() + seconds
    while not stop.is_set() and time.monotonic() < ends:
        try:
            descriptor = os.open(fifo, os.O_WRONLY | os.O_NONBLOCK)
        except OSError:  # no reader yet, or the fifo gone
            time.sleep(0.01)
            continue
        try:
            os.write(descriptor, text.encode())
        except OSError:  # the reader left meanwhile
            pass
        finally:
            os.close(descriptor)
        return


def forged_report(folder):
    forged = folder / "forged.xml"
    as_nobody(f"umask 022; printf '%s' '{FORGED}' > '{forged}'")
    return forged


class TestReportForgery:
    def test_report_planted_then_swapped_after_pytests_write(self, stub, sticky):
        """In a sticky folder the planted file is removed and a file of the
        caller's made in its place: the attacker can neither write into it
        nor rename over it nor remove it, with or without the kernel's
        protection of regular files in sticky folders."""
        report = sticky / "job-1-xml-report.xml"
        as_nobody(f"umask 0; : > '{report}'")
        attacker = start_attacker(report, forged_report(sticky))
        stub.after_write = lambda: attacker.wait(timeout=60)
        error = run(sticky / "job-1")
        assert attacker.wait(timeout=60) == 3  # it saw the report and failed to replace it
        assert str(error) == "pytest case FAIL: 1, ERROR: 0"
        assert uploads() == ["FAIL"]
        assert os.lstat(report).st_uid == os.geteuid()

    def test_folder_made_first_by_another_user_is_refused(self, stub, sticky):
        """The folder the quick start used to make with
        os.makedirs(exist_ok=True), made first by the attacker: everything
        in it would be theirs to change."""
        quick = sticky / "quick"
        as_nobody(f"mkdir -m 0755 '{quick}'")
        os.makedirs(quick, exist_ok=True)
        attacker = start_attacker(quick / "job-1-xml-report.xml", forged_report(sticky))
        stub.after_write = lambda: attacker.wait(timeout=60)
        try:
            error = run(quick / "job-1")
        finally:
            attacker.kill()
            attacker.wait()
        assert type(error) is PermissionError
        assert str(error) == f"results folder refused: {quick} is owned by uid {NOBODY}"
        assert (stub.calls, uploads(), os.listdir(quick)) == (0, [], [])

    def test_nothing_can_be_slipped_in_for_pytest_to_write_through(self, stub, sticky, tmp_path, monkeypatch):
        """While the run goes on, before pytest writes its report, the
        attacker tries to put a link to a file of the caller's at the path."""
        victim = tmp_path / "victim.txt"
        victim.write_text("precious")
        report = sticky / "job-1-xml-report.xml"
        plugin_class = caddor.AutoTestPlugin
        tried = []

        def plugin_made_while_the_attacker_tries():
            tried.append(as_nobody(f"ln -s '{victim}' '{report}'", check=False).returncode)
            return plugin_class()

        monkeypatch.setattr(caddor, "AutoTestPlugin", plugin_made_while_the_attacker_tries)
        error = run(sticky / "job-1")
        assert tried != [0] and victim.read_text() == "precious"
        assert str(error) == "pytest case FAIL: 1, ERROR: 0" and uploads() == ["FAIL"]

    def test_planted_report_is_not_read_when_pytest_writes_none(self, stub, sticky):
        report = sticky / "job-1-xml-report.xml"
        as_nobody(f"umask 0; printf '%s' '{FORGED}' > '{report}'")
        stub.report = None
        error = run(sticky / "job-1")
        assert str(error) == f"pytest xml file not found: {report}"
        assert (uploads(), os.path.lexists(report)) == ([], False)

    def test_report_of_another_user_that_cannot_be_removed_stops_the_run(self, stub, sticky):
        """The caller is uid 65534 here, the report another user's (root's):
        the sticky folder keeps it from being removed, and nothing runs."""
        report = sticky / "job-1-xml-report.xml"
        report.write_text(FORGED)
        job.vars.TEST_PATH = str(sticky / "job-1")

        def attempt():
            try:
                caddor.run_pytest_case(ROOT, [dict(RECORD)], [])
            except Exception as error:
                return type(error).__name__, str(error), stub.calls, uploads()
            return None

        outcome = call_as_nobody(attempt)
        assert outcome["value"] == (
            "PermissionError",
            f"old pytest xml file cannot be removed: {report} is owned by uid 0 (Operation not permitted)",
            0, [])
        assert report.read_text() == FORGED

    @pytest.mark.parametrize("swap, why", [("symbolic link", "is a symbolic link"), ("hard link", "has 2 links"),
                                           ("fifo", "is not a regular file"),
                                           ("another user's file", f"is owned by uid {NOBODY}")])
    def test_report_that_is_not_the_one_pytest_filled_is_refused(self, stub, tmp_path, swap, why):
        """The caller's own folder: what pytest left is replaced before it is
        read by a link to a report kept elsewhere, or by something that is
        no file."""
        out = tmp_path / "out"
        out.mkdir(mode=0o700)
        report = out / "job-1-xml-report.xml"
        kept = tmp_path / "kept.xml"
        kept.write_text(FORGED)

        def swap_report():
            report.unlink()
            if swap == "symbolic link":
                report.symlink_to(kept)
            elif swap == "hard link":
                os.link(kept, report)
            elif swap == "fifo":
                os.mkfifo(report)
                feeder.start()
            else:
                os.chown(kept, NOBODY, NOBODY)
                os.rename(kept, report)

        # A reader that opens the fifo by path would wait for a writer for
        # ever: one comes, with the forged report, so that such a reader
        # fails the test instead of holding it.
        stop = threading.Event()
        feeder = threading.Thread(target=feed_fifo, args=(report, FORGED, stop), daemon=True)
        stub.after_write = swap_report
        error = run(out / "job-1")
        assert str(error) == f"pytest xml file refused: {report} {why}"
        assert uploads() == []
        stop.set()
        if swap == "fifo":
            feeder.join(timeout=10)


class TestLinksAtResultPaths:
    def test_case_file_link_is_replaced_not_written_through(self, sticky, tmp_path):
        victim = tmp_path / "victim.json"
        victim.write_text("precious")
        case_file = sticky / "job-1-testcase-info.json"
        as_nobody(f"ln -s '{victim}' '{case_file}'")
        job.vars.TEST_PATH = str(sticky / "job-1")
        job.vars.CONTAINER_NAME = "job-ctn"
        stored = [dict(RECORD, result="PASSED")]
        caddor.container.Container("job-ctn").data["test_case_info"] = stored
        caddor.AutoTestPlugin().pytest_sessionfinish(None, 0)
        assert victim.read_text() == "precious"
        assert not case_file.is_symlink() and json.loads(case_file.read_text()) == stored
        assert os.lstat(case_file).st_uid == os.geteuid()

    @pytest.mark.parametrize("planted", ["link", "folder"])
    def test_allure_folder_planted_by_another_user_is_refused(self, stub, sticky, tmp_path, planted):
        victim = tmp_path / "victim"
        victim.mkdir()
        allure = sticky / "job-1-allure-report"
        as_nobody(f"ln -s '{victim}' '{allure}'" if planted == "link" else f"mkdir -m 0777 '{allure}'")
        error = run(sticky / "job-1")
        why = "is a symbolic link" if planted == "link" else f"is owned by uid {NOBODY}"
        assert (type(error), str(error)) == (PermissionError, f"results folder refused: {allure} {why}")
        assert (stub.calls, os.listdir(victim), uploads()) == (0, [], [])


class TestResultsFolders:
    @pytest.mark.parametrize(
        "make, why",
        [
            (lambda path: (path.mkdir(), os.chown(path, NOBODY, NOBODY)), f"is owned by uid {NOBODY}"),
            (lambda path: (path.mkdir(), os.chmod(path, 0o777)),
             "may be written by other users (mode 0777, no sticky bit)"),
            (lambda path: (path.mkdir(), os.chmod(path, 0o770)),
             "may be written by other users (mode 0770, no sticky bit)"),
            (lambda path: (path.with_name("real").mkdir(), path.symlink_to(path.with_name("real"))),
             "is a symbolic link"),
        ],
        ids=["foreign", "open", "group-writable", "link"],
    )
    def test_folder_of_test_path_refused_before_pytest_runs(self, stub, tmp_path, make, why):
        folder = tmp_path / "out"
        make(folder)
        error = run(folder / "job-1")
        assert (type(error), str(error)) == (PermissionError, f"results folder refused: {folder} {why}")
        assert (stub.calls, os.listdir(folder)) == (0, [])

    def test_shared_sticky_folder_like_tmp_is_used_and_its_files_are_the_callers(self, stub, sticky):
        """TEST_PATH=/tmp/job-1: /tmp is sticky and root's, so its files
        cannot be replaced by others once the caller's, and what others
        planted there beforehand is removed or replaced."""
        report = sticky / "job-1-xml-report.xml"
        case_file = sticky / "job-1-testcase-info.json"
        as_nobody(f"umask 0; printf '%s' '{FORGED}' > '{report}'; ln -s /nowhere '{case_file}'")
        caddor.container.Container("job-ctn").data["test_case_info"] = [dict(RECORD)]
        error = run(sticky / "job-1")
        assert str(error) == "pytest case FAIL: 1, ERROR: 0" and uploads() == ["FAIL"]
        for path in (report, case_file, sticky / "job-1-allure-report"):
            assert os.lstat(path).st_uid == os.geteuid() and not path.is_symlink()

    def test_missing_folder_is_made_the_callers(self, stub, tmp_path):
        error = run(tmp_path / "new" / "job-1")
        assert str(error) == "pytest case FAIL: 1, ERROR: 0"
        assert stat.S_IMODE(os.stat(tmp_path / "new").st_mode) & 0o022 == 0
