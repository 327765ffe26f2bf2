"""Copies of the plugin module side by side: a re-import and an import in a
sub-interpreter each make a module object with a state of its own (the
interned names) and a plugin class of its own, whose instances keep their
run's stored-list index; every copy keeps working while the others are
used and after one of them is gone. Each test runs in a fresh
interpreter."""

import textwrap

import pytest
from fresh_interpreter import run_json
from module_copies import subinterpreter_runner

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
        inner = in_subinterpreter(run, COPY_SOURCE + '''
        from morvath.service import caddor
        sub = Copy(caddor, "sub")
        sub.set_up(0, 2)
        result = {{"held": sub.lists_held(sub), "names": sub.holds_its_names()}}
        sub.finish()
        result["ended"] = sub.lists_held(sub)
        result["results"] = sub.results()
        ''', {str(tmp_path / "sub.json")!r})
        main.set_up(2)
        seen = {{"inner": inner, "main held": main.lists_held(main), "names": main.holds_its_names()}}
        main.finish()
        seen["main"] = main.results()
        print(json.dumps(seen))
        """.replace("COPY_SOURCE", repr(COPIES))
    )
    assert seen == {
        "inner": {"held": ["sub"], "names": True, "ended": [],
                  "results": ["RUNNING", "PENDING", "RUNNING"]},
        "main held": ["main"],
        "names": True,
        "main": ["PENDING", "RUNNING", "RUNNING"],
    }
