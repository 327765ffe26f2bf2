"""The update folder "/tmp/morvath_update": private whatever the umask,
refused before any download when a link or another user's folder stands
there, and removed however read-only the package made it."""

import json
import os
import stat
import tarfile
from pathlib import Path

import pytest
from archives import folder, member, package, tar_gz, tree
from fresh_interpreter import run_python
from other_user import NOBODY, as_nobody, call_as_nobody, shared_folder
from relquin_support import UPDATE_FOLDER

from morvath import job
from morvath.service import relquin

pytestmark = pytest.mark.usefixtures("update_folder_cleared")


@pytest.fixture
def answered(server, monkeypatch):
    monkeypatch.setattr(relquin, "input", lambda prompt: "", raising=False)


def publish(server, name, archive, number=1):
    tag = f"{name}-v25.6.{number}"
    server.add_release(tag, assets={f"{tag}.tar.gz": archive})
    return tag


class WatchesTheUpdateFolder:
    """Stands in for tarfile: when the archive is opened (the update folder
    made, the archive in it), notes the folder's mode and what uid 65534
    can do there."""

    TarError = tarfile.TarError

    def __init__(self):
        self.seen = {}

    def open(self, *args, **kwargs):
        self.seen["mode"] = stat.S_IMODE(os.stat(UPDATE_FOLDER).st_mode)
        self.seen["listed"] = as_nobody(f"ls {UPDATE_FOLDER}", check=False).returncode == 0
        self.seen["planted"] = as_nobody(f"touch {UPDATE_FOLDER}/planted",
                                         check=False).returncode == 0
        return tarfile.open(*args, **kwargs)


@pytest.fixture(params=[0o000, 0o022], ids=["umask 000", "umask 022"])
def umask(request):
    previous = os.umask(request.param)
    yield request.param
    os.umask(previous)


@pytest.mark.usefixtures("answered")
def test_update_folder_is_private_whatever_the_umask(server, tmp_path, monkeypatch, umask):
    name = "private"
    watch = WatchesTheUpdateFolder()
    monkeypatch.setattr(relquin, "tarfile", watch)
    # A stamp of another package's name: refused, the update folder stays.
    publish(server, name, package("other", {"version.txt": b"Folder: x\n"}))
    job.vars.SCRIPT_PATH = str(tmp_path)
    with pytest.raises(SystemExit):
        relquin.update(name)

    assert watch.seen == {"mode": 0o700, "listed": False, "planted": False}
    assert stat.S_IMODE(os.stat(UPDATE_FOLDER).st_mode) == 0o700
    assert as_nobody(f"ls {UPDATE_FOLDER}/other", check=False).returncode != 0


@pytest.mark.usefixtures("answered")
@pytest.mark.parametrize("planted", ["folder", "link"])
def test_another_users_folder_or_link_is_refused_before_any_download(server, tmp_path,
                                                                      monkeypatch, capsys,
                                                                      planted):
    name = "planted"
    publish(server, name, package(name, {"version.txt": f"Folder: {name}\n".encode()}))
    job.vars.SCRIPT_PATH = str(tmp_path)
    decoy = tmp_path / "decoy"
    decoy.mkdir()
    if planted == "folder":
        as_nobody(f"mkdir -m 0777 {UPDATE_FOLDER}")
    else:
        as_nobody(f"ln -s {decoy} {UPDATE_FOLDER}")
    downloads = []
    monkeypatch.setattr(relquin, "download_tar", lambda *args: downloads.append(args))

    with pytest.raises(FileExistsError) as refused:
        relquin.update(name)

    assert str(UPDATE_FOLDER) in str(refused.value)
    assert "nobody" in str(refused.value) and str(NOBODY) in str(refused.value)
    assert downloads == []
    assert "Downloading" not in capsys.readouterr().out
    assert os.lstat(UPDATE_FOLDER).st_uid == NOBODY
    assert list(decoy.iterdir()) == []


@pytest.fixture
def nobody_root(answered):
    with shared_folder(0o755) as base:
        scripts = Path(base) / "scripts"
        scripts.mkdir()
        os.chown(scripts, NOBODY, NOBODY)
        job.vars.SCRIPT_PATH = str(scripts)
        yield scripts


