"""The fixed paths under /tmp and the version stamp, against another local
user: a file planted at the archive's path by uid 65534 is neither read,
written nor published; a stale file of the caller's own is replaced, one
another run still holds is left alone; the stamp is never written through
a symbolic link."""

import fcntl
import os
import stat
import uuid
from contextlib import contextmanager

import pytest
from archives import old_folder, package, tree
from other_user import NOBODY, as_nobody

from morvath.job import vars
from morvath.service import relquin

PLANTED = "planted by another user\n"


class Packaging:
    """package's collaborators on the module: a repository, a tag, and a
    publishing step that only records what it was given."""

    def __init__(self, monkeypatch, root):
        self.tag = "pk" + uuid.uuid4().hex[:10] + "-v25.6.1"
        self.archive = f"/tmp/{self.tag}.tar.gz"
        self.published = []
        monkeypatch.setattr(relquin, "find_git_repo",
                            lambda *args, **kwargs: (str(root), "https://forge.example/s.git"))
        monkeypatch.setattr(relquin, "get_next_version", lambda *args, **kwargs: self.tag)
        monkeypatch.setattr(relquin, "create_relquin_release", self.publish)

    def publish(self, tag_name, title, tarball_path):
        status = os.lstat(tarball_path)
        self.published.append((tarball_path, stat.S_IMODE(status.st_mode), status.st_uid))
        return {"id": 1}


@pytest.fixture
def packaging(tmp_path, monkeypatch):
    root = tmp_path / "scripts"
    (root / "tool").mkdir(parents=True)
    (root / "tool" / "run.py").write_text("print('run')\n")
    vars.SCRIPT_PATH = str(root)
    vars.RELQUIN_URL = "http://forge.example:3000"
    made = Packaging(monkeypatch, root)
    made.folder = root / "tool"
    yield made
    if os.path.lexists(made.archive):
        os.remove(made.archive)


def plant(path):
    """uid 65534 creates `path` with mode 0666 and known content."""
    as_nobody(f"umask 0; printf '%s' '{PLANTED}' > '{path}'")
    status = os.lstat(path)
    assert status.st_uid == NOBODY and stat.S_IMODE(status.st_mode) == 0o666


def untouched(path):
    status = os.lstat(path)
    with open(path, encoding="utf-8") as planted:
        return status.st_uid == NOBODY and planted.read() == PLANTED


def test_package_refuses_a_file_planted_at_the_archive_path(packaging):
    plant(packaging.archive)

    with pytest.raises(FileExistsError) as refused:
        relquin.package("tool")

    assert refused.value.filename == packaging.archive
    assert packaging.archive in str(refused.value)
    assert untouched(packaging.archive)
    assert packaging.published == []


def test_package_replaces_a_stale_archive_of_its_own(packaging, capsys):
    with open(packaging.archive, "w") as stale:
        stale.write("stale")
    os.chmod(packaging.archive, 0o666)

    relquin.package("tool")

    assert packaging.published == [(packaging.archive, 0o600, os.geteuid())]
    assert not os.path.lexists(packaging.archive)
    assert capsys.readouterr().out.splitlines()[-2].startswith("Success: Package tool")


@contextmanager
def held_by_another_run(path):
    """A file of the caller's own at `path` that another run holds (flock),
    as a run does while it writes, publishes or unpacks it."""
    with open(path, "w") as held:
        held.write("another run's\n")
        held.flush()
        fcntl.flock(held, fcntl.LOCK_EX)
        yield


def test_package_leaves_an_archive_another_run_holds(packaging):
    with held_by_another_run(packaging.archive):
        with pytest.raises(FileExistsError) as refused:
            relquin.package("tool")
        with open(packaging.archive) as still:
            assert still.read() == "another run's\n"
    assert refused.value.filename == packaging.archive
    assert packaging.published == []


def test_package_stops_at_a_linked_version_stamp(packaging, tmp_path):
    victim = tmp_path / "victim.txt"
    victim.write_text("precious")
    os.symlink(victim, packaging.folder / "version.txt")

    with pytest.raises(OSError) as refused:
        relquin.package("tool")

    assert refused.value.filename == str(packaging.folder / "version.txt")
    assert victim.read_text() == "precious"
    assert os.path.islink(packaging.folder / "version.txt")
    assert not os.path.lexists(packaging.archive)
    assert packaging.published == []


def test_version_stamp_replaces_a_plain_file(tmp_path):
    (tmp_path / "version.txt").write_text("old stamp, longer than the new one " * 20)

    path = relquin.create_version_file(str(tmp_path), "tool-v25.6.1", "2025-06-03 14:07:09")

    assert open(path, encoding="utf-8").read().startswith(f"Folder: {tmp_path}\nVersion: tool-v25.6.1\n")


@pytest.fixture
def download(server, tmp_path):
    """A published package and its old folder below a script root."""
    name = "dl" + uuid.uuid4().hex[:10]
    tar_name = f"{name}-v25.6.1.tar.gz"
    server.add_release(f"{name}-v25.6.1", assets={tar_name: package(name, {"new.py": b"new"})})
    root = tmp_path / "scripts"
    target = old_folder(root, name)
    path = os.path.join("/tmp", tar_name)
    yield tar_name, path, root, target
    if os.path.lexists(path):
        os.remove(path)


def test_download_refuses_a_file_planted_at_the_archive_path(download):
    tar_name, path, root, target = download
    before = tree(root)
    plant(path)

    with pytest.raises(FileExistsError) as refused:
        relquin.download_and_extract(tar_name, str(target))

    assert refused.value.filename == path
    assert untouched(path)
    assert tree(root) == before


def test_download_leaves_a_file_another_run_holds(download):
    tar_name, path, root, target = download
    before = tree(root)
    with held_by_another_run(path):
        with pytest.raises(FileExistsError) as refused:
            relquin.download_and_extract(tar_name, str(target))
        with open(path) as still:
            assert still.read() == "another run's\n"
    assert refused.value.filename == path
    assert tree(root) == before


def test_download_replaces_a_stale_archive_of_its_own(download, capsys):
    tar_name, path, root, target = download
    with open(path, "w") as stale:
        stale.write("stale")

    assert relquin.download_and_extract(tar_name, str(target)) is None

    assert (target / "new.py").read_bytes() == b"new"
    assert not os.path.lexists(path)
