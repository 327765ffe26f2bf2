"""The demo job: both modules at work on this machine, loopback only.

A copy of the sample script folder (demo/scripts) is set up below a
temporary script root as a test engineer keeps it: lab/psu_suite, inside
the git working tree lab/. The job-context stand-in (job_context/) plays
the platform. Then, as the platform would:

1. caddor.collect_pytest_case lists the labelled cases of the folder;
2. caddor.run_pytest_case runs them: one measurement fails, so the call
   ends with "pytest case FAIL", the demo's intended outcome;
3. relquin.package publishes the folder to the release server test peer
   (tests/helpers/release_server.py) started on 127.0.0.1;
4. relquin.get_versions lists it, and relquin.update, run by an operator
   in a child process who answers "1", installs it over the changed folder.

Run with `make demo` (`make demo ARGS=--keep` keeps the work folder).
Exits 0 when everything happened as designed.
"""

import argparse
import contextlib
import io
import logging
import os
import shutil
import subprocess
import sys
import tempfile
from pathlib import Path

from account import Account, tree
from release_server import ReleaseServer

from morvath import job
from morvath.service import caddor, container, relquin

SAMPLE = Path(__file__).resolve().parent / "scripts"
PACKAGE = "lab/psu_suite"
REMOTE = "https://demo:s3cret@forge.example/lab/psu_suite.git"
CONTAINER = "demo-job-ctn"
PYTEST_ARGV = ["-p", "no:cacheprovider"]
UPDATE_PROMPT = "Select version (number, press Enter for default 1): "

# The operator's side of the update: a process of its own that reads the
# answer from its standard input.
OPERATOR = """
import sys
from morvath.job import vars
from morvath.service import relquin
vars.RELQUIN_URL, vars.SCRIPT_PATH = sys.argv[1], sys.argv[2]
relquin.update(sys.argv[3])
"""


def set_up_script_root(work):
    """work/scripts/lab/psu_suite, a copy of the sample; lab/ is the working tree."""
    root = work / "scripts"
    folder = root / PACKAGE
    shutil.copytree(SAMPLE, folder, ignore=shutil.ignore_patterns("__pycache__"))
    (root / "lab" / ".git").mkdir()
    (root / "lab" / ".git" / "config").write_text(f'[remote "origin"]\n\turl = {REMOTE}\n')
    return root, folder


def collect(out, folder, results):
    """Step 1; returns the labelled cases."""
    log = job.vars.EVENT_LOGGER.lines
    out.step(1, f"caddor.collect_pytest_case({str(folder)!r}, 'cases', {PYTEST_ARGV})")
    with out.pytest_output(results / "pytest-output.txt"):
        cases = caddor.collect_pytest_case(str(folder), "cases", PYTEST_ARGV)
    out.cases(cases)
    out.event_log(log)
    out.expect(len(cases) == 4, "four labelled cases collected")
    out.expect(any(text.startswith("SKIP: ") and "test_scratch" in text for _, text in log),
               "the case without labels reported with SKIP")
    return cases


def run(out, folder, results, cases):
    """Step 2, with the cases stored in the job's container first, as the
    platform keeps them."""
    stored = [dict(case) for case in cases]
    container.Container(CONTAINER).data["test_case_info"] = stored
    log = job.vars.EVENT_LOGGER.lines
    seen = len(log)
    out.step(2, f"caddor.run_pytest_case({str(folder)!r}, <the {len(cases)} cases>, {PYTEST_ARGV})")
    with out.pytest_output(results / "pytest-output.txt"):
        try:
            caddor.run_pytest_case(str(folder), cases, PYTEST_ARGV)
            raised = None
        except Exception as error:  # the call reports failed cases by raising
            raised = error
    out.event_log(log[seen:])
    out.verdicts(log[seen:])
    out.raised(raised)
    out.expect(str(raised) == "pytest case FAIL: 1, ERROR: 0", "the run ends with one failed case")
    out.results(Path(job.vars.TEST_PATH))
    out.case_file(Path(job.vars.TEST_PATH + "-testcase-info.json"))
    out.uploads(job.util.test_data)
    out.expect([entry["result"] for entry in stored] == ["PASSED", "PASSED", "FAILED", "PASSED"],
               "every stored record carries its result")
    out.expect([data["result"] for data in job.util.test_data] == ["PASS", "PASS", "FAIL", "PASS"],
               "one upload per case")


