"""The sample job (tests/samples/job): its case node ids, their stored
records, and a call of a caddor function on it in a fresh interpreter."""

import json

from fresh_interpreter import run_python

FILE = "suite/dut1/power/test_psu.py"
CLASS = "suite.dut1.power.test_psu"
RIPPLE_5V, RIPPLE_12V = f"{FILE}::test_ripple[5V]", f"{FILE}::test_ripple[12V]"
LOAD, STANDBY, SEQUENCING = f"{FILE}::test_load", f"{FILE}::test_standby", f"{FILE}::test_sequencing"
MEASURE_FAILED = "There are MEASURE failed, change status to FAIL, check log for details"


def job_run(root, function, *args, **kwargs):
    """Calls the function in a fresh interpreter with `root` as its working
    directory; returns what the job context held after it, and the output."""
    done = run_python(f"from job_run import run\nrun({function!r}, *{args!r}, **{kwargs!r})", cwd=root)
    assert done.returncode == 0, done.stderr
    return json.loads(done.stdout.splitlines()[-1]), done.stdout


def record(nodeid, case_id, title, story):
    name = nodeid.replace("py::", "").replace("/", ".")
    return {
        "test_case": nodeid, "title": title, "case_id": case_id, "story": story, "feature": "PSU",
        "epic": "Power", "case_name": name, "duttype": "dut1", "area": "power", "result": "PENDING",
    }
