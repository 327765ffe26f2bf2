"""Stand-ins and fixtures for the release service tests.

The module finds `datetime`, `requests`, `vars` and its own functions in
its namespace when it uses them, so the tests put these in their place:

- FrozenClock: a `datetime` module whose `datetime.now()` is a fixed moment.
- umask_022: the usual umask, for what the modes of new files depend on.
- update_folder_cleared: the fixed update folder "/tmp/morvath_update"
  removed before and after a test (the suite runs serially).
- WireTap: a `requests` module that records every call, in any form it
  comes, can shorten the time-out it forwards and can touch each reply,
  then hands over to the real `requests`. `calls` holds each call's address
  and options whether given by position or by keyword, for the tests of
  what is sent; `given` holds the arguments exactly as given, for the tests
  of the call's form alone.
- opened: every file the module opens through its own name `open`,
  for checking that each was closed.
- StreamedBody: the raw body of a stand-in reply, read as the module reads
  a streamed reply's body.
- pkg: a package of a fresh name on the `server` fixture's peer, with a
  function that publishes an archive as its one release; the downloaded
  archive is removed from /tmp afterwards.
- script_folder: group/<fresh name> below a script root, group a git
  working tree; what runs on it leave in /tmp is removed afterwards.
- confined_open: entries opened with the kernel's confined open, or by the
  component walk that stands in where the kernel lacks it.

The fixtures are registered for every test (tests/conftest.py).
"""

import builtins
import datetime
import io
import os
import shutil
import uuid
from contextlib import contextmanager
from pathlib import Path

import pytest
import requests

from morvath import job
from morvath.service import relquin


class FrozenClock:
    """Stands in for the datetime module: `datetime.now()` is always `moment`."""

    def __init__(self, *moment):
        frozen = datetime.datetime(*moment)

        class FrozenDatetime:
            @staticmethod
            def now():
                return frozen

        self.datetime = FrozenDatetime


class WireTap:
    """Stands in for requests: records, then forwards to the real module."""

    # The parameters that requests.get and requests.post take by position.
    POSITIONAL = {"get": ("url", "params"), "post": ("url", "data", "json")}

    def __init__(self):
        self.calls = []  # (function name, url, the other arguments by name)
        self.given = []  # (function name, positional arguments, keyword arguments)
        self.forwarded_timeout = None  # forward this time-out instead, if set
        self.on_reply = None  # called with each reply before it is returned

    def get(self, *args, **kwargs):
        return self._forward("get", args, kwargs)

    def post(self, *args, **kwargs):
        return self._forward("post", args, kwargs)

    def __getattr__(self, name):
        return getattr(requests, name)

    def urls(self):
        return [url for _, url, _ in self.calls]

    def timeouts(self):
        return [kwargs.get("timeout") for _, _, kwargs in self.calls]

    def _forward(self, function, args, kwargs):
        self.given.append((function, args, dict(kwargs)))
        named = {**dict(zip(self.POSITIONAL[function], args)), **kwargs}
        self.calls.append((function, named.pop("url"), dict(named)))
        if self.forwarded_timeout is not None:
            kwargs = {**kwargs, "timeout": self.forwarded_timeout}
        reply = getattr(requests, function)(*args, **kwargs)
        if self.on_reply is not None:
            self.on_reply(reply)
        return reply


class StreamedBody:
    """A stand-in reply's `raw`: read1 as the HTTP client's raw body offers
    it, with no socket behind it."""

    connection = None

    def __init__(self, data):
        self._data = io.BytesIO(bytearray(data))  # chunks of their own, not `data` itself

    def read1(self, amt=None, decode_content=None):  # the client's own parameters
        return self._data.read1(-1 if amt is None else amt)


@pytest.fixture
def umask_022():
    """The process's umask set to the usual 022 for the test."""
    old = os.umask(0o022)
    yield
    os.umask(old)


@pytest.fixture
def june_2025(monkeypatch):
    """The module's clock frozen at 2025-06-03 14:07:09."""
    monkeypatch.setattr(relquin, "datetime", FrozenClock(2025, 6, 3, 14, 7, 9))


@pytest.fixture
def server(release_server, monkeypatch):
    """The release server as the module's: its address in vars, its token set."""
    job.vars.RELQUIN_URL = release_server.url
    monkeypatch.setenv("RELQUIN_TOKEN", release_server.token)
    return release_server


@pytest.fixture
def wire(monkeypatch):
    """The module's requests replaced by a WireTap."""
    tap = WireTap()
    monkeypatch.setattr(relquin, "requests", tap)
    return tap


UPDATE_FOLDER = Path("/tmp/morvath_update")


def remove_tmp_leftovers(name):
    """Removes what a run left in /tmp under names starting with `name`
    (a package's archive and version stamp)."""
    for leftover in os.listdir("/tmp"):
        if leftover.startswith(name):
            os.remove(os.path.join("/tmp", leftover))


@contextmanager
def script_folder(tmp_path, prefix):
    """group/<prefix + a fresh name> with its main.py, below a script root
    in tmp_path that vars.SCRIPT_PATH names; group is a git working tree
    with a remote. Yields that folder."""
    root = tmp_path / "scripts"
    (root / "group" / ".git").mkdir(parents=True)
    (root / "group" / ".git" / "config").write_text('[remote "o"]\n\turl = https://forge/s.git\n')
    name = prefix + uuid.uuid4().hex[:10]
    (root / "group" / name).mkdir()
    (root / "group" / name / "main.py").write_text("print('main')\n")
    job.vars.SCRIPT_PATH = str(root)
    yield root / "group" / name
    remove_tmp_leftovers(name)


# The two ways an archive's entries are opened: the kernel's confined open,
# and the component walk used where the kernel lacks it.
OPEN_WAYS = ["kernel", "walk"]


def confined_open(way, monkeypatch):
    """Makes the module open entries `way` (one of OPEN_WAYS); returns it."""
    if way == "walk":
        monkeypatch.setenv("MORVATH_RELQUIN_WALK", "1")
    else:
        monkeypatch.delenv("MORVATH_RELQUIN_WALK", raising=False)
    return way


def clear_update_folder():
    if UPDATE_FOLDER.is_symlink():
        UPDATE_FOLDER.unlink()
    elif UPDATE_FOLDER.exists():
        shutil.rmtree(UPDATE_FOLDER)


@pytest.fixture
def update_folder_cleared():
    clear_update_folder()
    yield UPDATE_FOLDER
    clear_update_folder()


@pytest.fixture
def opened(monkeypatch):
    """Every file the module opens, through its own name `open`."""
    files = []

    def tracking_open(*args, **kwargs):
        files.append(builtins.open(*args, **kwargs))
        return files[-1]

    monkeypatch.setattr(relquin, "open", tracking_open, raising=False)
    return files


@pytest.fixture
def pkg(server):
    name = "pk" + uuid.uuid4().hex[:10]
    tag = f"{name}-v25.6.1"

    def publish(archive):
        server.add_release(tag, assets={f"{tag}.tar.gz": archive})
        return f"{tag}.tar.gz"

    yield name, publish
    archive = f"/tmp/{tag}.tar.gz"
    if os.path.lexists(archive):
        os.remove(archive)


def published(peer, name, archive=b"archive bytes " * 4):
    """Two releases of `name` on the peer, each with its archive; the later tag."""
    peer.add_release(f"{name}-v25.6.1", assets={f"{name}-v25.6.1.tar.gz": archive})
    peer.add_release(f"{name}-v25.6.2", assets={f"{name}-v25.6.2.tar.gz": archive})
    return f"{name}-v25.6.2"
