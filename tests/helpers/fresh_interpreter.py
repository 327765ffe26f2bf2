"""Fresh interpreters for the tests: the job-context stand-in and the test
helpers on the path, the repository's folders by name."""
import json
import os
import subprocess
import sys
import textwrap
from pathlib import Path

TESTS = Path(__file__).resolve().parent.parent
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
