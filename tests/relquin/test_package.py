"""package(folder_name): stamp, archive, publish, clean up.

The functions `package` calls are replaced through the module's attributes
by recorders; the archive is read back with the host's tarfile at the moment
it is "uploaded", and compared with what tarfile itself writes for the same
folder and filter.
"""

import errno
import io
import json
import os
import pty
import random
import re
import shutil
import signal
import socket
import stat
import subprocess
import sys
import tarfile
import tempfile
import time
from pathlib import Path

import pytest
from fresh_interpreter import subprocess_env
from host_errors import unpack_error
from package_fakes import make_folder, tarfile_members

from morvath.job import vars
from morvath.service import relquin

def run_package(folder_name, capsys):
    relquin.package(folder_name)
    return capsys.readouterr().out.splitlines()


def test_success_prints_five_lines_publishes_and_cleans_up(script_root, publishing, capsys):
    folder = make_folder(script_root, "group/tool")
    (folder / "version.txt").write_text("left by an update\n")
    vars.RELQUIN_URL = "http://forge.example:3000/"  # used unchanged: a double slash
    publishing.repo = (str(script_root / "group"), "git@forge.example:qa/scripts.git")

    relquin.package(folder_name="group/tool")

    tag = publishing.tag
    folder_path = str(script_root / "group" / "tool")
    assert capsys.readouterr().out.splitlines() == [
        f"Git repository found: {script_root / 'group'}",
        "Git remote URL: ***@forge.example:qa/scripts.git",
        f"Version: {tag}",
        f"Success: Package group/tool as {tag}.tar.gz",
        f"Upload to: http://forge.example:3000//admin/release/releases/tag/{tag}",
    ]
    assert tag.startswith("tool-v25.6.")
    find, next_version, stamp, release = publishing.calls
    assert find == ("find_git_repo", folder_path, str(script_root))
    assert next_version == ("get_next_version", "tool")
    assert stamp[:3] == ("create_version_file", folder_path, tag)
    assert re.fullmatch(r"\d{4}-\d\d-\d\d \d\d:\d\d:\d\d", stamp[3])
    assert release == ("create_relquin_release", tag, f"Release {tag} (group/tool)",
                       f"/tmp/{tag}.tar.gz")
    # The archive as uploaded: one top directory, the new stamp inside.
    assert publishing.names() == ["tool", "tool/lib", "tool/lib/util.py", "tool/main.py",
                                  "tool/version.txt"]
    stamp_member = publishing.members[-1]
    assert f"Version: {tag}\n".encode() in stamp_member["data"]
    # Both temporary files are gone, the old stamp with them.
    assert not os.path.lexists(publishing.archive)
    assert not (folder / "version.txt").exists()


def test_names_are_looked_up_at_each_call(script_root, publishing, monkeypatch, capsys):
    make_folder(script_root)
    monkeypatch.setattr(relquin, "RELQUIN_RELEASE_REPO", "qa/packages")
    printed = []
    monkeypatch.setattr(relquin, "print", lambda *args, **kwargs: printed.append(args), raising=False)
    relquin.package("tool")
    assert printed[-1] == (f"Upload to: http://forge.example:3000/qa/packages/releases/tag/"
                           f"{publishing.tag}",)
    assert capsys.readouterr().out == ""


