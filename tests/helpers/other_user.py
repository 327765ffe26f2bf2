"""Another local user for the tests: uid and gid 65534 ("nobody").

CI runs as root, which no file mode stops, so a test that needs a user whom
modes do stop, or an attacker who is not the caller, runs that part as uid
65534:

- as_nobody(script): a shell script run through `setpriv` as that user (the
  attacker's moves: planting files, waiting for the victim's);
- call_as_nobody(function, *args): the call under test, in a forked child
  (run_forked) that has dropped to that user. The interpreter lives below /root (mode
  0700), which that user cannot reach, so a fresh interpreter cannot be
  started for it; the fork keeps the modules already loaded.

Folders that user must reach are made with shared_folder(), since pytest's
tmp_path lies below a folder only root may enter.
"""
import io
import os
import pickle
import shutil
import signal
import subprocess
import tempfile
import traceback
from contextlib import contextmanager, redirect_stdout

NOBODY = 65534


def as_nobody(script, *, check=True, **kwargs):
    """Runs a shell script as uid and gid 65534; returns the finished process."""
    return subprocess.run(
        ["setpriv", f"--reuid={NOBODY}", f"--regid={NOBODY}", "--clear-groups",
         "sh", "-c", script],
        capture_output=True, text=True, check=check, timeout=60, cwd="/", **kwargs)


def run_forked(body):
    """Runs body() in a forked child; returns (what it returned, which must
    pickle, or None when the child ended without a word, killed by a limit
    say; the child's wait status). A failure outside body's own handling
    comes back as {"error": ("ChildFailure", traceback)}."""
    read_end, write_end = os.pipe()
    child = os.fork()
    if child == 0:  # pragma: no cover - runs in the child
        try:
            # The parent's time-out handler is not the child's: an alarm
            # the child sets itself ends it, as a limit does.
            signal.signal(signal.SIGALRM, signal.SIG_DFL)
            os.close(read_end)
            data = pickle.dumps(body())
        except BaseException:  # noqa: BLE001 - reported to the parent
            data = pickle.dumps({"error": ("ChildFailure", traceback.format_exc())})
        with os.fdopen(write_end, "wb") as pipe:
            pipe.write(data)
        os._exit(0)
    os.close(write_end)
    try:
        with os.fdopen(read_end, "rb") as pipe:
            data = pipe.read()
    except BaseException:
        # The wait cut short (the test's time-out): the child goes too,
        # instead of running on without its test.
        os.kill(child, signal.SIGKILL)
        os.waitpid(child, 0)
        raise
    _, status = os.waitpid(child, 0)
    return (pickle.loads(data) if data else None), status


def call_as_nobody(function, *args, **kwargs):
    """Runs function(*args, **kwargs) as uid 65534 in a forked child.

    Returns a dict: "printed" (what the call wrote to sys.stdout) and one of
    "value" (its result, which must pickle), "exit" (the status of a
    SystemExit) or "error" (the type name and text of the exception raised,
    with "traceback").
    """
    def as_nobody_in_child():
        os.setgroups([])
        os.setgid(NOBODY)
        os.setuid(NOBODY)
        outcome = {}
        printed = io.StringIO()
        try:
            with redirect_stdout(printed):
                outcome["value"] = function(*args, **kwargs)
        except SystemExit as stop:
            outcome["exit"] = stop.code
        except BaseException as error:  # noqa: BLE001 - reported to the parent
            outcome["error"] = (type(error).__name__, str(error))
            outcome["traceback"] = traceback.format_exc()
        outcome["printed"] = printed.getvalue()
        return outcome

    return run_forked(as_nobody_in_child)[0]


@contextmanager
def shared_folder(mode=0o755):
    """A fresh folder below /tmp that uid 65534 may enter and read (0755),
    or write in too with mode=0o777."""
    path = tempfile.mkdtemp(prefix="morvath-shared-", dir="/tmp")
    os.chmod(path, mode)
    try:
        yield path
    finally:
        shutil.rmtree(path, ignore_errors=True)
