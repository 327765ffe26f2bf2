"""Runs one module function of morvath.service.caddor in this interpreter on
a job set up as given, then prints what the job context holds as the last
line of standard output, one JSON document."""

import json

from morvath import job
from morvath.service import caddor, container


def run(function, *args, container_name="job-ctn", test_path="", stored=None, **kwargs):
    job.vars.CONTAINER_NAME = container_name
    job.vars.TEST_PATH = test_path
    data = container.Container(container_name).data
    if stored is not None:
        data["test_case_info"] = stored
    try:
        result, error = getattr(caddor, function)(*args, **kwargs), None
    except Exception as exc:  # the outcome is what the test looks at
        result, error = None, [type(exc).__name__, str(exc)]
    print()  # pytest's own output may end without a line end
    print(
        json.dumps(
            {
                "result": result,
                "error": error,
                "log": job.vars.EVENT_LOGGER.lines,
                "data": data,
                "updated_keys": [key for _, mapping in container.updates for key in mapping],
                "py_data": job.vars.PY_DATA,
                "step_name": job.vars.STEP_NAME,
                "measure_data": job.vars.MEASURE_DATA,
                "test_data": job.util.test_data,
            },
            default=repr,
        )
    )
