import os

import pytest
from hypothesis import HealthCheck, settings

# Fixtures shared by many test files, registered once (tests/helpers is on
# the path): the job doubles, the leak meter, the release-service
# stand-ins and the recorders of what `package` calls.
pytest_plugins = ["job_doubles", "leak_check", "relquin_support",
                  "package_fakes"]


# Each call costs 5 to 25 times more under the sanitizers (the slowest test
# takes about a minute there): the time-out per test (pyproject.toml) grows
# alike, unless one is given on the command line or in PYTEST_TIMEOUT.
SANITIZED_SLOWDOWN = 4


@pytest.hookimpl(tryfirst=True)
def pytest_configure(config):
    # Before the time-out plugin reads its settings.
    if not os.environ.get("MORVATH_SANITIZED") or not config.pluginmanager.hasplugin("timeout"):
        return
    given = config.getoption("timeout") is not None or os.environ.get("PYTEST_TIMEOUT")
    if not given and config.getini("timeout"):
        config.option.timeout = float(config.getini("timeout")) * SANITIZED_SLOWDOWN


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
