"""Replacing the receiving folder's content: the old folder is set aside by
one rename, the staged entries are moved in with every move recorded, and a
failure part way puts everything back. Attacks on the staging folder and
runaway copies in update."""

import fcntl
import os
import random
import shutil
import signal
import subprocess
import tarfile
import tempfile
import time
from contextlib import contextmanager
from pathlib import Path

import pytest
from archives import folder, member, old_folder, package, symlink, tar_gz, tree
from fresh_interpreter import run_python
from other_user import NOBODY, call_as_nobody, shared_folder
from relquin_support import UPDATE_FOLDER

from morvath import job
from morvath.service import relquin


@pytest.fixture(params=["exchange", "plain rename"])
def rename_modes(request, monkeypatch):
    """Each case with renameat2's modes, and as on a file system without
    them (MORVATH_RELQUIN_PLAIN_RENAME), where folder_path is renamed aside
    before the new one is moved in."""
    if request.param == "plain rename":
        monkeypatch.setenv("MORVATH_RELQUIN_PLAIN_RENAME", "1")
    else:
        monkeypatch.delenv("MORVATH_RELQUIN_PLAIN_RENAME", raising=False)
    return request.param


def owned_by_nobody(path):
    for below in [path, *path.rglob("*")]:
        os.lchown(below, NOBODY, NOBODY)


@contextmanager
def scripts_of_nobody(name):
    """scripts/ owned by uid 65534, in a folder that user may enter, holding
    the old package folder `name`: (scripts, that folder)."""
    with shared_folder(0o755) as base:
        scripts = Path(base) / "scripts"
        target = old_folder(scripts, name)
        owned_by_nobody(scripts)
        yield scripts, target


def test_sibling_file_where_a_top_level_entry_goes_stays(pkg, tmp_path):
    name, publish = pkg
    scripts = tmp_path / "scripts"
    target = old_folder(scripts, name)
    (scripts / "notes.txt").write_bytes(b"the operator's notes")
    before = tree(scripts)
    tar_name = publish(tar_gz(folder(name), member(f"{name}/new.py", b"new"),
                              member("notes.txt", b"archive notes")))

    with pytest.raises(FileExistsError, match="notes.txt"):
        relquin.download_and_extract(tar_name, str(target))

    assert tree(scripts) == before


def test_file_at_folder_path_is_replaced(pkg, tmp_path):
    name, publish = pkg
    scripts = tmp_path / "scripts"
    scripts.mkdir()
    (scripts / name).write_bytes(b"a file where the folder goes")
    tar_name = publish(package(name, {"new.py": b"new"}))

    relquin.download_and_extract(tar_name, str(scripts / name))

    assert tree(scripts) == {name: "dir", f"{name}/new.py": b"new"}


def test_failed_look_at_a_missing_receiving_folder_makes_nothing(pkg, tmp_path, monkeypatch):
    """os.path.isdir failing while the missing receiving folder is about to
    be made ends the call with that error: nothing is made or moved."""
    name, publish = pkg
    scripts = tmp_path / "scripts"
    scripts.mkdir()
    receiving = scripts / "new"
    tar_name = publish(package(name, {"new.py": b"new"}))
    isdir, asked = os.path.isdir, []

    def isdir_failing_the_second_time(path):
        if os.fspath(path) == str(receiving):
            asked.append(path)
            if len(asked) == 2:  # the first look chose where to stage
                raise OSError("isdir failed")
        return isdir(path)

    monkeypatch.setattr(os.path, "isdir", isdir_failing_the_second_time)
    with pytest.raises(OSError, match="^isdir failed$"):
        relquin.download_and_extract(tar_name, str(receiving / name))

    assert len(asked) == 2
    assert tree(scripts) == {}


def test_undeletable_old_folder_is_left_aside_after_a_complete_install(pkg):
    """Run as a user who cannot delete a subfolder of the old folder: the
    new content is installed all the same and one line names the leftover."""
    name, publish = pkg
    tar_name = publish(package(name, {"new.py": b"new"}))
    with scripts_of_nobody(name) as (scripts, target):
        (target / "locked").mkdir()  # root's: its file cannot be removed by that user
        (target / "locked" / "kept.txt").write_bytes(b"kept")

        outcome = call_as_nobody(relquin.download_and_extract, tar_name, str(target))

        assert "error" not in outcome, outcome.get("traceback")
        assert tree(target) == {"new.py": b"new"}
        lines = outcome["printed"].splitlines()
        assert lines[-1] == f"Successfully extracted to {target}"
        [leftover] = [line for line in lines if "old folder" in line]
        left = [entry for entry in os.listdir(scripts) if entry.startswith(".relquin-")]
        assert len(left) == 1 and str(scripts / left[0]) in leftover
        # Exchanged with the new folder, the old one sits where that was staged.
        assert (scripts / left[0] / "new" / name / "locked" / "kept.txt").read_bytes() == b"kept"


