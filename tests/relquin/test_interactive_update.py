"""update end to end: a fresh interpreter per run, the answer on standard
input, the release server over real HTTP.

The update folder "/tmp/morvath_update" is one fixed path; the suite runs
serially and every test here starts and ends without it."""

import os
import uuid
from pathlib import Path

import pytest
from archives import folder, member, old_folder, package, symlink, tar_gz, tree
from fresh_interpreter import run_python
from other_user import NOBODY, call_as_nobody, shared_folder
from relquin_support import UPDATE_FOLDER

from morvath import job
from morvath.service import relquin

PROMPT = "Select version (number, press Enter for default 1): "

pytestmark = pytest.mark.usefixtures("update_folder_cleared")


@pytest.fixture
def name():
    return "up" + uuid.uuid4().hex[:10]


@pytest.fixture
def root(tmp_path):
    scripts = tmp_path / "scripts"
    scripts.mkdir()
    return scripts


def publish(server, name, number, archive=None, asset=None):
    tag = f"{name}-v25.6.{number}"
    if archive is None:
        archive = package(name, {"new.py": tag.encode()}, folder_line=name)
    server.add_release(tag, assets={asset or f"{tag}.tar.gz": archive})
    return tag


def run_update(server, root, folder_name, answer="\n"):
    return run_python(
        f"""
        from morvath import job
        from morvath.service import relquin
        job.vars.RELQUIN_URL = {server.url!r}
        job.vars.SCRIPT_PATH = {str(root)!r}
        relquin.update({folder_name!r})
        """,
        input=answer,
        env={"RELQUIN_TOKEN": server.token},
    )


def test_enter_installs_the_first_listed_version(server, root, name):
    target = old_folder(root, name)
    publish(server, name, 1)
    archive = package(name, {"new.py": b"new", "lib/deep.txt": b"deep"}, folder_line=str(target))
    newest = publish(server, name, 2, archive)
    (UPDATE_FOLDER / "stale").mkdir(parents=True)  # left by an earlier run

    done = run_update(server, root, name)

    assert done.returncode == 0, done.stderr
    assert done.stdout == (
        f"Available versions:\n  1. {newest}\n  2. {name}-v25.6.1\n{PROMPT}"
        f"Downloading {newest}...\nUpdating {target}...\nSuccessfully updated to {newest}\n"
    )
    assert tree(target) == {
        "lib": "dir",
        "lib/deep.txt": b"deep",
        "new.py": b"new",
        "version.txt": f"Folder: {target}\nVersion: {name}-v25.6.0\n".encode(),
    }
    assert os.listdir(root) == [name]
    assert not UPDATE_FOLDER.exists()


@pytest.mark.parametrize(
    "folder_name, answer, installed",
    [
        ("{name}", "2\n", 1),
        ("{name}", " 2 \n", 1),
        ("{name}", "1\n", 2),
        ("group/{name}", "\n", 2),
    ],
)
def test_chosen_version_is_installed(server, root, name, folder_name, answer, installed):
    old_folder(root, name)
    publish(server, name, 1)
    publish(server, name, 2)

    done = run_update(server, root, folder_name.format(name=name), answer)

    assert done.returncode == 0, done.stderr
    assert (root / name / "new.py").read_bytes() == f"{name}-v25.6.{installed}".encode()
    assert not (root / name / "old.py").exists()


def test_at_most_three_versions_are_offered(server, root, name):
    for number in range(5):
        publish(server, name, number)

    done = run_update(server, root, name, "4\n")

    assert done.stdout.splitlines()[:4] == [
        "Available versions:", f"  1. {name}-v25.6.4", f"  2. {name}-v25.6.3",
        f"  3. {name}-v25.6.2",
    ]
    assert done.stdout.endswith(PROMPT + "Invalid selection\n")


