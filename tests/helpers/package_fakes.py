"""Recorders for the functions `package` calls, and the archive it uploads
read back with the host's tarfile; fixtures `script_root` and `publishing`."""
import os
import random
import tarfile

import pytest

from morvath.job import vars
from morvath.service import relquin


def read_members(archive):
    """Every member as a dict of what tarfile reads back, in archive order."""
    members = []
    with tarfile.open(archive, "r:gz") as tar:
        for member in tar:
            data = tar.extractfile(member).read() if member.isreg() else None
            members.append({
                "name": member.name, "type": member.type, "linkname": member.linkname,
                "mode": member.mode, "mtime": member.mtime, "uid": member.uid,
                "gid": member.gid, "uname": member.uname, "gname": member.gname,
                "size": member.size, "devmajor": member.devmajor,
                "devminor": member.devminor, "data": data,
            })
    return members


def exclude_patterns(tarinfo):
    if tarinfo.name.endswith(".git") or "__pycache__" in tarinfo.name:
        return None
    return tarinfo


def tarfile_members(folder_path, arcname, tmp_path):
    reference = tmp_path / "reference.tar.gz"
    with tarfile.open(reference, "w:gz") as tar:
        tar.add(folder_path, arcname=arcname, filter=exclude_patterns)
    return read_members(reference)


class Publishing:
    """Recorders for the functions `package` calls, set on the module."""

    def __init__(self, monkeypatch, script_root, tmp_path):
        self.calls = []
        self.repo = (str(script_root), "https://forge.example/scripts.git")
        self.release_action = None  # run inside create_relquin_release
        self.members = None  # the archive as uploaded
        self.reference = None  # tarfile's archive of the folder at that moment
        self.tag = None
        self.tmp_path = tmp_path
        self._number = random.randrange(10**8, 10**9)
        for name in ("find_git_repo", "get_next_version", "create_version_file",
                     "create_relquin_release"):
            monkeypatch.setattr(relquin, name, getattr(self, name), raising=False)

    @property
    def archive(self):
        return f"/tmp/{self.tag}.tar.gz"

    def find_git_repo(self, start_path, script_path):
        self.calls.append(("find_git_repo", start_path, script_path))
        return self.repo

    def get_next_version(self, tar_base_name):
        self.calls.append(("get_next_version", tar_base_name))
        self.tag = f"{tar_base_name}-v25.6.{self._number}"
        return self.tag

    def create_version_file(self, folder_path, version, created_time=None):
        self.calls.append(("create_version_file", folder_path, version, created_time))
        path = os.path.join(folder_path, "version.txt")
        with open(path, "w", encoding="utf-8") as f:
            f.write(f"Folder: {folder_path}\nVersion: {version}\n"
                    f"Created Time: {created_time}\nPackaged By: ci\n")
        return path

    def create_relquin_release(self, tag_name, title, tarball_path):
        self.calls.append(("create_relquin_release", tag_name, title, tarball_path))
        self.members = read_members(tarball_path)
        self.folder_at_upload = self.calls[0][1]
        if self.release_action is not None:
            self.release_action(tag_name, title, tarball_path)
        return {"id": 1}

    def names(self):
        return [member["name"] for member in self.members]


@pytest.fixture
def script_root(tmp_path):
    root = tmp_path / "scripts"
    root.mkdir()
    vars.SCRIPT_PATH = str(root)
    vars.RELQUIN_URL = "http://forge.example:3000"
    return root


@pytest.fixture
def publishing(monkeypatch, script_root, tmp_path):
    fake = Publishing(monkeypatch, script_root, tmp_path)
    yield fake
    if fake.tag is not None and os.path.lexists(fake.archive):
        os.unlink(fake.archive)


def make_folder(root, relative="tool"):
    folder = root / relative
    (folder / "lib").mkdir(parents=True)
    (folder / "main.py").write_text("print('main')\n")
    (folder / "lib" / "util.py").write_text("X = 1\n")
    return folder