def populate_rich_folder(folder):
    """Every kind of entry the archive must store, skip or leave out."""
    (folder / "sub" / "deeper").mkdir(parents=True)
    (folder / "empty").mkdir()
    (folder / "main.py").write_text("print('x')\n")
    (folder / "run.sh").write_text("#!/bin/sh\n")
    os.chmod(folder / "run.sh", 0o4755)
    (folder / "sub" / "deeper" / "data.bin").write_bytes(bytes(range(256)) * 700)
    (folder / "sub" / "frac").write_text("t")
    os.utime(folder / "sub" / "frac", ns=(0, 1_700_000_000_123_456_789))
    (folder / "old").write_text("o")
    os.utime(folder / "old", (-1.25, -1.25))
    os.symlink("main.py", folder / "link_file")
    os.symlink("sub", folder / "link_dir")
    os.symlink("missing/" + "t" * 150, folder / "link_dangling_long")
    os.link(folder / "main.py", folder / "zz_hard")
    os.mkfifo(folder / "fifo")
    listener = socket.socket(socket.AF_UNIX)
    listener.bind(str(folder / "sock"))  # sockets are never stored
    listener.close()
    (folder / ("n" * 120)).write_text("long name")
    (folder / "café.txt").write_text("accent")
    (folder / "ünï" / ("d" * 90)).mkdir(parents=True)
    (folder / "ünï" / ("d" * 90) / "f.txt").write_text("long unicode path")
    (folder / os.fsdecode(b"raw\xff")).write_text("not utf-8")
    # Left out: names ending in .git, anything through __pycache__.
    (folder / ".git" / "objects").mkdir(parents=True)
    (folder / ".git" / "config").write_text("[core]\n")
    (folder / "sub" / "__pycache__").mkdir()
    (folder / "sub" / "__pycache__" / "m.pyc").write_bytes(b"\0")
    (folder / "x__pycache__y").write_text("dropped")
    (folder / "mirror.git").write_text("dropped")
    # Kept: .gitignore, .github.
    (folder / ".gitignore").write_text("*.pyc\n")
    (folder / ".github").mkdir()
    (folder / ".github" / "ci.yml").write_text("on: push\n")
    if os.geteuid() == 0:
        os.mknod(folder / "null_dev", stat.S_IFCHR | 0o600, os.makedev(1, 3))
        (folder / "big_owner").write_text("owner id past the ustar field")
        os.chown(folder / "big_owner", 3_000_000, 3_000_001)


def test_archive_stores_what_tarfile_stores(script_root, publishing, tmp_path):
    folder = script_root / "tool"
    folder.mkdir()
    populate_rich_folder(folder)
    publishing.release_action = lambda *args: setattr(
        publishing, "reference", tarfile_members(str(folder), "tool", tmp_path))

    relquin.package("tool")

    assert publishing.members == publishing.reference
    names = publishing.names()
    assert names[:3] == ["tool", "tool/.github", "tool/.github/ci.yml"]
    assert "tool/version.txt" in names
    assert not any(n.endswith(".git") or "__pycache__" in n for n in names)
    assert "tool/sock" not in names
    by_name = {member["name"]: member for member in publishing.members}
    assert by_name["tool/link_dir"]["type"] == tarfile.SYMTYPE
    assert by_name["tool/zz_hard"]["type"] == tarfile.LNKTYPE
    assert by_name["tool/zz_hard"]["linkname"] == "tool/main.py"
    assert by_name["tool/run.sh"]["mode"] == 0o4755
    assert by_name["tool/old"]["mtime"] == -1.25


def test_entries_sorted_as_the_host_sorts_names(script_root, publishing):
    folder = script_root / "tool"
    folder.mkdir()
    # Byte order would put b"\xff" last and "\ue000" before the emoji; the
    # host's order of the decoded names is the one to keep.
    names = ["b", "B", "a", "\ud7ff", os.fsdecode(b"\xff"), "\ue000", "\U0001f600", "a.b", "a b"]
    for name in names:
        (folder / name).write_text(name.encode("utf-8", "surrogateescape").hex())
    relquin.package("tool")
    stored = [n for n in publishing.names() if n not in ("tool", "tool/version.txt")]
    assert stored == ["tool/" + n for n in sorted(names)]


def test_hard_link_to_a_left_out_member_is_stored_as_a_file(script_root, publishing):
    folder = script_root / "tool"
    (folder / "__pycache__").mkdir(parents=True)
    (folder / "__pycache__" / "first").write_text("shared data")
    os.link(folder / "__pycache__" / "first", folder / "second")
    relquin.package("tool")
    second = next(m for m in publishing.members if m["name"] == "tool/second")
    assert (second["type"], second["data"]) == (tarfile.REGTYPE, b"shared data")


def test_folder_name_ending_in_slash_stores_entries_at_top_level(script_root, publishing, capsys):
    make_folder(script_root)
    lines = run_package("tool/", capsys)
    assert publishing.calls[1] == ("get_next_version", "")
    assert publishing.tag.startswith("-v25.6.")
    assert publishing.names() == ["lib", "lib/util.py", "main.py", "version.txt"]
    assert lines[3] == f"Success: Package tool/ as {publishing.tag}.tar.gz"


