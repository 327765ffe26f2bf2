"""A hook of the plugin that raises is reported like a hook written in
Python: pytest trims the traceback to the plugin's own frame and source line."""

import shutil
import xml.etree.ElementTree as ElementTree

import pytest
from fresh_interpreter import SAMPLES
from sample_job import SEQUENCING, job_run, record


@pytest.fixture
def scripts(tmp_path):
    root = tmp_path / "scripts"
    shutil.copytree(SAMPLES / "job", root)
    (tmp_path / "out").mkdir()
    return root


def setup_error_text(report):
    """The text of the one <error> element of the JUnit report."""
    errors = ElementTree.parse(report).getroot().findall(".//error")
    assert len(errors) == 1
    return errors[0].text


def test_setup_failure_shows_one_frame_of_the_plugin(scripts, tmp_path):
    case = record(SEQUENCING, "TC-4", "Sequencing", "Sequencing")
    job, _ = job_run(scripts, "run_pytest_case", str(scripts), [case], [],
                     stored=[dict(case)], test_path=str(tmp_path / "out" / "job"))
    assert job["error"] == ["Exception", "pytest case FAIL: 0, ERROR: 1"]
    lines = setup_error_text(tmp_path / "out" / "job-xml-report.xml").splitlines()
    first_error = next(index for index, line in enumerate(lines) if line.startswith("E "))
    assert first_error <= 4, "\n".join(lines)
    assert "    return _worker(self, item)" in lines[:first_error]
    assert lines[first_error] == "E   KeyError: 'case_id'"
    assert not any("pluggy" in line or "_pytest" in line for line in lines)
