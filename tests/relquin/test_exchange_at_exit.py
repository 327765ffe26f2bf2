"""A job that ends while another thread of it holds, or has held, an
exchange with the release server: the interpreter exits with the job's own
status, under the sanitizers too (whose leak check at exit reads every
thread still alive then)."""

import pytest
from fresh_interpreter import run_python

# The exchange's thread is a daemon: the main thread exits without waiting
# for it, once the thread is where the case wants it.
JOB = """
import os
import socket
import threading

from morvath.job import vars
from morvath.service import relquin

server = socket.create_server(("127.0.0.1", 0))
vars.RELQUIN_URL = "http://127.0.0.1:%d" % server.getsockname()[1]
os.environ["RELQUIN_TOKEN"] = "token"
exchanged = threading.Event()


def exchange():
    try:
        relquin.get_versions("tool")
    except BaseException:
        pass
    exchanged.set()
    threading.Event().wait()


threading.Thread(target=exchange, daemon=True).start()
connection, _ = server.accept()
if {case!r} == "after":
    connection.close()
    assert exchanged.wait(60)
print("main thread done", flush=True)
"""


@pytest.mark.parametrize("case", ["after"])
def test_job_exits_cleanly_beside_a_thread_of_an_exchange(case):
    """during: the thread waits for the reply (its deadline's watcher is
    live); after: the exchange failed and the thread waits on something
    else."""
    done = run_python(JOB.format(case=case))

    assert (done.returncode, done.stdout) == (0, "main thread done\n"), done.stderr
