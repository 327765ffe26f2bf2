"""On a free-threaded interpreter the release module loads and runs without
turning the GIL on, and the plugin module, which declares that it needs the
GIL, turns it on when it loads; the release functions run from several
threads at once (on any interpreter). Each case runs in a fresh
interpreter."""

import sysconfig

import pytest
from fresh_interpreter import run_json

free_threaded = pytest.mark.skipif(not sysconfig.get_config_var("Py_GIL_DISABLED"),
                                   reason="not a free-threaded interpreter")

# Whether importing the module turned the GIL on, and whether the
# interpreter said it did so for that module. The module's dependencies
# are imported first: what they do is theirs.
LOADED = """
import json
import sys
import warnings

for dependency in DEPENDENCIES:
    __import__(dependency)
gil_before = sys._is_gil_enabled()
with warnings.catch_warnings(record=True) as caught:
    warnings.simplefilter("always")
    module = __import__(MODULE, fromlist=["_"])
said = [str(warning.message) for warning in caught if MODULE in str(warning.message)]
"""


@free_threaded
@pytest.mark.parametrize("module, dependencies, gil_on", [
    ("morvath.service.relquin", ["requests", "tarfile", "morvath.job"], False),
    ("morvath.service.caddor", ["pytest", "xmltodict", "morvath.job"], True),
], ids=["relquin", "caddor"])
def test_the_gil_is_turned_on_only_by_the_module_that_needs_it(module, dependencies, gil_on):
    seen = run_json(
        f"MODULE, DEPENDENCIES = {module!r}, {dependencies!r}\n" + LOADED
        + "print(json.dumps({'before': gil_before, 'after': sys._is_gil_enabled(), 'said': said}))"
    )
    if seen["before"]:
        pytest.skip("a dependency turned the GIL on already")
    assert (seen["after"], bool(seen["said"])) == (gil_on, gil_on), seen


def test_release_functions_on_many_threads_at_once(tmp_path):
    # Each thread reads the remote of its own working tree, over and over,
    # while the others do the same and one rebinds the module-level name os,
    # which the function looks up at use.
    seen = run_json(
        f"""
        import json
        import os
        import threading
        import types

        from morvath.service import relquin

        trees = []
        for number in range(8):
            folder = os.path.join({str(tmp_path)!r}, f"tree{{number}}")
            os.makedirs(os.path.join(folder, ".git"))
            with open(os.path.join(folder, ".git", "config"), "w") as config:
                config.write(f'[remote "origin"]\\n\\turl = https://forge.example/{{number}}.git\\n')
            trees.append(folder)
        start = threading.Barrier(len(trees) + 1)
        answers = [set() for _ in trees]

        def read(number):
            start.wait()
            for _ in range(300):
                answers[number].add(relquin.get_git_remote_url(trees[number]))

        def rebind():
            # Each binding a new object held by the namespace alone, so that
            # a lookup without a reference of its own would read a freed one.
            start.wait()
            for _ in range(3000):
                relquin.os = types.SimpleNamespace(**vars(os))

        threads = [threading.Thread(target=read, args=(number,)) for number in range(len(trees))]
        threads.append(threading.Thread(target=rebind))
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join(timeout=120)
        print(json.dumps({{"alive": sum(t.is_alive() for t in threads),
                          "answers": [sorted(found) for found in answers]}}))
        """
    )
    assert seen["alive"] == 0
    assert seen["answers"] == [[f"https://forge.example/{number}.git"] for number in range(8)]
