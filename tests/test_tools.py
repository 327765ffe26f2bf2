"""The repository's own tools: the private C API check, the private /tmp
that keeps what the command needs below the shared one, the split suite
where no private /tmp can be made, and the reading of sanitizer logs."""

import os
import subprocess
import sys
import uuid

import pytest
from fresh_interpreter import REPO

TOOLS = REPO / "tools"


def tool(name, *args, **kwargs):
    return subprocess.run([str(TOOLS / name), *map(str, args)], capture_output=True, text=True,
                          timeout=240, **kwargs)


@pytest.mark.parametrize("planted, found", [
    ("Object joined = Object::steal(_PyBytes_Join(empty, chunks));", "_PyBytes_Join"),
    ("int sign = _PyLong_Sign (value);", "_PyLong_Sign"),
    ("auto* sign = &_PyLong_Sign;", "_PyLong_Sign"),
], ids=["call", "spaced-call", "address"])
def test_private_api_check_finds_a_planted_name(tmp_path, planted, found):
    (tmp_path / "forge").mkdir()
    (tmp_path / "forge" / "reply.cpp").write_text(f"// public only\nint f() {{\n  {planted}\n}}\n")

    done = tool("private-api-check", tmp_path)

    assert done.returncode == 1
    assert done.stdout == f"{tmp_path / 'forge' / 'reply.cpp'}:3: {found}\n"


def test_private_api_check_passes_public_names_comments_and_texts(tmp_path):
    (tmp_path / "clean.hpp").write_text(
        "// _PyBytes_Join(sep, list) was private\n"
        "/* _PyLong_Sign(\n   spans lines */\n"
        'const char* text = "_PyObject_Call(";\n'
        "Py_ssize_t my_PyThing = PyLong_AsSsize_t(value);\n"
    )
    assert tool("private-api-check", tmp_path).returncode == 0
    # The modules' own sources.
    assert tool("private-api-check").returncode == 0


def unshare_allowed():
    return subprocess.run(["unshare", "-m", "true"], capture_output=True).returncode == 0


def without_private_tmp_mark():
    return {key: value for key, value in os.environ.items() if key != "MORVATH_PRIVATE_TMP"}


@pytest.mark.skipif(not unshare_allowed(), reason="no mount namespace can be made here")
def test_private_tmp_keeps_a_venv_and_the_working_folder_below_tmp(tmp_path):
    # tmp_path lies below /tmp; so do a virtual environment with a space in
    # its path and the working folder.
    venv = tmp_path / "an env"
    subprocess.run([sys.executable, "-m", "venv", "--without-pip", str(venv)], check=True)
    work = tmp_path / "work"
    work.mkdir()
    (work / "kept.txt").write_text("kept")
    planted = f"/tmp/planted-{uuid.uuid4().hex}"
    open(planted, "w").close()
    try:
        done = tool("private-tmp", venv / "bin" / "python", "-c",
                    "import os, sys; print(sys.prefix); print(open('kept.txt').read());"
                    f"print(os.path.exists({planted!r}))",
                    cwd=work, env=without_private_tmp_mark())
    finally:
        os.remove(planted)

    assert (done.returncode, done.stderr) == (0, "")
    assert done.stdout.splitlines() == [str(venv), "kept", "False"]


@pytest.fixture
def no_unshare(tmp_path):
    """An environment whose `unshare` is refused, as in a chroot."""
    bin_folder = tmp_path / "bin"
    bin_folder.mkdir()
    (bin_folder / "unshare").write_text("#!/bin/sh\necho 'unshare: Operation not permitted' >&2\nexit 1\n")
    (bin_folder / "unshare").chmod(0o755)
    env = without_private_tmp_mark()
    env["PATH"] = f"{bin_folder}{os.pathsep}{env['PATH']}"
    return env


def test_private_tmp_says_when_it_runs_on_the_shared_tmp(no_unshare):
    done = tool("private-tmp", "sh", "-c", 'echo "mark=${MORVATH_PRIVATE_TMP:-}"', env=no_unshare)

    assert (done.returncode, done.stdout) == (0, "mark=\n")
    assert "no private /tmp here" in done.stderr


def test_split_suite_without_a_private_tmp_runs_the_shares_in_turn(no_unshare):
    # The two quick units of the private C API check, one per share; the
    # modules' suites are not collected, so the run stays short under the
    # sanitizers.
    done = tool("split-suite", "--jobs", "2", sys.executable, "--ignore=tests/caddor",
                "--ignore=tests/relquin", "-k", "test_private_api_check", cwd=REPO, env=no_unshare)

    assert done.returncode == 0, done.stdout + done.stderr
    assert "the 2 shares run one after another on the shared /tmp" in done.stdout
    assert done.stdout.splitlines()[-1] == "split-suite: 4 passed, 0 failed"


INTERPRETER_LEAK = """==7==ERROR: LeakSanitizer: detected memory leaks

Direct leak of 32 byte(s) in 1 object(s) allocated from:
    #0 0x7f in malloc
    #1 0x55 in PyObject_Malloc (/usr/bin/python3.10+0x9a)
"""


@pytest.mark.parametrize("log, failed", [
    (INTERPRETER_LEAK, False),
    ("Tracer caught signal 11: addr=0x100007d28 pc=0x7f52 sp=0x7f52\n"
     "==7==LeakSanitizer has encountered a fatal error.\n", True),
    ("==7==AddressSanitizer CHECK failed: asan_thread.cpp:369 \"((ptr[0] == kCurrentStackFrameMagic))\"\n",
     True),
], ids=["interpreter-leak", "leak-check-died", "runtime-check"])
def test_sanitizer_report_shows_a_sanitizer_that_failed(tmp_path, log, failed):
    (tmp_path / "asan.7").write_text(log)

    done = subprocess.run([sys.executable, str(TOOLS / "sanitizer_report.py"), str(tmp_path)],
                          capture_output=True, text=True, timeout=60)

    assert done.returncode == int(failed), done.stdout + done.stderr
    assert ("--- asan.7:" in done.stderr) == failed