@pytest.mark.parametrize("folder_name", ["mirror.git", "x__pycache__"])
def test_rejected_top_directory_gives_an_empty_archive_still_published(
        script_root, publishing, capsys, folder_name):
    make_folder(script_root, folder_name)
    lines = run_package(folder_name, capsys)
    assert publishing.members == []
    assert [line.split(" ")[0] for line in lines] == ["Git", "Git", "Version:", "Success:",
                                                      "Upload"]


def test_symbolic_link_as_the_folder_is_one_link_member(script_root, publishing, tmp_path):
    target = make_folder(tmp_path, "elsewhere")
    os.symlink(target, script_root / "tool")
    relquin.package("tool")
    assert [(m["name"], m["type"], m["linkname"]) for m in publishing.members] == [
        ("tool", tarfile.SYMTYPE, str(target))]


@pytest.mark.parametrize("url, shown", [
    ("https://ci:s3cr3t@forge.example/qa/s.git", "https://ci:***@forge.example/qa/s.git"),
    ("ssh://git:pw@forge.example:2222/qa/s.git", "ssh://git:***@forge.example:2222/qa/s.git"),
    ("https://ci:p@ss:w@rd@forge.example/s.git", "https://ci:***@forge.example/s.git"),
    ("https://ci:tok@forge.example?x=a@b", "https://ci:***@forge.example?x=a@b"),
    ("https://ci@forge.example/s.git", "https://***@forge.example/s.git"),
    ("https://ci:@forge.example/s.git", "https://ci:@forge.example/s.git"),
    ("https://forge.example/s.git", "https://forge.example/s.git"),
    ("https://forge.example/user:pw@s.git", "https://forge.example/user:pw@s.git"),
    ("https://forge.example#ci:pw@x", "https://forge.example#ci:pw@x"),
    ("git@forge.example:qa/s.git", "***@forge.example:qa/s.git"),
    ("ci:pw@forge.example:qa/s.git", "ci:***@forge.example:qa/s.git"),
])
def test_remote_url_password_is_masked(script_root, publishing, capsys, url, shown):
    make_folder(script_root)
    publishing.repo = (str(script_root), url)
    assert run_package("tool", capsys)[1] == "Git remote URL: " + shown


@pytest.mark.parametrize("repo", [(None, None), ("", "https://forge.example/s.git")])
def test_no_repository_exits_before_any_file_is_written(script_root, publishing, capsys, repo):
    folder = make_folder(script_root)
    publishing.repo = repo
    with pytest.raises(SystemExit) as stopped:
        relquin.package("tool")
    assert stopped.value.code == 1
    assert capsys.readouterr().out == f"No git repository found for: {folder}\n"
    assert [call[0] for call in publishing.calls] == ["find_git_repo"]
    assert not (folder / "version.txt").exists()


@pytest.mark.parametrize("repo, error, message", [
    (5, TypeError, "^'int' object is not iterable$"),
    ((), ValueError, unpack_error((), 2)),
    (("/r",), ValueError, unpack_error(("/r",), 2)),
    (("/r", "u", "x"), ValueError, unpack_error(("/r", "u", "x"), 2)),
    (["/r", "u", "x"], ValueError, unpack_error(["/r", "u", "x"], 2)),
    (iter(["/r", "u", "x"]), ValueError, unpack_error(iter(["/r", "u", "x"]), 2)),
])
def test_repository_answer_that_is_no_pair_is_the_unpacking_error(script_root, publishing, repo,
                                                                   error, message):
    folder = make_folder(script_root)
    publishing.repo = repo
    with pytest.raises(error, match=message):
        relquin.package("tool")
    assert [call[0] for call in publishing.calls] == ["find_git_repo"]
    assert not (folder / "version.txt").exists()


def test_missing_folder_exits_before_looking_for_a_repository(script_root, publishing, capsys):
    with pytest.raises(SystemExit) as stopped:
        relquin.package("absent")
    assert stopped.value.code == 1
    assert capsys.readouterr().out == f"Folder not found: {script_root / 'absent'}\n"
    assert publishing.calls == []


def test_stamp_failure_reaches_the_caller(script_root, publishing, monkeypatch):
    make_folder(script_root)

    def refuse(folder_path, version, created_time=None):
        raise PermissionError(errno.EACCES, "Permission denied", folder_path)

    monkeypatch.setattr(relquin, "create_version_file", refuse, raising=False)
    with pytest.raises(PermissionError):
        relquin.package("tool")
    assert not os.path.lexists(publishing.archive)


