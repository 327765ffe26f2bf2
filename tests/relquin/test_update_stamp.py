"""update reads version.txt beneath the package folder without following
any link, 64 KiB at most: a link standing there, however it got there, is
an error (ELOOP), never a read of what it points to. The link is planted
the moment update looks for the file, in a fresh interpreter whose memory
is bounded, so a read that never ends stops there."""

import pytest
from archives import old_folder, package, tree
from fresh_interpreter import run_python
from relquin_support import UPDATE_FOLDER

from morvath import job
from morvath.service import relquin

pytestmark = pytest.mark.usefixtures("update_folder_cleared")

PLANTED_UPDATE = """
import os, resource, sys
from morvath import job
from morvath.service import relquin

# 2 GiB more address space than the interpreter holds now (a sanitized
# build holds terabytes of shadow already).
with open("/proc/self/status") as status:
    held = next(int(line.split()[1]) << 10 for line in status if line.startswith("VmSize:"))
resource.setrlimit(resource.RLIMIT_AS, (held + (2 << 30), held + (2 << 30)))
job.vars.RELQUIN_URL = {url!r}
job.vars.SCRIPT_PATH = {root!r}

class Path:
    # os.path, with version.txt swapped for a link when update looks for it.
    def __getattr__(self, name):
        return getattr(os.path, name)

    def exists(self, path):
        if str(path).endswith("/version.txt") and not os.path.islink(path):
            os.remove(path)
            os.symlink({link!r}, path)
            print("planted", file=sys.stderr)
        return os.path.exists(path)

class Os:
    path = Path()

    def __getattr__(self, name):
        return getattr(os, name)

relquin.os = Os()
relquin.update({name!r})
"""


@pytest.fixture
def scripts(tmp_path):
    root = tmp_path / "scripts"
    root.mkdir()
    return root


def elsewhere(tmp_path, scripts):
    """Another readable stamp, naming a folder other than the package's."""
    other = old_folder(scripts, "other")
    stamp = tmp_path / "elsewhere" / "version.txt"
    stamp.parent.mkdir()
    stamp.write_text(f"Folder: {other}\n")
    return str(stamp)


@pytest.mark.parametrize("link", [lambda tmp_path, scripts: "/dev/zero", elsewhere],
                         ids=["endless-device", "another-stamp"])
def test_a_link_at_version_txt_is_never_followed(server, pkg, tmp_path, scripts, link):
    name, publish = pkg
    old_folder(scripts, name)
    target = link(tmp_path, scripts)
    before = tree(scripts)
    publish(package(name, {"new.py": b"new"}, folder_line=name))

    done = run_python(PLANTED_UPDATE.format(url=server.url, root=str(scripts), link=target,
                                            name=name),
                      input="\n", env={"RELQUIN_TOKEN": server.token}, timeout=60)

    assert "planted" in done.stderr
    assert done.returncode != 0
    assert "Too many levels of symbolic links" in done.stderr
    assert f"{UPDATE_FOLDER}/{name}/version.txt" in done.stderr
    assert tree(scripts) == before


def test_a_version_txt_over_64_kib_is_refused(server, pkg, scripts, monkeypatch):
    name, publish = pkg
    old_folder(scripts, name)
    before = tree(scripts)
    publish(package(name, {}, folder_line=name + "\n" + "#" * (64 * 1024)))
    job.vars.SCRIPT_PATH = str(scripts)
    monkeypatch.setattr(relquin, "input", lambda prompt: "", raising=False)

    with pytest.raises(ValueError, match="version.txt' is larger than 65536 bytes"):
        relquin.update(name)

    assert tree(scripts) == before
