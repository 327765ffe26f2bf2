"""A folder published with package and installed again, with the module's
own functions against the release server."""

import os
import random
from pathlib import Path

import pytest
from archives import tree
from fresh_interpreter import run_python

from morvath.job import vars
from morvath.service import relquin


@pytest.fixture
def published(tmp_path, server, monkeypatch, capsys):
    """group/<name> below the script root, published once, then changed locally."""
    root = tmp_path / "scripts"
    group = root / "group"
    (group / ".git").mkdir(parents=True)
    (group / ".git" / "config").write_text('[remote "origin"]\n\turl = https://forge.example/s.git\n')
    name = f"trip_{random.randrange(10**8, 10**9)}"
    folder = group / name
    (folder / "lib").mkdir(parents=True)
    (folder / "main.py").write_bytes(b"print('main')\n")
    (folder / "lib" / "util.py").write_bytes(b"X = 1\n")
    (folder / "run.sh").write_bytes(b"#!/bin/sh\n")
    (folder / "run.sh").chmod(0o755)
    os.symlink("lib/util.py", folder / "util_link.py")
    vars.SCRIPT_PATH = str(root)
    monkeypatch.setenv("USER", "ci")

    relquin.package(f"group/{name}")

    tag = server.releases[0]["tag_name"]
    capsys.readouterr()
    (folder / "main.py").write_bytes(b"changed locally\n")
    (folder / "stray.txt").write_bytes(b"not in the package\n")
    yield root, folder, tag
    for leftover in Path("/tmp").glob(f"{name}-v*.tar.gz"):
        leftover.unlink()


def test_update_installs_what_package_published(server, published, update_folder_cleared):
    root, folder, tag = published

    done = run_python(
        f"""
        from morvath import job
        from morvath.service import relquin
        job.vars.RELQUIN_URL = {server.url!r}
        job.vars.SCRIPT_PATH = {str(root)!r}
        relquin.update("group/{folder.name}")
        """,
        input="\n",
        env={"RELQUIN_TOKEN": server.token},
    )

    assert done.returncode == 0, done.stderr
    assert done.stdout.endswith(f"Updating {folder}...\nSuccessfully updated to {tag}\n")
    found = tree(folder)
    assert found.pop("version.txt").startswith(f"Folder: {folder}\nVersion: {tag}\n".encode())
    # The copy keeps a link as the link it is.
    assert found == {
        "lib": "dir",
        "lib/util.py": b"X = 1\n",
        "main.py": b"print('main')\n",
        "run.sh": b"#!/bin/sh\n",
        "util_link.py": "-> lib/util.py",
    }
    assert os.stat(folder / "run.sh").st_mode & 0o777 == 0o755


def test_download_and_extract_installs_what_package_published(server, published):
    root, folder, tag = published

    relquin.download_and_extract(f"{tag}.tar.gz", str(folder))

    found = tree(folder)
    assert found.pop("version.txt").startswith(f"Folder: {folder}\nVersion: {tag}\n".encode())
    assert found == {
        "lib": "dir",
        "lib/util.py": b"X = 1\n",
        "main.py": b"print('main')\n",
        "run.sh": b"#!/bin/sh\n",
        "util_link.py": "-> lib/util.py",
    }
    assert sorted(os.listdir(folder.parent)) == [".git", folder.name]