@pytest.mark.parametrize("answer", ["0\n", "3\n", "-1\n", "two\n", "   \n", "two\n1\n"])
def test_invalid_answer_exits_without_asking_again(server, root, name, answer):
    target = old_folder(root, name)
    publish(server, name, 1)
    publish(server, name, 2)
    before = tree(target)

    done = run_update(server, root, name, answer)

    assert done.returncode == 1
    assert done.stdout.count(PROMPT) == 1
    assert done.stdout.endswith(PROMPT + "Invalid selection\n")
    assert server.requests_to("download") == []
    assert tree(target) == before
    assert not UPDATE_FOLDER.exists()


def test_end_of_input_at_the_prompt_passes_out(server, root, name):
    publish(server, name, 1)

    done = run_update(server, root, name, answer="")

    assert done.returncode == 1
    assert "EOFError" in done.stderr
    assert server.requests_to("download") == []


def test_git_root_is_refused_before_any_request(server, root, name):
    (root / ".git").mkdir()
    publish(server, name, 1)

    done = run_update(server, root, "anything/at/all")

    assert done.returncode == 1
    assert done.stdout == f"Error: {root} is a git repository. Cannot update.\n"
    assert server.requests == []


def test_no_versions_exits(server, root, name):
    publish(server, "other" + name, 1)

    done = run_update(server, root, name)

    assert (done.returncode, done.stdout) == (1, f"No versions found for {name}\n")


@pytest.mark.parametrize("asset, archive", [("{tag}.zip", None), ("{tag}.tar.gz", b"")])
def test_missing_or_empty_download_exits_before_touching_the_disk(server, root, name, asset,
                                                                  archive):
    tag = f"{name}-v25.6.1"
    server.add_release(tag, assets={asset.format(tag=tag): archive if archive is not None else b"z"})

    done = run_update(server, root, name)

    assert done.returncode == 1
    assert done.stdout.endswith(f"Downloading {tag}...\nFailed to download {name}.tar.gz\n")
    assert not UPDATE_FOLDER.exists()


STAMPS = {
    "CR LF line ends": (b"Folder: {name}\r\nVersion: x\r\n", "{name}"),
    "absolute path in the root": (b"Folder: {root}/{name}\n", "{name}"),
    "nested folder": (b"Folder: group/{name}\n", "group/{name}"),
    "further colons kept": (b"Folder:a:b\n", "a:b"),
    "first Folder line counts": (b"Version: x\nFolder:  {name}  \nFolder: other\n", "{name}"),
    "indented label": (b" Folder: {name}\n", None),
    "nothing after the colon": (b"Folder:   \nFolder: {name}\n", None),
    "no Folder line": (b"Version: x\n", None),
}


@pytest.mark.parametrize("case", list(STAMPS))
def test_version_stamp_reader(server, root, name, case):
    stamp, target = STAMPS[case]
    stamp = stamp.replace(b"{name}", name.encode()).replace(b"{root}", str(root).encode())
    publish(server, name, 1, tar_gz(folder(name), member(f"{name}/version.txt", stamp),
                                    member(f"{name}/new.py", b"new")))

    done = run_update(server, root, name)

    if target is None:
        assert done.returncode == 1
        assert done.stdout.endswith("Folder path not found in version.txt\n")
        assert os.listdir(root) == []
    else:
        assert done.returncode == 0, done.stderr
        assert tree(root / target.format(name=name))["new.py"] == b"new"


def test_package_without_its_stamp_exits_and_keeps_the_update_folder(server, root, name):
    publish(server, name, 1, package("other", {"version.txt": b"Folder: x\n"}))

    done = run_update(server, root, name)

    assert (done.returncode, done.stdout.splitlines()[-1]) == (1, "version.txt not found in package")
    assert (UPDATE_FOLDER / "other" / "version.txt").exists()


@pytest.mark.parametrize("folder_line", [
    "{outside}", "../outside", "{root}/../outside", ".", "{root}", "{root}/", "link/{name}",
    "{root}2/{name}",  # a sibling whose name begins like the root's
])
def test_target_outside_the_root_is_refused(server, root, name, tmp_path, folder_line):
    outside = tmp_path / "outside"
    outside.mkdir()
    (outside / "keep.txt").write_bytes(b"keep")
    (root / "link").symlink_to(outside)
    folder_line = folder_line.format(outside=outside, root=root, name=name)
    publish(server, name, 1, package(name, {"new.py": b"new"}, folder_line=folder_line))
    before = tree(tmp_path)

    done = run_update(server, root, name)

    target_path = os.path.join(str(root), folder_line)
    assert done.returncode == 1
    assert done.stdout.splitlines()[-1] == (
        f"Error: {target_path} is not a folder inside the script root {root}. Cannot update."
    )
    assert tree(tmp_path) == before


