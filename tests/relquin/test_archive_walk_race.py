"""The archive walk against another local user who may write one folder
inside the packaged tree: swapping a sub-folder for a link to the
packager's own private folder, again and again while `package` runs, never
brings a file of that folder into the archive, published or left behind."""

import ctypes
import io
import os
import signal
import tarfile
import time
import uuid
import zlib

import pytest
from other_user import NOBODY, shared_folder
from relquin_support import OPEN_WAYS, confined_open

from morvath.job import vars
from morvath.service import relquin

# Of one length, so that a walk that read the one through the other's
# size would still store it whole.
SECRET = b"-----BEGIN OPENSSH PRIVATE KEY----- the packager's own\n"
DECOY = b"-----BEGIN OPENSSH PRIVATE KEY----- planted as a decoy\n"
assert len(SECRET) == len(DECOY)

MOST_RUNS = 300
MOST_SECONDS = 8


@pytest.fixture(params=OPEN_WAYS)
def opening(request, monkeypatch):
    """Entries opened with openat2, or with openat alone as where the kernel
    lacks it."""
    return confined_open(request.param, monkeypatch)


@pytest.fixture
def raced_tree(tmp_path):
    """tool/ below a script root uid 65534 may enter, holding shared/ that
    uid 65534 owns, with shared/sub/id_rsa (a decoy); and, under tmp_path,
    the packager's 0700 folder with the real id_rsa."""
    private = tmp_path / "home" / ".ssh"
    private.mkdir(parents=True, mode=0o700)
    (private / "id_rsa").write_bytes(SECRET)
    os.chmod(private / "id_rsa", 0o600)
    with shared_folder() as base:
        root = os.path.join(base, "scripts")
        tool = os.path.join(root, "tool")
        shared = os.path.join(tool, "shared")
        os.makedirs(os.path.join(shared, "sub"))
        with open(os.path.join(tool, "main.py"), "w") as main:
            main.write("print('main')\n")
        with open(os.path.join(shared, "sub", "id_rsa"), "wb") as decoy:
            decoy.write(DECOY)
        for path in (shared, os.path.join(shared, "sub"), os.path.join(shared, "sub", "id_rsa")):
            os.chown(path, NOBODY, NOBODY)
        os.symlink(str(private), os.path.join(shared, "sub.link"))
        os.lchown(os.path.join(shared, "sub.link"), NOBODY, NOBODY)
        vars.SCRIPT_PATH = root
        vars.RELQUIN_URL = "http://forge.example:3000"
        yield shared


RENAME_EXCHANGE = 2


def exchange_call():
    """renameat2(AT_FDCWD, a, AT_FDCWD, b, RENAME_EXCHANGE): the two names
    change places in one step."""
    libc = ctypes.CDLL(None, use_errno=True)
    at_cwd = -100
    return lambda a, b: libc.renameat2(at_cwd, a, at_cwd, b, RENAME_EXCHANGE)


def swap_forever(shared):  # pragma: no cover - runs in the child
    """As uid 65534: sub/ and the link to the private folder change places
    in a loop, until the parent ends it (or the time is up)."""
    os.setgroups([])
    os.setgid(NOBODY)
    os.setuid(NOBODY)
    exchange = exchange_call()
    sub, link = (os.path.join(shared, name).encode() for name in ("sub", "sub.link"))
    deadline = time.monotonic() + 4 * MOST_SECONDS
    while time.monotonic() < deadline:
        exchange(sub, link)
    os._exit(0)


@pytest.fixture
def swapper(raced_tree):
    child = os.fork()
    if child == 0:  # pragma: no cover - runs in the child
        try:
            swap_forever(raced_tree)
        finally:
            os._exit(1)
    yield child
    os.kill(child, signal.SIGKILL)
    os.waitpid(child, 0)


def unpacked(path):
    """As much of a gzip stream as there is, a partial one included."""
    with open(path, "rb") as archive:
        data = archive.read()
    return zlib.decompressobj(wbits=31).decompress(data)


def kind_of_sub(tar):
    """The member type shared/sub has in a whole tar stream."""
    with tarfile.open(fileobj=io.BytesIO(tar), mode="r:") as members:
        return members.getmember("tool/shared/sub").type


def test_a_folder_swapped_for_a_link_never_brings_its_target_in(raced_tree, opening, swapper,
                                                                monkeypatch, capsys):
    published = []

    def record(tag_name, title, tarball_path):
        published.append(unpacked(tarball_path))

    monkeypatch.setattr(relquin, "find_git_repo",
                        lambda *args: (vars.SCRIPT_PATH, "https://forge.example/s.git"))
    monkeypatch.setattr(relquin, "create_relquin_release", record)
    started = time.monotonic()
    runs = 0
    kinds = []  # shared/sub as each whole archive holds it
    while runs < MOST_RUNS and time.monotonic() - started < MOST_SECONDS:
        runs += 1
        tag = f"race{uuid.uuid4().hex[:10]}-v25.6.1"
        archive = f"/tmp/{tag}.tar.gz"
        monkeypatch.setattr(relquin, "get_next_version", lambda name, tag=tag: tag)
        try:
            relquin.package("tool")
        except OSError:  # the walk met the folder mid-swap: the run stops
            published.append(unpacked(archive))
        else:
            kinds.append(kind_of_sub(published[-1]))
        finally:
            if os.path.lexists(archive):
                os.remove(archive)
        capsys.readouterr()
        written = published.pop()
        assert SECRET not in written, f"the private key was packed in run {runs}"
    # The walk met both sides of the swap: the folder with the decoy, and
    # the link, stored as the link it is.
    assert tarfile.DIRTYPE in kinds and tarfile.SYMTYPE in kinds
