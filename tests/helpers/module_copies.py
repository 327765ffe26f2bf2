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


def own_gil_runner():
    """A function running source text in a new sub-interpreter with a GIL
    of its own (an isolated one: only modules that declare they support
    that may load), or None with the reason when the interpreter offers
    none. Like _testcapi.run_in_subinterp the function answers 0; it raises
    AssertionError with the sub-interpreter's error."""
    if sys.version_info < (3, 12):
        return None, "sub-interpreters have their own GIL from 3.12 on"
    try:
        import _interpreters as interpreters
    except ImportError:
        try:
            import _xxsubinterpreters as interpreters
        except ImportError:
            return None, "the interpreter offers no sub-interpreters with their own GIL"
    if hasattr(interpreters, "new_config"):
        def create():
            return interpreters.create(interpreters.new_config("isolated"))
    else:
        def create():
            return interpreters.create(isolated=True)

    def run(code):
        interpreter = create()
        try:
            if hasattr(interpreters, "get_config"):
                assert interpreters.get_config(interpreter).gil == "own"
            # Newer interpreters return the error, older ones raise it.
            try:
                failed = interpreters.run_string(interpreter, code)
            except interpreters.RunFailedError as error:
                failed = str(error)
            if failed is not None:
                raise AssertionError(getattr(failed, "formatted", failed))
            return 0
        finally:
            interpreters.destroy(interpreter)

    return run, None


def requests_or_stand_in():
    """Imports requests, or puts an empty module in its place where one of
    its dependencies loads into one interpreter per process only (compiled
    builds of charset_normalizer refuse a second one, and an isolated
    sub-interpreter refuses them). For code that never reaches requests,
    such as the release module's git functions."""
    try:
        import requests  # noqa: F401 - imported for the module that binds it
    except ImportError as error:
        refusals = ("one interpreter per process", "does not support loading in subinterpreters")
        if not any(refusal in str(error) for refusal in refusals):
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