@pytest.mark.usefixtures("rename_modes")
def test_move_failing_half_way_puts_everything_back(pkg):
    """Run as a user who may not write into a sibling folder the archive
    merges into: the failure comes after the old folder is set aside and
    the package folder moved in; both are undone."""
    name, publish = pkg
    tar_name = publish(tar_gz(folder(name), member(f"{name}/new.py", b"new"),
                              folder("shared"), member("shared/new.txt", b"new")))
    with scripts_of_nobody(name) as (scripts, target):
        (scripts / "shared").mkdir()  # root's, read-only for that user
        (scripts / "shared" / "keep.txt").write_bytes(b"keep")
        before = tree(scripts)

        outcome = call_as_nobody(relquin.download_and_extract, tar_name, str(target))

        assert outcome.get("error", ("",))[0] == "PermissionError", outcome
        assert tree(scripts) == before


def test_staging_folder_swapped_for_a_link_sends_nothing_outside(server, pkg):
    """Another user who may write where the staging folder is made renames
    it and leaves a link to a folder of theirs in its place while the
    archive (slowed on the wire) is unpacked."""
    name, publish = pkg
    files = {f"f{n:03}.txt": b"x" * 64 for n in range(500)}
    tar_name = publish(package(name, files))
    server.fail("download", delay=1.0, times=1)
    with shared_folder(0o777) as base, shared_folder(0o777) as elsewhere:
        target = Path(base) / "scripts" / name  # its folder is missing: staging goes in base
        attacker = subprocess.Popen(
            ["setpriv", f"--reuid={NOBODY}", f"--regid={NOBODY}", "--clear-groups", "sh", "-c",
             f"cd {base}; end=$(($(date +%s) + 20)); while [ $(date +%s) -lt $end ]; do"
             f" for d in .relquin-*; do [ -d \"$d\" ] && [ ! -L \"$d\" ] &&"
             f" mv -T \"$d\" \"moved$(date +%N)$d\" && ln -sT {elsewhere} \"$d\" && exit 0; done; done"],
            cwd="/")
        try:
            try:
                relquin.download_and_extract(tar_name, str(target))
                installed = True
            except OSError:
                installed = False
        finally:
            attacker.wait(timeout=30)
        assert attacker.returncode == 0, "the staging folder was never swapped"
        assert os.listdir(elsewhere) == []
        if installed:
            assert tree(target) == files
        else:
            assert not target.exists()


@pytest.mark.usefixtures("update_folder_cleared")
def test_update_keeps_links_as_links(server, pkg, tmp_path):
    name, publish = pkg
    scripts = tmp_path / "scripts"
    target = old_folder(scripts, name)
    publish(tar_gz(folder(name), member(f"{name}/version.txt", f"Folder: {name}\n".encode()),
                   symlink(f"{name}/a", "."), symlink(f"{name}/b", "."),
                   symlink(f"{name}/c", "version.txt")))

    done = run_python(
        f"""
        from morvath import job
        from morvath.service import relquin
        job.vars.RELQUIN_URL = {server.url!r}
        job.vars.SCRIPT_PATH = {str(scripts)!r}
        relquin.update({name!r})
        """,
        input="\n", env={"RELQUIN_TOKEN": server.token}, timeout=20)

    assert done.returncode == 0, done.stderr
    assert tree(target) == {"a": "-> .", "b": "-> .", "c": "-> version.txt",
                            "version.txt": f"Folder: {name}\n".encode()}


class SwapsStagingMidway:
    """Stands in for tarfile: after the first members have been read, the
    staging folder is renamed and a link to another folder put in its place,
    as another user who may write beside it could."""

    TarError = tarfile.TarError

    def __init__(self, place, elsewhere):
        self.place, self.elsewhere = place, elsewhere

    def open(self, *args, **kwargs):
        return _SwappingArchive(tarfile.open(*args, **kwargs), self)

    def swap(self):
        [staging] = [path for path in self.place.iterdir() if path.name.startswith(".relquin-")]
        staging.rename(self.place / "moved")
        staging.symlink_to(self.elsewhere)


class _SwappingArchive:
    def __init__(self, archive, attack):
        self._archive, self._attack = archive, attack

    def __iter__(self):
        for number, found in enumerate(self._archive):
            if number == 3:
                self._attack.swap()
            yield found

    def __getattr__(self, name):
        return getattr(self._archive, name)