def publish(out, server, root):
    """Step 3; returns the tag of the published release."""
    out.step(3, f"relquin.package({PACKAGE!r})   release server {server.url}")
    printed = io.StringIO()
    with contextlib.redirect_stdout(printed):
        try:
            relquin.package(PACKAGE)
        except SystemExit as exit_request:
            out.expect(False, f"package published (it asked to exit with {exit_request.code})")
    out.printed(printed.getvalue())
    if not server.releases:
        out.expect(False, "a release on the server")
        return None
    release = server.listed()[0]
    tag = release["tag_name"]
    out.release(release)
    out.expect([asset["name"] for asset in release["assets"]] == [f"{tag}.tar.gz"],
               "the archive uploaded as the release's asset")
    out.expect(not os.path.lexists(f"/tmp/{tag}.tar.gz"), "the archive removed after publishing")
    out.expect(not (root / PACKAGE / "version.txt").exists(), "the stamp removed after publishing")
    return tag


def install(out, server, root, folder, tag):
    """Step 4: the folder changed locally, then replaced by the release."""
    versions = relquin.get_versions("psu_suite")
    out.step(4, f"relquin.get_versions('psu_suite') -> {versions}")
    out.expect(versions == [tag], "the published version listed")

    (folder / "notes.txt").write_text("local notes, not in the release\n")
    with open(folder / "lib" / "bench.py", "a") as edited:
        edited.write("# a local edit\n")
    out.note("changed locally: lib/bench.py edited, notes.txt added")

    out.note(f"relquin.update({PACKAGE!r}) in the operator's process, answering 1:")
    stand_in = Path(job.__file__).resolve().parents[1]
    done = subprocess.run(
        [sys.executable, "-c", OPERATOR, server.url, str(root), PACKAGE],
        input="1\n", capture_output=True, text=True, timeout=120,
        env={**os.environ, "PYTHONPATH": str(stand_in)},
    )
    out.printed(done.stdout.replace(UPDATE_PROMPT, UPDATE_PROMPT + "1\n") + done.stderr)
    out.expect(done.returncode == 0 and done.stdout.endswith(f"Successfully updated to {tag}\n"),
               "update installed the release")
    files = tree(folder)
    out.folder(folder, files)
    released = tree(SAMPLE)
    out.expect({name: files.get(name) for name in released} == released, "the released files back")
    out.expect(set(files) - set(released) == {"version.txt"}, "the local additions gone")
    stamp = files.get("version.txt", "")
    out.expect(f"Version: {tag}\n" in stamp, "the release's stamp in the folder")
    out.expect(not os.path.lexists("/tmp/morvath_update"), "the update folder removed")


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--keep", action="store_true", help="keep the work folder")
    options = parser.parse_args(argv)
    work = Path(tempfile.mkdtemp(prefix="morvath-demo-"))
    # The account shows the event logger's kept lines; logging's last-resort
    # output to standard error would only repeat its errors.
    logging.getLogger("morvath.job").addHandler(logging.NullHandler())
    out = Account(work, options.keep)
    out.title()
    here = os.getcwd()
    try:
        root, folder = set_up_script_root(work)
        results = work / "results"
        results.mkdir()
        job.vars.CONTAINER_NAME = CONTAINER
        job.vars.TEST_PATH = str(results / "job-0001")
        # pytest takes the case selections relative to the working folder,
        # which the platform sets to the script folder.
        os.chdir(folder)
        run(out, folder, results, collect(out, folder, results))
        os.chdir(here)
        with ReleaseServer() as server:
            job.vars.RELQUIN_URL = server.url
            job.vars.SCRIPT_PATH = str(root)
            os.environ["RELQUIN_TOKEN"] = server.token
            tag = publish(out, server, root)
            if tag is not None:
                install(out, server, root, folder, tag)
    finally:
        os.chdir(here)
        if not options.keep:
            shutil.rmtree(work, ignore_errors=True)
    return out.outcome()


if __name__ == "__main__":
    sys.exit(main())
