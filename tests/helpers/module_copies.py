"""Copies of an extension module in one process: a second import beside
the first one, and an import in a sub-interpreter."""

import gc
import importlib
import json
import sys
import textwrap
import types


def reimport(name):
    """The module imported, then taken (alone) out of sys.modules and
    imported again: two module objects of one shared library."""
    first = importlib.import_module(name)
    del sys.modules[name]
    return first, importlib.import_module(name)


def holds(module, value):
    """The module object itself refers to `value` (its state does, as the
    garbage collector sees it), not only through its namespace."""
    return any(referent is value for referent in gc.get_referents(module))


def texts_held(module):
    """The strings the module object itself refers to: its interned names."""
    return {referent for referent in gc.get_referents(module) if type(referent) is str}


def subinterpreter_runner():
    """A function running source text in a new sub-interpreter of this
    process, or None with the reason when the interpreter offers none."""
    try:
        import _testcapi
    except ImportError:
        return None, "the interpreter has no _testcapi"
    if not hasattr(_testcapi, "run_in_subinterp"):
        return None, "_testcapi has no run_in_subinterp"
    return _testcapi.run_in_subinterp, None


def requests_or_stand_in():
    """Imports requests, or puts an empty module in its place where one of
    its dependencies loads into one interpreter per process only (compiled
    builds of charset_normalizer refuse a second one). For code that never
    reaches requests, such as the release module's git functions."""
    try:
        import requests  # noqa: F401 - imported for the module that binds it
    except ImportError as error:
        if "one interpreter per process" not in str(error):
            raise
        sys.modules["requests"] = types.ModuleType("requests")


def in_subinterpreter(run, code, result_path):
    """Runs `code`, which leaves a JSON-ready value in `result`, in a new
    sub-interpreter; returns that value."""
    wrapped = textwrap.dedent(code) + textwrap.dedent(
        f"""
        import json as _json
        with open({str(result_path)!r}, "w") as _out:
            _json.dump(result, _out)
        """
    )
    if run(wrapped) != 0:
        raise AssertionError("the code failed in the sub-interpreter (see its standard error)")
    with open(result_path) as done:
        return json.load(done)
