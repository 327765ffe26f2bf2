"""Two `package` runs at once for folders of one name in two working trees
(lab1/<name> and lab2/<name>), which number the same tag and so meet at
one archive path in /tmp: neither removes nor publishes the other's
archive, and each "Success" names what was published. The runs are threads
of this interpreter, which each releases while it packs and talks to the
release server test peer."""

import io
import os
import tarfile
import threading
import uuid

import pytest

from morvath.job import vars
from morvath.service import relquin

ROUNDS = 8


def make_lab(root, lab, name):
    """<lab>/<name>: a working tree with a remote, and a folder whose files
    say which lab they are from (a few MB, so that packing takes a while)."""
    (root / lab / ".git").mkdir(parents=True, exist_ok=True)
    (root / lab / ".git" / "config").write_text(
        f'[remote "origin"]\n\turl = https://forge.example/{lab}.git\n')
    folder = root / lab / name
    folder.mkdir()
    (folder / "lab.txt").write_text(f"{lab}\n")
    (folder / "data.bin").write_bytes(lab.encode() + os.urandom(3 << 20))
    return folder


def files_of(folder):
    """The folder's files but the stamp, which a run that stopped leaves."""
    return {path.name: path.read_bytes() for path in folder.iterdir()
            if path.name != "version.txt"}


def archived_files(data, name):
    """The package archive's regular files below its top folder."""
    with tarfile.open(fileobj=io.BytesIO(data), mode="r:gz") as tar:
        return {member.name[len(name) + 1:]: tar.extractfile(member).read()
                for member in tar if member.isreg()}


class Runs:
    """package(folder_name) in threads that start together; what each
    printed, and how it ended."""

    def __init__(self, monkeypatch):
        self.printed = {}
        self.ended = {}
        self._start = None
        monkeypatch.setattr(relquin, "print", self._print, raising=False)

    def _print(self, *args, **kwargs):
        self.printed[threading.current_thread().name].append(" ".join(map(str, args)))

    def _run(self, folder_name):
        self._start.wait()
        try:
            relquin.package(folder_name)
            self.ended[folder_name] = "returned"
        except SystemExit as stop:
            self.ended[folder_name] = ("exit", stop.code)
        except Exception as error:  # the other run's archive in the way, say
            self.ended[folder_name] = error

    def together(self, *folder_names):
        self._start = threading.Barrier(len(folder_names))
        threads = [threading.Thread(target=self._run, args=(name,), name=name)
                   for name in folder_names]
        for thread in threads:
            self.printed[thread.name] = []
            thread.start()
        for thread in threads:
            thread.join(timeout=120)
            assert not thread.is_alive()


@pytest.fixture
def labs(tmp_path, server):
    vars.SCRIPT_PATH = str(tmp_path)
    names = []
    yield tmp_path, names
    for name in names:
        for leftover in os.listdir("/tmp"):
            if leftover.startswith(name):
                os.remove(os.path.join("/tmp", leftover))


def test_runs_at_once_never_share_an_archive(labs, server, june_2025, monkeypatch):
    root, names = labs
    successes = 0
    for _ in range(ROUNDS):
        name = "cc" + uuid.uuid4().hex[:10]
        names.append(name)
        folders = {f"{lab}/{name}": make_lab(root, lab, name) for lab in ("lab1", "lab2")}
        runs = Runs(monkeypatch)

        runs.together(*folders)

        for folder_name, folder in folders.items():
            lines = runs.printed[folder_name]
            said = [line for line in lines if line.startswith("Success: ")]
            if not said:
                assert runs.ended[folder_name] != "returned", lines
                continue
            # A Success names the release that holds this folder's files.
            assert runs.ended[folder_name] == "returned"
            tag = lines[2].removeprefix("Version: ")
            assert said == [f"Success: Package {folder_name} as {tag}.tar.gz"]
            [release] = [r for r in server.releases if r["tag_name"] == tag]
            assert release["name"] == f"Release {tag} ({folder_name})"
            assert [asset["name"] for asset in release["assets"]] == [f"{tag}.tar.gz"]
            assert not os.path.lexists(f"/tmp/{tag}.tar.gz")
            successes += 1
        # Every asset on the server is whole and holds the files of the
        # folder its release names.
        for release in server.releases:
            if not release["tag_name"].startswith(name):
                continue
            folder_name = release["name"].split(" (")[1].rstrip(")")
            for asset in release["assets"]:
                stored = archived_files(asset["_data"], name)
                stamp = stored.pop("version.txt").decode()
                assert stamp.startswith(f"Folder: {folders[folder_name]}\n")
                assert stored == files_of(folders[folder_name]), folder_name
    assert successes >= ROUNDS
