"""The README's quick start, run as written: its code blocks are taken from
the text, their /tmp paths moved below the test's own folder."""

import re
import subprocess

import pytest
from fresh_interpreter import REPO, run_python


def quick_start_blocks():
    text = (REPO / "README.md").read_text()
    section = text.split("\n## Quick start\n", 1)[1].split("\n## ", 1)[0]
    return re.findall(r"```(\w+)\n(.*?)```", section, re.S)


@pytest.fixture
def blocks(tmp_path):
    found = quick_start_blocks()
    assert [kind for kind, _ in found] == ["python", "python", "sh", "python"]
    return [code.replace("/tmp/", f"{tmp_path}/") for _, code in found]


def printed_comments(code):
    """What the block's print(...) lines say they print, in their comments."""
    return [line.split("#", 1)[1].strip() for line in code.splitlines()
            if line.startswith("print(") and "#" in line]


def test_collected_and_run(tmp_path, blocks):
    case_file, run_code = blocks[0], blocks[1]
    work = tmp_path / "work"
    (work / "suite" / "cases" / "board" / "power").mkdir(parents=True)
    (work / "suite" / "cases" / "board" / "power" / "test_rail.py").write_text(case_file)

    own_temp = tmp_path / "temp"
    own_temp.mkdir()

    done = run_python(run_code, cwd=work, env={"TMPDIR": str(own_temp)})

    assert done.returncode == 0, done.stdout + done.stderr
    for line in printed_comments(run_code):
        assert line in done.stdout.splitlines()
    [results] = own_temp.glob("quick-*")
    assert results.stat().st_mode & 0o777 == 0o700
    for report in ("job-1-xml-report.xml", "job-1-allure-report", "job-1-testcase-info.json"):
        assert (results / report).exists()


def test_published_and_installed_from_the_git_tree_it_makes(tmp_path, blocks):
    tree_commands, release_code = blocks[2], blocks[3]
    subprocess.run(["sh", "-e", "-c", tree_commands], check=True, cwd=tmp_path)

    done = run_python(release_code, cwd=tmp_path)

    assert done.returncode == 0, done.stdout + done.stderr
    lines = done.stdout.splitlines()
    # package's five lines, as the comment says, then the download's.
    assert lines[4].startswith("Upload to: ") and not lines[5].startswith("Upload"), lines
    assert "Git remote URL: https://forge.example/lab/tool.git" in lines
    installed = tmp_path / "copy" / "tool"
    assert (installed / "hello.py").read_text() == 'print("hello")\n'
    assert (installed / "version.txt").is_file()
