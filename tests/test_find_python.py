"""tools/find-python tells a free-threaded build from one with the GIL:
"3.14t" takes only the first, "3.14" only the second, so a suite meant for
one never runs on the other."""

import os
import subprocess
import sys
from pathlib import Path

import pytest

FIND_PYTHON = Path(__file__).resolve().parent.parent / "tools" / "find-python"


def stand_in(folder, name, free_threaded):
    """This interpreter, run as a build of the kind given: a sysconfig of
    its own before the standard library says whether the GIL is off."""
    fake = folder / "fake-sysconfig"
    fake.mkdir(exist_ok=True)
    (fake / "sysconfig.py").write_text(
        f"def get_config_var(name):\n    return {int(free_threaded)} if name == 'Py_GIL_DISABLED' else None\n")
    path = folder / name
    path.write_text(f'#!/bin/sh\nPYTHONPATH={fake} exec {sys.executable} -S "$@"\n')
    path.chmod(0o755)
    return str(path)


def found(version, folder):
    env = {key: value for key, value in os.environ.items() if key != "PYTHON"}
    env["PATH"] = f"{folder}:{env['PATH']}"
    done = subprocess.run([str(FIND_PYTHON), version], env=env, capture_output=True, text=True,
                          timeout=60)
    return done.stdout.strip()


@pytest.mark.parametrize("version, free_threaded, taken", [
    ("3.14t", True, True),
    ("3.14t", False, False),
    ("3.14", False, True),
    ("3.14", True, False),
])
def test_build_kind_decides(tmp_path, version, free_threaded, taken):
    path = stand_in(tmp_path, f"python{version}", free_threaded)
    assert (found(version, tmp_path) == path) is taken