def test_link_planted_at_the_archive_path_is_refused(script_root, publishing, tmp_path):
    folder = make_folder(script_root)
    victim = tmp_path / "victim"
    victim.write_text("precious")
    tag = f"tool-v25.6.{publishing._number}"
    os.symlink(victim, f"/tmp/{tag}.tar.gz")
    with pytest.raises(OSError) as failed:
        relquin.package("tool")
    assert failed.value.errno == errno.ELOOP
    assert failed.value.filename == f"/tmp/{tag}.tar.gz"
    assert victim.read_text() == "precious"
    assert (folder / "version.txt").exists()  # an uncaught archive failure leaves the stamp
    assert "create_relquin_release" not in [call[0] for call in publishing.calls]


def raise_error(error):
    def action(*args):
        raise error
    return action


def remove_stamp_first(tag_name, title, tarball_path):
    os.remove(os.path.join(vars.SCRIPT_PATH, "tool", "version.txt"))


@pytest.mark.parametrize("action, message", [
    (raise_error(ConnectionError("forge unreachable")), "Error: forge unreachable"),
    (raise_error(ValueError("409 Client Error: Conflict")), "Error: 409 Client Error: Conflict"),
    (remove_stamp_first, "Error: [Errno 2] No such file or directory: '{folder}/version.txt'"),
])
def test_publishing_failure_cleans_up_and_exits(script_root, publishing, capsys, action,
                                                message):
    folder = make_folder(script_root)
    publishing.release_action = action
    with pytest.raises(SystemExit) as stopped:
        relquin.package("tool")
    assert stopped.value.code == 1
    assert capsys.readouterr().out.splitlines()[3:] == [message.format(folder=folder)]
    assert not os.path.lexists(publishing.archive)
    assert not (folder / "version.txt").exists()


@pytest.mark.parametrize("stop", [SystemExit(1), KeyboardInterrupt()])
def test_exit_or_interrupt_while_publishing_leaves_both_files(script_root, publishing, capsys,
                                                              stop):
    folder = make_folder(script_root)
    publishing.release_action = raise_error(stop)
    with pytest.raises(type(stop)):
        relquin.package("tool")
    assert not any(line.startswith("Error") for line in capsys.readouterr().out.splitlines())
    assert os.path.exists(publishing.archive)
    assert (folder / "version.txt").exists()


def test_cleanup_error_replaces_the_first(script_root, publishing, monkeypatch):
    make_folder(script_root)
    publishing.release_action = raise_error(ValueError("upload failed"))

    class OsView:
        path = os.path
        environ = os.environ  # package checks the token before any request

        @staticmethod
        def remove(path, **kwargs):
            raise PermissionError(errno.EPERM, "Operation not permitted", path)

    monkeypatch.setattr(relquin, "os", OsView)
    with pytest.raises(PermissionError) as failed:
        relquin.package("tool")
    assert isinstance(failed.value.__context__, ValueError)
    os.remove(publishing.archive)


# `package` in a fresh interpreter, for what depends on the process: its
# standard error (a terminal or not) and its user.
PACKAGE_CHILD = """
import json, os, signal, sys
from morvath.job import vars
from morvath.service import relquin

# A child started from a background job inherits SIGINT ignored; the
# interrupt test needs the interpreter's own handler.
signal.signal(signal.SIGINT, signal.default_int_handler)

vars.SCRIPT_PATH, tag = sys.argv[1], sys.argv[2]
vars.RELQUIN_URL = "http://forge.example"
relquin.find_git_repo = lambda *args, **kwargs: (vars.SCRIPT_PATH, "https://forge.example/s.git")
relquin.get_next_version = lambda *args, **kwargs: tag

def stamp(folder_path, version, created_time=None):
    path = os.path.join(folder_path, "version.txt")
    with open(path, "w") as f:
        f.write(version)
    return path

relquin.create_version_file = stamp
relquin.create_relquin_release = lambda *args, **kwargs: None
if len(sys.argv) > 3:  # run as this user from here on
    os.setgroups([])
    os.setgid(int(sys.argv[3]))
    os.setuid(int(sys.argv[3]))
try:
    relquin.package("tool")
except OSError as error:
    print(json.dumps({"errno": error.errno, "filename": error.filename}))
"""