def read_only_package(name, folder_line):
    return tar_gz(folder(name, mode=0o555),
                  member(f"{name}/version.txt", f"Folder: {folder_line}\n".encode()),
                  folder(f"{name}/lib", mode=0o555), member(f"{name}/lib/a.py", b"a"))


def test_read_only_package_updates_again_and_again(server, nobody_root):
    """A 0555 top folder, run as a user whom modes stop: a refused update
    leaves it in the update folder, and the next updates still go through,
    each over the read-only folder the one before installed."""
    name = "readonly"
    publish(server, name, read_only_package(name, "/elsewhere"))
    refused = call_as_nobody(relquin.update, name)
    assert refused.get("exit") == 1, refused
    assert (UPDATE_FOLDER / name / "lib" / "a.py").exists()

    publish(server, name, read_only_package(name, name), number=2)  # listed first
    for _ in range(2):
        outcome = call_as_nobody(relquin.update, name)
        assert "error" not in outcome and "exit" not in outcome, outcome
        assert outcome["printed"].splitlines()[-1].startswith("Successfully updated to")

    target = nobody_root / name
    assert tree(target) == {"lib": "dir", "lib/a.py": b"a",
                            "version.txt": f"Folder: {name}\n".encode()}
    assert stat.S_IMODE(target.stat().st_mode) == 0o555
    assert os.listdir(nobody_root) == [name]
    assert not UPDATE_FOLDER.exists()


# A fresh interpreter in a mount namespace of its own: a user database at
# /etc/passwd (bound there before /tmp, where it lies, is covered by a tmpfs
# of the namespace's own) naming uid $OWNER with bytes that
# are not UTF-8, as the system allows. That user's folder stands at the
# update folder; what update raises is printed.
FOREIGN_NAME = """
import ctypes, json, os, sys

from morvath.service import relquin  # before /tmp is covered, wherever the checkout lies

libc = ctypes.CDLL(None, use_errno=True)

def skip(what):
    print(json.dumps({"skipped": what + ": " + os.strerror(ctypes.get_errno())}))
    sys.exit(0)

if libc.unshare(0x00020000) != 0:
    skip("unshare(CLONE_NEWNS)")
if libc.mount(b"none", b"/", None, 0x4000 | 0x40000, None) != 0:  # MS_REC | MS_PRIVATE
    skip("private mounts")
if libc.mount(os.environ["PASSWD"].encode(), b"/etc/passwd", None, 0x1000, None) != 0:  # MS_BIND
    skip("a bound user database")
if libc.mount(b"tmpfs", b"/tmp", b"tmpfs", 0, b"mode=1777") != 0:
    skip("a tmpfs")

owner = int(os.environ["OWNER"])
os.mkdir("/tmp/morvath_update")
os.chown("/tmp/morvath_update", owner, owner)
relquin.get_versions = lambda name: ["pkg-v25.6.1"]
relquin.input = lambda prompt: ""
relquin.download_tar = lambda *args: sys.exit("downloaded")
try:
    relquin.update("pkg")
except BaseException as error:
    print(json.dumps({"error": [type(error).__name__, str(error)]}))
"""


def test_owner_whose_name_is_not_utf8_is_still_named_in_the_refusal(tmp_path):
    if os.geteuid() != 0:
        pytest.skip("needs root to chown to another user")
    taken = {int(line.split(b":")[2]) for line in Path("/etc/passwd").read_bytes().splitlines()
             if line.count(b":") >= 3}
    owner = next(uid for uid in range(65000, 65534) if uid not in taken)
    passwd = tmp_path / "passwd"
    passwd.write_bytes(Path("/etc/passwd").read_bytes()
                       + b"\xe9quipe:x:%d:%d::/nonexistent:/usr/sbin/nologin\n" % (owner, owner))

    # Run outside the checkout: update refuses to run at the root of a git tree.
    done = run_python(FOREIGN_NAME, cwd=tmp_path, env={"PASSWD": str(passwd), "OWNER": str(owner)})

    assert done.returncode == 0, done.stderr
    outcome = json.loads(done.stdout.splitlines()[-1])
    if "skipped" in outcome:
        pytest.skip(outcome["skipped"])
    kind, message = outcome["error"]
    assert kind == "FileExistsError"
    assert f"\udce9quipe (uid {owner})" in message and str(UPDATE_FOLDER) in message
