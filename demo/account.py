"""The demo's account of what happened, written to standard output, and its
list of expectations, which decides the exit status."""

import contextlib
import json
from pathlib import Path

WIDTH = 110


def shortened(text, width=WIDTH):
    text = str(text)
    return text if len(text) <= width else text[: width - 5] + " ..."


def tree(folder):
    """{relative path: text} of every file below the folder, in sorted order."""
    found = {}
    for path in sorted(Path(folder).rglob("*")):
        if path.is_file() and "__pycache__" not in path.parts:
            found[str(path.relative_to(folder))] = path.read_text(errors="replace")
    return found


# Stands for the work folder in what is shown when the folder is removed at
# the end: a path into a folder that no longer exists would only mislead.
WORK = "<work folder>"


class Account:
    def __init__(self, work, keep):
        self.missed = []
        self.work = str(work)
        self.keep = keep

    def say(self, text="", indent=0):
        if not self.keep:
            text = text.replace(self.work, WORK)
        print(" " * indent + text, flush=True)

    def title(self):
        self.say("morvath demo job: collect, run, publish and install a script folder")
        if self.keep:
            self.say(f"work folder {self.work} (kept)")
        else:
            self.say(f"work folder {WORK}, removed at the end (--keep keeps it)")

    def step(self, number, call):
        self.say()
        self.say(f"{number}. {call}")

    def note(self, text):
        self.say(text, 3)

    @contextlib.contextmanager
    def pytest_output(self, path):
        """pytest's own terminal output goes to a file, not between the lines."""
        with open(path, "a") as kept, contextlib.redirect_stdout(kept):
            yield
        self.note(f"(pytest's own output: {path})")

    def cases(self, cases):
        self.note(f"returned {len(cases)} labelled cases:")
        for case in cases:
            place = f"{case['duttype']}/{case['area']}"
            self.say(f"{case['case_id']:8} {place:13} {case['test_case']}", 5)

    def event_log(self, lines):
        self.note("event log (vars.EVENT_LOGGER), in order, long lines shortened:")
        for level, text in lines:
            self.say(f"{level:5} | {shortened(text)}", 5)

    def verdicts(self, lines):
        heads = ("PASS: ", "FAIL: ", "ERROR: ", "SKIP: ", "TOTAL: ")
        self.note("verdicts from the JUnit report:")
        for _, text in lines:
            if str(text).startswith(heads):
                self.say(text, 5)

    def raised(self, error):
        if error is None:
            self.note("run_pytest_case returned None")
        else:
            self.note(f"run_pytest_case raised {type(error).__name__}: {error}")
            self.note("  (intended: the 12V ripple measurement fails one of its samples)")

    def results(self, test_path):
        self.note(f"written beside the test path {test_path}:")
        for path in sorted(test_path.parent.glob(f"{test_path.name}-*")):
            if path.is_dir():
                what = f"a folder of {len(list(path.iterdir()))} files"
            else:
                what = f"{path.stat().st_size} bytes"
            self.say(f"{path.name} ({what})", 5)

    def case_file(self, path):
        self.note(f"case file {path}:")
        if not path.is_file():
            self.expect(False, "the case file written")
            return
        records = json.loads(path.read_text())
        for record in records:
            self.say(f"{record['result']:7} {record.get('cost_time', '-'):>5} min  "
                     f"start {record.get('start_time', '-')}  {record['test_case']}", 5)
        if records:
            first = {key: records[0].get(key) for key in ("test_case", "case_id", "title", "result")}
            self.say(f"first record, in part: {json.dumps(first, ensure_ascii=False)}", 5)

    def uploads(self, test_data):
        self.note("uploads (util.add_test_data):")
        for data in test_data:
            self.say(", ".join(f"{key}={value}" for key, value in data.items()), 5)

    def printed(self, text):
        for line in text.splitlines():
            self.say(line, 5)

    def release(self, release):
        assets = ", ".join(f"{a['name']} ({a['size']} bytes)" for a in release["assets"])
        self.note(f"published release: tag {release['tag_name']}, title {release['name']!r}")
        self.note(f"  asset {assets}")

    def folder(self, folder, files):
        self.note(f"the replaced folder {folder}:")
        for name in files:
            self.say(name, 5)
        self.note("its version.txt:")
        self.printed(files.get("version.txt", "(missing)"))

    def expect(self, holds, what):
        if not holds:
            self.missed.append(what)
            self.say(f"!! not as designed: {what}")

    def outcome(self):
        self.say()
        if self.missed:
            self.say("The demo did NOT run as designed; missed:")
            for what in self.missed:
                self.say(f"- {what}", 2)
            return 1
        self.say('The demo ran as designed; the "pytest case FAIL" above is its intended outcome.')
        return 0
