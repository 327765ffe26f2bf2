"""Reads the sanitizer logs of a run; exits 1 on any finding that is ours.

A finding is ours when it is a memory error or undefined behaviour (any of
them), or a leak with a frame of our own extension modules in its stack. A
sanitizer that failed itself (a fatal error of the leak check, say, which
aborts the process with nothing on its standard error) is shown too: the
log is the only place that tells why the process died.
"""

import re
import sys
from pathlib import Path

OURS = re.compile(r"(caddor|relquin)\.cpython-[^ ]*\.so|/service/(common|caddor|relquin)/")
LEAK_HEADER = re.compile(r"^(Direct|Indirect) leak of \d+ byte", re.M)
SANITIZER_FAILED = re.compile(r"^==\d+==.*(?:has encountered a fatal error|CHECK failed|Tracer caught signal)"
                              r"[^\n]*", re.M)


def leak_stacks(text):
    starts = [m.start() for m in LEAK_HEADER.finditer(text)]
    for begin, end in zip(starts, starts[1:] + [len(text)]):
        yield text[begin:end].split("\n\n")[0]


def findings(log):
    text = log.read_text(errors="replace")
    if "ERROR: LeakSanitizer" in text:
        for stack in leak_stacks(text):
            if OURS.search(stack):
                yield "leak through our code", stack
    errors = re.findall(r"ERROR: AddressSanitizer: [^\n]*", text) + re.findall(r"runtime error: [^\n]*", text)
    errors += SANITIZER_FAILED.findall(text)
    for error in errors:
        yield error, text


def main(folder):
    logs = sorted(Path(folder).glob("*"))
    bad = [(log, what, detail) for log in logs for what, detail in findings(log)]
    for log, what, detail in bad:
        print(f"--- {log.name}: {what}\n{detail}\n", file=sys.stderr)
    ours = {log for log, _, _ in bad}
    ignored = sum(1 for log in logs if log not in ours and "LeakSanitizer" in log.read_text(errors="replace"))
    print(f"sanitizer: {len(logs)} log(s), {len(bad)} finding(s) of ours"
          f" ({ignored} log(s) with interpreter-only leaks ignored)")
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