def test_staging_folder_swapped_mid_extraction_receives_everything(pkg, tmp_path, monkeypatch,
                                                                    capsys):
    name, publish = pkg
    files = {f"f{n:02}.txt": b"x" * n for n in range(20)}
    tar_name = publish(package(name, files))
    elsewhere = tmp_path / "elsewhere"
    elsewhere.mkdir()
    target = tmp_path / "scripts" / name  # its folder is missing: staging goes in tmp_path
    monkeypatch.setattr(relquin, "tarfile", SwapsStagingMidway(tmp_path, elsewhere))

    relquin.download_and_extract(tar_name, str(target))

    assert list(elsewhere.iterdir()) == []
    assert tree(target) == files
    printed = capsys.readouterr().out.splitlines()
    assert printed[-1] == f"Successfully extracted to {target}"
    # Removed through its descriptor where it was moved to; the link put in
    # its place is not ours and stays.
    assert not (tmp_path / "moved").exists()
    assert [path.name for path in tmp_path.iterdir() if path.name.startswith(".relquin-")] == [
        path.name for path in tmp_path.iterdir() if path.is_symlink()]


# Another user beside folder_path: the place is never free to take.


@contextmanager
def renaming_into(theirs, place, seconds):
    """uid 65534 loops rename(theirs, place) in a forked child for at most
    `seconds`; yields a function telling whether a rename ever succeeded."""
    child = os.fork()
    if child == 0:  # pragma: no cover - runs in the child
        code = 0
        try:
            os.setgroups([])
            os.setgid(NOBODY)
            os.setuid(NOBODY)
            end = time.monotonic() + seconds
            while time.monotonic() < end:
                try:
                    os.rename(theirs, place)
                except OSError:
                    continue
                code = 3
                break
        finally:
            os._exit(code)
    outcome = {}

    def took_it():
        if "status" not in outcome:
            os.kill(child, signal.SIGKILL)
            outcome["status"] = os.waitpid(child, 0)[1]
        return os.WIFEXITED(outcome["status"]) and os.WEXITSTATUS(outcome["status"]) == 3

    try:
        yield took_it
    finally:
        took_it()


def update_into(scripts, name, monkeypatch):
    job.vars.SCRIPT_PATH = str(scripts)
    monkeypatch.setattr(relquin, "input", lambda prompt: "", raising=False)
    return lambda: relquin.update(name)


def download_into(scripts, name, tar_name):
    return lambda: relquin.download_and_extract(tar_name, str(scripts / name))


@pytest.mark.usefixtures("update_folder_cleared")
@pytest.mark.parametrize("through", ["download_and_extract", "update"])
@pytest.mark.parametrize("parent_mode", [0o1777, 0o777], ids=["sticky", "0777"])
def test_swap_leaves_no_moment_to_take_folder_path(pkg, monkeypatch, capsys, through,
                                                   parent_mode):
    name, publish = pkg
    files = {"version.txt": f"Folder: {name}\n".encode(), "new.py": b"new"}
    tar_name = publish(package(name, files))
    with shared_folder(0o755) as base:
        scripts = Path(base) / "scripts"
        target = old_folder(scripts, name)
        scripts.chmod(parent_mode)
        theirs = scripts / "theirs"
        theirs.mkdir()
        (theirs / "extra.py").write_bytes(b"theirs")
        owned_by_nobody(theirs)
        install = (download_into(scripts, name, tar_name) if through == "download_and_extract"
                   else update_into(scripts, name, monkeypatch))
        end = time.monotonic() + 10
        with renaming_into(theirs, target, seconds=15) as took_it:
            for _ in range(30):
                install()
                assert tree(target) == files
                assert target.stat().st_uid == os.getuid()
                if time.monotonic() > end:
                    break
            assert not took_it()
        assert sorted(os.listdir(scripts)) == sorted([name, "theirs"])
        assert tree(theirs) == {"extra.py": b"theirs"}
    capsys.readouterr()


# A run killed at any moment: folder_path whole, old or new, and the next
# run clears what the killed one left.


def killed_at(run, after, watched):
    """run() in a forked child, SIGKILLed `after` seconds later (if still
    running), or at once when `watched` is seen missing meanwhile: the
    moment a kill does the most harm."""
    child = os.fork()
    if child == 0:  # pragma: no cover - runs in the child
        try:
            with open(os.devnull, "w") as quiet:
                os.dup2(quiet.fileno(), 1)
            run()
        finally:
            os._exit(0)
    end = time.monotonic() + after
    while time.monotonic() < end and os.path.lexists(watched):
        pass
    os.kill(child, signal.SIGKILL)
    os.waitpid(child, 0)


