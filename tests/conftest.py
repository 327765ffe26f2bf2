import json
import os
import subprocess
import sys
import textwrap
from pathlib import Path

import pytest
from hypothesis import HealthCheck, settings

TESTS = Path(__file__).resolve().parent
REPO = TESTS.parent
JOB_CONTEXT = REPO / "job_context"
SAMPLES = TESTS / "samples"


def subprocess_env(with_job_context=True, **extra):
    """Environment for a fresh interpreter: the stand-in on the path."""
    env = dict(os.environ)
    paths = [str(JOB_CONTEXT)] if with_job_context else []
    paths += [str(TESTS / "helpers")]
    env["PYTHONPATH"] = os.pathsep.join(paths)
    env.pop("PYTEST_ADDOPTS", None)
    env.update(extra)
    return env


def run_python(code, *, cwd=None, input=None, with_job_context=True, env=None, timeout=120):
    """Runs `code` in a fresh interpreter; returns the finished process."""
    return subprocess.run(
        [sys.executable, "-c", textwrap.dedent(code)],
        cwd=cwd,
        input=input,
        capture_output=True,
        text=True,
        timeout=timeout,
        env=subprocess_env(with_job_context, **(env or {})),
    )


def run_json(code, **kwargs):
    """Runs `code`, which prints one JSON document last; returns it parsed."""
    done = run_python(code, **kwargs)
    assert done.returncode == 0, done.stderr
    return json.loads(done.stdout.splitlines()[-1])


@pytest.fixture
def release_server():
    """A started loopback release server (tests/helpers/release_server.py)."""
    from release_server import ReleaseServer

    with ReleaseServer() as server:
        yield server


@pytest.fixture(autouse=True)
def fresh_job_context():
    from morvath import job
    from morvath.service import container

    job.reset()
    container.reset()
    yield
    job.reset()
    container.reset()


# Generated input: the same examples in every run (a failure repeats, CI
# time stays put) and no example database on disk. HYPOTHESIS_PROFILE=explore
# looks further, at random.
settings.register_profile(
    "ci", derandomize=True, database=None, deadline=None, print_blob=True,
    max_examples=25 if os.environ.get("MORVATH_SANITIZED") else 80,
    suppress_health_check=[HealthCheck.too_slow, HealthCheck.data_too_large],
)
settings.register_profile("explore", parent=settings.get_profile("ci"), derandomize=False,
                          max_examples=2000)
settings.load_profile(os.environ.get("HYPOTHESIS_PROFILE", "ci"))

# The sample script folders are inputs of the tests, not tests of ours.
collect_ignore = ["samples"]