def test_refused_member_stops_the_update(server, root, name, tmp_path):
    target = old_folder(root, name)
    publish(server, name, 1, tar_gz(
        folder(name), member(f"{name}/version.txt", f"Folder: {name}\n".encode()),
        symlink(f"{name}/escape", "../../../.."), member(f"{name}/after.py", b"after"),
    ))
    before = tree(tmp_path)

    done = run_update(server, root, name)

    assert done.returncode == 1
    assert "TarError: refused archive member" in done.stderr
    assert tree(tmp_path) == before
    assert (UPDATE_FOLDER / name / "version.txt").exists()
    assert not (UPDATE_FOLDER / name / "after.py").exists()
    assert target.exists()


# In-process runs, with the prompt answered by a replaced `input`.


@pytest.fixture
def answered(server, root, monkeypatch):
    job.vars.SCRIPT_PATH = str(root)
    monkeypatch.setattr(relquin, "input", lambda prompt: "", raising=False)


def owned_by_nobody(path):
    for below in [path, *path.rglob("*")]:
        os.lchown(below, NOBODY, NOBODY)


@pytest.fixture
def nobody_root(answered):
    """A script root owned by uid 65534, whom file modes stop, in a folder
    that user can reach; updates there run as that user."""
    with shared_folder(0o755) as base:
        scripts = Path(base) / "scripts"
        scripts.mkdir()
        job.vars.SCRIPT_PATH = str(scripts)
        yield scripts


def test_failed_copy_leaves_the_old_target(server, name, nobody_root):
    """A file of the package that its owner may not read stops the copy
    half way: the old target stays, and no copy is left beside it."""
    target = old_folder(nobody_root, name)
    owned_by_nobody(nobody_root)
    publish(server, name, 1, tar_gz(
        folder(name), member(f"{name}/version.txt", f"Folder: {name}\n".encode()),
        member(f"{name}/a.txt", b"a"), member(f"{name}/secret.bin", b"x", mode=0o200)))
    before = tree(nobody_root)

    outcome = call_as_nobody(relquin.update, name)

    assert outcome.get("error", ("",))[0] == "PermissionError", outcome
    assert "secret.bin" in outcome["error"][1]
    assert tree(nobody_root) == before
    assert target.exists()


@pytest.mark.parametrize("plain_rename", [False, True], ids=["exchange", "plain rename"])
def test_failed_swap_puts_the_old_target_back(server, name, nobody_root, monkeypatch,
                                              plain_rename):
    """The target is root's and read-only, so that user may not move it
    aside: the exchange fails, the target is as it was and the copy goes."""
    if plain_rename:  # as on a file system without renameat2's modes
        monkeypatch.setenv("MORVATH_RELQUIN_PLAIN_RENAME", "1")
    publish(server, name, 1)
    owned_by_nobody(nobody_root)
    target = old_folder(nobody_root, name)  # root's
    target.chmod(0o555)
    before = tree(nobody_root)

    outcome = call_as_nobody(relquin.update, name)

    assert outcome.get("error", ("",))[0] == "PermissionError", outcome
    assert tree(nobody_root) == before


@pytest.mark.parametrize("existing", [True, False])
def test_planted_link_at_the_update_folder(server, root, name, answered, tmp_path, existing):
    publish(server, name, 1)
    planted = tmp_path / "planted"
    if existing:
        planted.mkdir()
        (planted / "keep.txt").write_bytes(b"keep")
    UPDATE_FOLDER.symlink_to(planted)
    before = tree(tmp_path)

    with pytest.raises(OSError):
        relquin.update(name)

    assert tree(tmp_path) == before
    assert UPDATE_FOLDER.is_symlink()
