"""Copies of the release module side by side: a re-import and an import in
a sub-interpreter each make a module object with interned names of its own,
and every copy keeps working while the others are used and after one of
them is gone. Each test runs in a fresh interpreter."""

import textwrap

import pytest
from fresh_interpreter import run_json
from module_copies import own_gil_runner, subinterpreter_runner

# Reading a working tree's remote URL goes through the interned "url =".
COPIES = textwrap.dedent(
    """
    import atexit
    import gc
    import json
    import os
    import shutil
    import tempfile
    import weakref

    from module_copies import in_subinterpreter, reimport, texts_held

    MODULE = "morvath.service.relquin"
    NAMES = {"url =", "X-Total-Count", "Folder:"}
    ROOT = tempfile.mkdtemp()
    atexit.register(shutil.rmtree, ROOT, True)


    def working_tree(tag):
        folder = os.path.join(ROOT, tag)
        os.makedirs(os.path.join(folder, ".git"))
        with open(os.path.join(folder, ".git", "config"), "w") as config:
            config.write(f'[remote "origin"]\\n\\turl = https://forge.example/{tag}.git\\n')
        return folder


    def use(module, tag):
        folder = working_tree(tag)
        return [module.is_git_repo(folder), module.get_git_remote_url(folder),
                NAMES <= texts_held(module)]
    """
)


def run_copies(code):
    return run_json(COPIES + textwrap.dedent(code))


def url(tag):
    return f"https://forge.example/{tag}.git"


def test_reimported_copies_work_side_by_side():
    seen = run_copies(
        """
        first, second = reimport(MODULE)
        seen = {"distinct": first is not second and first.package is not second.package,
                "first": use(first, "one"), "second": use(second, "two"),
                "first again": use(first, "three")}
        print(json.dumps(seen))
        """
    )
    assert seen == {
        "distinct": True,
        "first": [True, url("one"), True],
        "second": [True, url("two"), True],
        "first again": [True, url("three"), True],
    }


def test_dropped_copy_is_freed_and_the_other_works_on():
    seen = run_copies(
        """
        dropped, kept = reimport(MODULE)
        used = use(dropped, "dropped")
        gone = weakref.ref(dropped)
        del dropped
        gc.collect()
        print(json.dumps({"used": used, "freed": gone() is None, "kept": use(kept, "kept")}))
        """
    )
    assert seen == {
        "used": [True, url("dropped"), True],
        "freed": True,
        "kept": [True, url("kept"), True],
    }


@pytest.mark.parametrize("runner", [subinterpreter_runner, own_gil_runner],
                         ids=["shared-gil", "own-gil"])
def test_copy_in_a_subinterpreter_beside_the_main_one(tmp_path, runner):
    run, reason = runner()
    if run is None:
        pytest.skip(reason)
    seen = run_copies(
        f"""
        from module_copies import {runner.__name__}
        from morvath.service import relquin

        before = use(relquin, "main")
        run, _ = {runner.__name__}()
        inner = in_subinterpreter(run, COPY_SOURCE + '''
        from module_copies import requests_or_stand_in
        requests_or_stand_in()
        from morvath.service import relquin
        result = use(relquin, "sub")
        ''', {str(tmp_path / "sub.json")!r})
        print(json.dumps({{"before": before, "inner": inner, "after": use(relquin, "after")}}))
        """.replace("COPY_SOURCE", repr(COPIES))
    )
    assert seen == {
        "before": [True, url("main"), True],
        "inner": [True, url("sub"), True],
        "after": [True, url("after"), True],
    }
