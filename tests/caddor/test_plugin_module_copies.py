"""Copies of the plugin module side by side: a re-import and an import in a
sub-interpreter each make a module object with a state of its own (the
interned names) and a plugin class of its own, whose instances keep their
run's stored-list index; every copy keeps working while the others are
used and after one of them is gone. Each test runs in a fresh
interpreter."""

import shutil
import sys
import textwrap

import pytest
from fresh_interpreter import SAMPLES, run_json
from module_copies import own_gil_runner, subinterpreter_runner
from sample_job import RIPPLE_5V, record

# A plugin of one module copy over a stored case list of its own: each
# setup marks a stored record RUNNING, the second one on a list indexes the
# list on the plugin; the session ends and its plugin goes, index and all.
COPIES = textwrap.dedent(
    """
    import gc
    import json
    import sys
    import weakref

    from items import labelled
    from module_copies import holds, in_subinterpreter, reimport, texts_held
    from morvath import job
    from morvath.service import container

    MODULE = "morvath.service.caddor"
    NAMES = {"test_case", "PENDING", "@classname", "add_test_data"}


    class Copy:
        def __init__(self, module, tag):
            self.module, self.tag = module, tag
            self.nodes = [f"cases/{tag}/power/test_psu.py::test_{n}" for n in range(3)]
            self.stored = [{"test_case": node, "result": "PENDING"} for node in self.nodes]
            container.Container(tag).data["test_case_info"] = self.stored
            job.vars.CONTAINER_NAME = tag
            self.plugin = module.AutoTestPlugin()

        def set_up(self, *numbers):
            for number in numbers:
                self.plugin.pytest_runtest_setup(labelled(self.nodes[number]))

        def finish(self):
            self.plugin.pytest_sessionfinish(None, 0)
            self.plugin = None

        def results(self):
            return [record["result"] for record in self.stored]

        def plugin_holds(self, value):
            # One of the plugin attributes is the value or refers to it.
            if self.plugin is None:
                return False
            return any(held is value or any(referent is value for referent in gc.get_referents(held))
                       for held in vars(self.plugin).values())

        def lists_held(self, *copies):
            return [copy.tag for copy in copies
                    if holds(self.module, copy.stored) or self.plugin_holds(copy.stored)]

        def holds_its_names(self):
            return NAMES <= texts_held(self.module)
    """
)


def run_copies(code):
    return run_json(COPIES + textwrap.dedent(code))


def test_reimported_copies_keep_separate_states():
    seen = run_copies(
        """
        first_module, second_module = reimport(MODULE)
        first, second = Copy(first_module, "one"), Copy(second_module, "two")
        seen = {"distinct": [first_module is not second_module,
                             type(first.plugin) is not type(second.plugin)],
                "names": [first.holds_its_names(), second.holds_its_names()]}
        for number in (1, 2):
            first.set_up(number)
            second.set_up(number)
        seen["indexed"] = [first.lists_held(first, second), second.lists_held(first, second)]
        first.finish()
        seen["first ended"] = [first.lists_held(first, second), second.lists_held(first, second)]
        second.finish()
        seen["both ended"] = [first.lists_held(first, second), second.lists_held(first, second)]
        seen["results"] = [first.results(), second.results()]
        print(json.dumps(seen))
        """
    )
    assert seen == {
        "distinct": [True, True],
        "names": [True, True],
        "indexed": [["one"], ["two"]],
        "first ended": [[], ["two"]],
        "both ended": [[], []],
        "results": [["PENDING", "RUNNING", "RUNNING"]] * 2,
    }


@pytest.mark.parametrize("ended", [False, True], ids=["index-held", "session-ended"])
def test_dropped_copy_is_freed_with_its_index_and_the_other_works_on(ended):
    seen = run_copies(
        f"""
        dropped_module, kept_module = reimport(MODULE)
        dropped, kept = Copy(dropped_module, "dropped"), Copy(kept_module, "kept")
        dropped.set_up(1, 2)
        kept.set_up(1)
        if {ended}:
            dropped.finish()
        # Held by the container, here and, while its run goes on, by the
        # plugin's index.
        stored = dropped.stored
        del dropped.stored
        held = sys.getrefcount(stored)
        gone = weakref.ref(dropped_module)
        del dropped_module, dropped
        gc.collect()
        kept.set_up(2)
        kept.finish()
        print(json.dumps({{"freed": gone() is None, "released": held - sys.getrefcount(stored),
                          "results": [[record["result"] for record in stored], kept.results()]}}))
        """
    )
    assert seen == {
        "freed": True,
        "released": 0 if ended else 1,
        "results": [["PENDING", "RUNNING", "RUNNING"]] * 2,
    }