@pytest.fixture
def child_tag():
    tag = f"tool-v25.6.{random.randrange(10**8, 10**9)}"
    yield tag
    if os.path.lexists(f"/tmp/{tag}.tar.gz"):
        os.unlink(f"/tmp/{tag}.tar.gz")


def start_child(script_root, tag, *user, **options):
    return subprocess.Popen([sys.executable, "-c", PACKAGE_CHILD, str(script_root), tag, *user],
                            env=subprocess_env(), **options)


def test_progress_line_on_a_terminal_is_cleared_at_the_end(script_root, child_tag):
    folder = make_folder(script_root)
    (folder / "data.bin").write_bytes(os.urandom(3 << 20))
    controller, terminal = pty.openpty()
    try:
        child = start_child(script_root, child_tag, stdout=subprocess.PIPE, stderr=terminal)
        os.close(terminal)
        shown = b""
        while True:
            try:
                piece = os.read(controller, 4096)
            except OSError:  # the terminal is gone with the child
                break
            if not piece:
                break
            shown += piece
        out, _ = child.communicate(timeout=60)
    finally:
        os.close(controller)
    assert child.returncode == 0
    assert len(out.decode().splitlines()) == 5
    # Six members (the stamp among them); each redraw returns to the line's
    # start, and the last write clears it.
    first, *redraws, last = shown.decode().split("\r")[1:]
    assert first == "Packing: 0/6 files, 0.0/3.1 MB, 0.0 MB/s\x1b[K"
    for redraw in redraws:
        assert re.fullmatch(r"Packing: [0-6]/6 files, [\d.]+/3\.1 MB, [\d.]+ MB/s\x1b\[K", redraw)
    assert last == "\x1b[K"