@pytest.mark.usefixtures("update_folder_cleared")
@pytest.mark.parametrize("through", ["download_and_extract", "update"])
def test_kill_at_any_moment_leaves_folder_path_whole(pkg, tmp_path, monkeypatch, capsys,
                                                     through, rename_modes):
    name, publish = pkg
    new = {"version.txt": f"Folder: {name}\n".encode()}
    new.update({f"f{n:03}.txt": b"n" * n for n in range(300)})
    tar_name = publish(package(name, new))
    scripts = tmp_path / "scripts"
    target = old_folder(scripts, name)
    old = tree(target)
    install = (download_into(scripts, name, tar_name) if through == "download_and_extract"
               else update_into(scripts, name, monkeypatch))
    started = time.monotonic()
    install()
    took = time.monotonic() - started
    rng = random.Random(18)
    for _ in range(30):
        shutil.rmtree(target)
        old_folder(scripts, name)
        killed_at(install, rng.uniform(0, took * 1.5), target)
        if target.exists():
            assert tree(target) in (old, new)
        else:
            # Only between the two renames of a plain rename; the old folder
            # waits in the staging folder for the next run.
            assert rename_modes == "plain rename"
            [left] = [entry for entry in scripts.iterdir() if entry.name != name]
            assert tree(left / "old" / name) == old
        install()  # the next call clears what the killed one left
        assert tree(target) == new
        assert os.listdir(scripts) == [name]
    assert not any(entry.startswith(name) for entry in os.listdir("/tmp"))
    capsys.readouterr()


@pytest.mark.parametrize("refused", [True, False], ids=["archive refused", "installed"])
def test_old_folder_left_aside_by_a_killed_run_is_put_back(pkg, tmp_path, refused):
    """A kill between setting folder_path aside and putting the new one in
    its place (where the file system cannot exchange) leaves it only in the
    staging folder; the next run puts it back before anything else."""
    name, publish = pkg
    scripts = tmp_path / "scripts"
    scripts.mkdir()
    left = scripts / ".relquin-abc_0123" / "old"
    old_folder(left, name)
    bad = tar_gz(folder(name), member(f"{name}/ok.py", b"ok"), member("/etc/evil", b"x"))
    tar_name = publish(bad if refused else package(name, {"new.py": b"new"}))

    if refused:
        with pytest.raises(tarfile.TarError):
            relquin.download_and_extract(tar_name, str(scripts / name))
        assert tree(scripts / name) == {"old.py": b"old", "sub": "dir", "sub/old.txt": b"old"}
    else:
        relquin.download_and_extract(tar_name, str(scripts / name))
        assert tree(scripts / name) == {"new.py": b"new"}
    assert os.listdir(scripts) == [name]


def test_staging_folder_of_a_live_run_or_of_someone_else_stays(pkg, tmp_path):
    """Only leftovers are cleared: a staging folder a live run holds
    locked, or one of a name no run makes, or another user's, stays."""
    name, publish = pkg
    scripts = tmp_path / "scripts"
    target = old_folder(scripts, name)
    live = scripts / ".relquin-live0000"
    live.mkdir()
    others = scripts / ".relquin-nobody00"
    others.mkdir()
    os.chown(others, NOBODY, NOBODY)
    odd = scripts / ".relquin-not-a-staging-name"
    odd.mkdir()
    tar_name = publish(package(name, {"new.py": b"new"}))
    holder = os.open(live, os.O_RDONLY)
    try:
        fcntl.flock(holder, fcntl.LOCK_EX)
        relquin.download_and_extract(tar_name, str(target))
    finally:
        os.close(holder)

    assert sorted(os.listdir(scripts)) == sorted([name, live.name, others.name, odd.name])


# Read-only folders of the caller's own: the clean-up always finishes.


@pytest.mark.usefixtures("rename_modes")
def test_read_only_top_folder_installs_again_and_again(pkg):
    """A 0555 top folder, installed by a user whom modes stop, over the
    read-only folder the install before put there."""
    name, publish = pkg
    tar_name = publish(tar_gz(folder(name, mode=0o555), folder(f"{name}/lib", mode=0o555),
                              member(f"{name}/lib/a.py", b"a")))
    with scripts_of_nobody(name) as (scripts, target):
        for _ in range(2):
            outcome = call_as_nobody(relquin.download_and_extract, tar_name, str(target))
            assert "error" not in outcome, outcome
        assert tree(target) == {"lib": "dir", "lib/a.py": b"a"}
        assert oct(target.stat().st_mode & 0o777) == oct(0o555)
        assert os.listdir(scripts) == [name]