# The sub-interpreter's side of the tests below: a copy of its own sets up
# two cases and ends, and what it held and stored is its result.
SUB_COPY = textwrap.dedent(
    """
    from morvath.service import caddor
    sub = Copy(caddor, "sub")
    sub.set_up(0, 2)
    result = {"held": sub.lists_held(sub), "names": sub.holds_its_names()}
    sub.finish()
    result["ended"] = sub.lists_held(sub)
    result["results"] = sub.results()
    """
)
SUB_COPY_SEEN = {"held": ["sub"], "names": True, "ended": [], "results": ["RUNNING", "PENDING", "RUNNING"]}


def test_copy_in_a_subinterpreter_beside_the_main_one(tmp_path):
    run, reason = subinterpreter_runner()
    if run is None:
        pytest.skip(reason)
    seen = run_copies(
        f"""
        from module_copies import subinterpreter_runner
        from morvath.service import caddor

        main = Copy(caddor, "main")
        main.set_up(1)
        run, _ = subinterpreter_runner()
        inner = in_subinterpreter(run, SUB_COPY_SOURCE, {str(tmp_path / "sub.json")!r})
        main.set_up(2)
        seen = {{"inner": inner, "main held": main.lists_held(main), "names": main.holds_its_names()}}
        main.finish()
        seen["main"] = main.results()
        print(json.dumps(seen))
        """.replace("SUB_COPY_SOURCE", repr(COPIES + SUB_COPY))
    )
    assert seen == {
        "inner": SUB_COPY_SEEN,
        "main held": ["main"],
        "names": True,
        "main": ["PENDING", "RUNNING", "RUNNING"],
    }


@pytest.fixture
def own_gil():
    """Skips where no sub-interpreter with its own GIL can load the plugin
    module's imports."""
    run, reason = own_gil_runner()
    if run is None:
        pytest.skip(reason)
    if sys.version_info < (3, 13):
        pytest.skip("pyexpat (xmltodict's parser) refuses such a sub-interpreter before 3.13")


def test_hooks_in_a_subinterpreter_with_its_own_gil(tmp_path, own_gil):
    seen = run_copies(
        f"""
        from module_copies import own_gil_runner
        run, _ = own_gil_runner()
        inner = in_subinterpreter(run, SUB_COPY_SOURCE, {str(tmp_path / "sub.json")!r})
        print(json.dumps(inner))
        """.replace("SUB_COPY_SOURCE", repr(COPIES + SUB_COPY))
    )
    assert seen == SUB_COPY_SEEN


def test_run_pytest_case_in_a_subinterpreter_with_its_own_gil(tmp_path, own_gil):
    scripts = tmp_path / "scripts"
    shutil.copytree(SAMPLES / "job", scripts)
    (tmp_path / "out").mkdir()
    case = record(RIPPLE_5V, "TC-1", "Ripple", "Ripple")
    seen = run_json(
        f"""
        import json
        import os
        from module_copies import in_subinterpreter, own_gil_runner

        os.chdir({str(scripts)!r})
        run, _ = own_gil_runner()
        print(json.dumps(in_subinterpreter(run, '''
        from morvath import job
        from morvath.service import caddor
        job.vars.CONTAINER_NAME = "test-AGENT-01"
        job.vars.TEST_PATH = {str(tmp_path / "out" / "job")!r}
        # Two plugins load modules that refuse such an interpreter.
        caddor.run_pytest_case({str(scripts)!r}, [{case!r}],
                               ["-p", "no:faulthandler", "-p", "no:hypothesispytest"])
        result = {{"log": job.vars.EVENT_LOGGER.lines[-2:], "test_data": job.util.test_data}}
        ''', {str(tmp_path / "sub.json")!r})))
        """
    )
    assert seen == {
        "log": [["info", "PASS: suite.dut1.power.test_psu.test_ripple[5V]"],
                ["info", "TOTAL: 1, PASS: 1, FAIL: 0, ERROR: 0, SKIP: 0"]],
        "test_data": [{"sernum": "TC-1", "duttype": "dut1", "area": "power", "result": "PASS"}],
    }