def test_nothing_extra_on_standard_error_that_is_no_terminal(script_root, child_tag):
    make_folder(script_root)
    child = start_child(script_root, child_tag, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    out, err = child.communicate(timeout=60)
    assert (child.returncode, err) == (0, b"")
    assert [line.split(":")[0] for line in out.decode().splitlines()] == [
        "Git repository found", "Git remote URL", "Version", "Success", "Upload to"]


def test_unreadable_member_leaves_stamp_and_partial_archive(child_tag):
    # As root the child runs as nobody, who cannot read the file.
    base = tempfile.mkdtemp()
    try:
        os.chmod(base, 0o755)
        folder = make_folder(Path(base))
        secret = folder / "lib" / "secret.key"
        secret.write_text("key")
        os.chmod(secret, 0)
        user = []
        if os.geteuid() == 0:
            for path in (folder, folder / "lib"):
                os.chown(path, 65534, 65534)
            user = ["65534"]
        child = start_child(base, child_tag, *user, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE)
        out, err = child.communicate(timeout=60)
        assert child.returncode == 0, err
        failure = json.loads(out.decode().splitlines()[-1])
        assert failure == {"errno": errno.EACCES, "filename": str(secret)}
        assert (folder / "version.txt").read_text() == child_tag
        assert os.path.isfile(f"/tmp/{child_tag}.tar.gz")
    finally:
        shutil.rmtree(base)


def test_interrupt_stops_a_long_archive(script_root, child_tag):
    folder = make_folder(script_root)
    with open(folder / "huge.img", "wb") as f:
        f.truncate(64 << 30)  # sparse: minutes of deflating if not interrupted
    child = start_child(script_root, child_tag, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    while not os.path.exists(f"/tmp/{child_tag}.tar.gz") and child.poll() is None:
        time.sleep(0.01)
    time.sleep(0.2)
    child.send_signal(signal.SIGINT)
    out, err = child.communicate(timeout=60)
    assert child.returncode == -signal.SIGINT
    assert err.decode().rstrip().endswith("KeyboardInterrupt")
    assert "Success" not in out.decode()


# Against the release server test peer, with the module's own functions.

@pytest.fixture
def line_folder(script_root):
    """group/<unique name>: the working tree with the remote is group."""
    name = f"line_{random.randrange(10**8, 10**9)}"
    group = script_root / "group"
    (group / ".git").mkdir(parents=True)
    (group / ".git" / "config").write_text(
        '[remote "origin"]\n\turl = https://ci:s3cr3t@forge.example/qa/scripts.git\n')
    folder = make_folder(group, name)
    (folder / ".git").mkdir()  # a working tree without a remote: the walk goes on up
    (folder / ".git" / "HEAD").write_text("ref: refs/heads/main\n")
    (folder / "lib" / "__pycache__").mkdir()
    (folder / "lib" / "__pycache__" / "util.cpython-310.pyc").write_bytes(b"\0" * 16)
    (folder / ".gitignore").write_text("__pycache__/\n")
    os.symlink("lib/util.py", folder / "util_link.py")
    yield folder
    for leftover in Path("/tmp").glob(f"{name}-v*.tar.gz"):
        leftover.unlink()


def test_package_published_to_the_release_server(line_folder, server, june_2025, monkeypatch,
                                                 capsys):
    name = line_folder.name
    server.add_release(f"{name}-v25.6.4")
    monkeypatch.setenv("USER", "ci")

    relquin.package(f"group/{name}")

    tag = f"{name}-v25.6.5"
    assert capsys.readouterr().out.splitlines() == [
        f"Git repository found: {line_folder.parent}",
        "Git remote URL: https://ci:***@forge.example/qa/scripts.git",
        f"Version: {tag}",
        f"Success: Package group/{name} as {tag}.tar.gz",
        f"Upload to: {server.url}/admin/release/releases/tag/{tag}",
    ]
    assert server.releases[0]["name"] == f"Release {tag} (group/{name})"
    asset = server.asset_bytes(tag, f"{tag}.tar.gz")
    with tarfile.open(fileobj=io.BytesIO(asset), mode="r:gz") as tar:
        members = [(m.name, m.type, m.linkname) for m in tar]
        stamp = tar.extractfile(f"{name}/version.txt").read().decode()
        util = tar.extractfile(f"{name}/lib/util.py").read()
    assert members == [
        (name, tarfile.DIRTYPE, ""),
        (f"{name}/.gitignore", tarfile.REGTYPE, ""),
        (f"{name}/lib", tarfile.DIRTYPE, ""),
        (f"{name}/lib/util.py", tarfile.REGTYPE, ""),
        (f"{name}/main.py", tarfile.REGTYPE, ""),
        (f"{name}/util_link.py", tarfile.SYMTYPE, "lib/util.py"),
        (f"{name}/version.txt", tarfile.REGTYPE, ""),
    ]
    assert util == b"X = 1\n"
    assert stamp == (f"Folder: {line_folder}\nVersion: {tag}\n"
                     "Created Time: 2025-06-03 14:07:09\nPackaged By: ci\n")
    assert not (line_folder / "version.txt").exists()
    assert not os.path.exists(f"/tmp/{tag}.tar.gz")


def test_stamp_in_the_archive_is_readable_by_all_under_umask_022(line_folder, server, june_2025,
                                                                 umask_022, capsys):
    relquin.package(f"group/{line_folder.name}")
    tag = server.releases[0]["tag_name"]
    with tarfile.open(fileobj=io.BytesIO(server.asset_bytes(tag, f"{tag}.tar.gz"))) as tar:
        assert tar.getmember(f"{line_folder.name}/version.txt").mode == 0o644


def test_listed_tag_of_a_huge_number_is_passed_over(line_folder, server, june_2025, capsys):
    # Taken up, it would give an archive name too long for the system, in
    # this run and every later one, each leaving its stamp behind.
    name = line_folder.name
    server.add_release(f"{name}-v25.6.2")
    server.add_release(f"{name}-v25.6.{'9' * 300}")

    relquin.package(f"group/{name}")

    assert capsys.readouterr().out.splitlines()[2] == f"Version: {name}-v25.6.3"
    assert server.releases[0]["tag_name"] == f"{name}-v25.6.3"
    assert not (line_folder / "version.txt").exists()


# Every server fault of the list, the creation and the upload:
# tests/test_server_faults.py.


def test_unusable_token_exits_leaving_stamp_and_archive(line_folder, server, june_2025,
                                                        monkeypatch, capsys):
    monkeypatch.setenv("RELQUIN_TOKEN", "short")
    with pytest.raises(SystemExit) as stopped:
        relquin.package(f"group/{line_folder.name}")
    out = capsys.readouterr().out
    assert stopped.value.code == 1
    assert "To set RELQUIN_TOKEN on Linux, run:" in out and "Error:" not in out
    assert (line_folder / "version.txt").exists()
    assert os.path.exists(f"/tmp/{line_folder.name}-v25.6.0.tar.gz")
    assert server.releases == []