@pytest.mark.usefixtures("rename_modes")
def test_failed_install_raises_its_own_error_and_clears_read_only_staging(pkg):
    """The move into a sibling folder the user may not write fails after a
    0555 folder was unpacked: that PermissionError is what is raised, and
    the staging folder goes all the same."""
    name, publish = pkg
    tar_name = publish(tar_gz(folder(name, mode=0o555), member(f"{name}/new.py", b"new"),
                              folder("shared"), member("shared/new.txt", b"new")))
    with scripts_of_nobody(name) as (scripts, target):
        (scripts / "shared").mkdir()  # root's, read-only for that user
        before = tree(scripts)

        outcome = call_as_nobody(relquin.download_and_extract, tar_name, str(target))

        assert outcome.get("error", ("",))[0] == "PermissionError", outcome
        assert "shared/new.txt" in outcome["error"][1]
        assert tree(scripts) == before
        assert not os.path.lexists(f"/tmp/{tar_name}")


def test_staging_folder_someone_else_made_is_refused(pkg, tmp_path, monkeypatch):
    """tempfile.mkdtemp answering with another user's private folder (as a
    replaced one could): nothing is unpacked into it or moved through it."""
    name, publish = pkg
    scripts = tmp_path / "scripts"
    target = old_folder(scripts, name)
    tar_name = publish(package(name, {"new.py": b"new"}))
    theirs = tmp_path / "theirs"
    theirs.mkdir(mode=0o700)
    os.chown(theirs, NOBODY, NOBODY)
    monkeypatch.setattr(tempfile, "mkdtemp", lambda **kwargs: str(theirs))
    before = tree(tmp_path)

    with pytest.raises(PermissionError, match="theirs"):
        relquin.download_and_extract(tar_name, str(target))

    assert tree(tmp_path) == before


class PlantsADeepTree:
    """Stands in for tarfile: when the package is opened in the update
    folder, a tree `depth` folders deep is put beside its version.txt, as
    unpacking a deep archive would leave it."""

    TarError = tarfile.TarError

    def __init__(self, name, depth):
        self.name, self.depth = name, depth

    def open(self, *args, **kwargs):
        holder = os.open(UPDATE_FOLDER, os.O_RDONLY)
        try:
            os.mkdir(self.name, dir_fd=holder)
            current = os.open(self.name, os.O_RDONLY, dir_fd=holder)
        finally:
            os.close(holder)
        for _ in range(self.depth):
            os.mkdir("d", dir_fd=current)
            below = os.open("d", os.O_RDONLY, dir_fd=current)
            os.close(current)
            current = below
        os.close(os.open("leaf.txt", os.O_WRONLY | os.O_CREAT, dir_fd=current))
        os.close(current)
        return tarfile.open(*args, **kwargs)


@pytest.mark.usefixtures("update_folder_cleared")
def test_update_copies_a_tree_deeper_than_the_interpreter_recurses(pkg, tmp_path, monkeypatch,
                                                                   capsys):
    name, publish = pkg
    publish(tar_gz(member(f"{name}/version.txt", f"Folder: {name}\n".encode())))
    scripts = tmp_path / "scripts"
    target = old_folder(scripts, name)
    monkeypatch.setattr(relquin, "tarfile", PlantsADeepTree(name, 2000))
    started = time.monotonic()

    update_into(scripts, name, monkeypatch)()

    assert time.monotonic() - started < 20
    assert capsys.readouterr().out.splitlines()[-1].startswith("Successfully updated to")
    deepest = os.open(target, os.O_RDONLY)
    for _ in range(2000):
        below = os.open("d", os.O_RDONLY, dir_fd=deepest)
        os.close(deepest)
        deepest = below
    assert os.listdir(deepest) == ["leaf.txt"]
    os.close(deepest)
    assert os.listdir(scripts) == [name]
    assert not UPDATE_FOLDER.exists()
    remove_chain(target)


def remove_chain(top):
    """Removes a chain of "d" folders of any depth (shutil.rmtree recurses)."""
    chain = [os.open(top, os.O_RDONLY)]
    while "d" in os.listdir(chain[-1]):
        chain.append(os.open("d", os.O_RDONLY, dir_fd=chain[-1]))
    for name in os.listdir(chain[-1]):
        os.unlink(name, dir_fd=chain[-1])
    while len(chain) > 1:
        os.close(chain.pop())
        os.rmdir("d", dir_fd=chain[-1])
    os.close(chain.pop())
    shutil.rmtree(top)
