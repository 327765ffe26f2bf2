"""The host's own error messages, where they differ between interpreter
versions, for tests that expect the modules to raise the same."""

import re


def unpack_error(value, count):
    """The pattern of the ValueError that `a, b, ... = value` raises with
    `count` targets (3.14 on name the length of a list, tuple or dict)."""
    names = ", ".join(f"_{index}" for index in range(count))
    try:
        exec(f"{names} = value", {"value": value})
    except ValueError as error:
        return f"^{re.escape(str(error))}$"
    raise AssertionError(f"{value!r} unpacks into {count} targets")
