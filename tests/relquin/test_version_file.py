"""The version stamp written into a folder before it is packed."""

import builtins
import os
import stat

import pytest

from morvath.service import relquin


def test_four_lines_in_utf8(tmp_path, monkeypatch):
    monkeypatch.setenv("USER", "ci")
    folder = tmp_path / "scripts" / "gruppe" / "prüfung"
    folder.mkdir(parents=True)
    (folder / "version.txt").write_text("an older, longer stamp\n" * 10)
    path = relquin.create_version_file(str(folder), "prüfung-v25.6.3", "2025-06-03 14:07:09")
    assert path == os.path.join(str(folder), "version.txt")
    assert (folder / "version.txt").read_bytes() == (
        f"Folder: {folder}\nVersion: prüfung-v25.6.3\nCreated Time: 2025-06-03 14:07:09\nPackaged By: ci\n"
    ).encode("utf-8")


def test_example_is_104_bytes(monkeypatch):
    written = {}

    class Capture:
        def __init__(self, path, mode, encoding, opener):
            written.update(path=path, mode=mode, encoding=encoding)

        def write(self, content):
            written["content"] = content

        def close(self):
            written["closed"] = True

    monkeypatch.setenv("USER", "ci")
    monkeypatch.setattr(relquin, "open", Capture, raising=False)
    path = relquin.create_version_file("/opt/scripts/group/tool", "tool-v25.6.3", "2025-06-03 14:07:09")
    assert path == "/opt/scripts/group/tool/version.txt"
    assert len(written.pop("content").encode()) == 104
    assert written == {"path": path, "mode": "w", "encoding": "utf-8", "closed": True}


@pytest.mark.parametrize(
    "user, created_time, last_lines",
    [
        (None, "t", "Created Time: t\nPackaged By: unknown\n"),
        ("", "", "Created Time: \nPackaged By: \n"),
        ("op", None, "Created Time: 2025-06-03 14:07:09\nPackaged By: op\n"),
    ],
    ids=["no-user", "empty-values", "time-of-call"],
)
def test_user_and_time(tmp_path, monkeypatch, june_2025, user, created_time, last_lines):
    if user is None:
        monkeypatch.delenv("USER", raising=False)
    else:
        monkeypatch.setenv("USER", user)
    relquin.create_version_file(folder_path=str(tmp_path), version="v", created_time=created_time)
    assert (tmp_path / "version.txt").read_text() == f"Folder: {tmp_path}\nVersion: v\n" + last_lines


def test_new_stamp_is_readable_by_all_under_umask_022(tmp_path, umask_022):
    # As open(path, "w") creates a file: 0666 less the umask.
    relquin.create_version_file(str(tmp_path), "v", "t")
    assert stat.S_IMODE(os.stat(tmp_path / "version.txt").st_mode) == 0o644


def test_missing_folder_raises(tmp_path):
    with pytest.raises(FileNotFoundError):
        relquin.create_version_file(str(tmp_path / "missing"), "v", "t")
    assert not (tmp_path / "missing").exists()


def test_closed_when_writing_fails(tmp_path, monkeypatch):
    opened = []

    class FailingFile:
        def __init__(self, *args, **kwargs):
            self.file = builtins.open(*args, **kwargs)
            opened.append(self)

        def write(self, content):
            raise OSError(28, "No space left on device")

        def close(self):
            self.file.close()

    monkeypatch.setattr(relquin, "open", FailingFile, raising=False)
    with pytest.raises(OSError, match="No space left"):
        relquin.create_version_file(str(tmp_path), "v", "t")
    assert opened[0].file.closed
