"""The plugin class, its constructor and the case record builder."""

import inspect

import pytest
from fresh_interpreter import SAMPLES, run_json, run_python
from items import Item, Marker

from morvath import job
from morvath.service import caddor, container

RECORD_ROOT = SAMPLES / "records"

METHODS = {
    "__init__": ("(self, api_container_name=None)", "初始化插件"),
    "get_item_info": (
        "(self, item)",
        "\n        解析测试用例item, 获取所有修饰器(特别是@allure和@pytest修饰器)的内容\n        ",
    ),
    "pytest_collection_modifyitems": (
        "(self, items)",
        "测试用例收集完成后调用, 这里可以筛选掉一些不符合要求的用例",
    ),
    "pytest_sessionstart": ("(self, session)", "测试会话开始前调用"),
    "pytest_runtest_setup": ("(self, item)", "用例执行前调用"),
    "pytest_runtest_call": ("(self, item)", "用例执行中调用"),
    "pytest_runtest_teardown": ("(self, item, nextitem)", "用例执行后调用"),
    "pytest_sessionfinish": ("(self, session, exitstatus)", "测试会话结束后, 清理资源"),
    "pytest_runtest_makereport": (
        "(self, item, call)",
        "\n        修改测试报, 将由于测量失败导致的ERROR改为FAIL\n        ",
    ),
}


@pytest.fixture(scope="module")
def records():
    """Records of every item of the sample folder, built in a fresh process."""
    return run_json(
        f"""
        import json
        from collect_items import collect
        from morvath.service import caddor

        items = collect({str(RECORD_ROOT)!r}, "--doctest-modules")
        plugin = caddor.AutoTestPlugin()
        print(json.dumps([[item.nodeid, list(plugin.get_item_info(item).items())] for item in items]))
        """
    )


def record_of(records, nodeid):
    found = [dict(pairs) for node, pairs in records if node == nodeid]
    assert found, f"{nodeid} not collected: {[node for node, _ in records]}"
    return found[0]


def keys_of(records, nodeid):
    return [key for node, pairs in records if node == nodeid for key, _ in pairs]


PSU = "cases/dut1/power/test_psu.py"


@pytest.mark.parametrize(
    "nodeid, expected",
    [
        pytest.param(
            f"{PSU}::test_ripple",
            {
                "test_case": f"{PSU}::test_ripple",
                "title": "Ripple at 5 V",
                "case_id": "TC-001",
                "story": "Ripple",
                "feature": "PSU",
                "epic": "Power",
                "case_name": "cases.dut1.power.test_psu.test_ripple",
                "duttype": "dut1",
                "area": "power",
                "result": "PENDING",
            },
            id="module-function-all-labels",
        ),
        pytest.param(
            f"{PSU}::TestPsu::test_ripple",
            {
                "test_case": f"{PSU}::TestPsu::test_ripple",
                "feature": "first",
                "epic": "Class epic",
                "case_name": "cases.dut1.power.test_psu.TestPsu.test_ripple",
                "duttype": "dut1",
                "area": "power",
                "result": "PENDING",
            },
            id="method-class-label-wins-first-value",
        ),
        pytest.param(
            f"{PSU}::test_level[1.5V]",
            {
                "test_case": f"{PSU}::test_level[1.5V]",
                "title": "",
                "case_name": "cases.dut1.power.test_psu.test_level[1.5V]",
                "duttype": "dut1",
                "area": "power",
                "result": "PENDING",
            },
            id="parametrised-dot-in-id",
        ),
        pytest.param(
            "test_root.py::test_ripple",
            {
                "test_case": "test_root.py::test_ripple",
                "case_id": "TC-ROOT",
                "case_name": "test_root.test_ripple",
                "duttype": "test_ripple",
            },
            id="file-at-root-no-area",
        ),
    ],
)
def test_record_of_real_item(records, nodeid, expected):
    assert record_of(records, nodeid) == expected


def test_record_keys_in_order_of_setting(records):
    assert keys_of(records, f"{PSU}::test_ripple") == [
        "test_case", "title", "case_id", "story", "feature", "epic",
        "case_name", "duttype", "area", "result",
    ]


def test_item_without_function_keeps_only_node_id(records):
    doctests = [pairs for node, pairs in records if node.endswith("double")]
    assert len(doctests) == 1
    assert [key for key, _ in doctests[0]] == ["test_case"]


@pytest.mark.parametrize(
    "markers, keys",
    [
        ([Marker("allure_label", "x")], ["test_case"]),
        ([Marker("allure_label", label_type="epic")], ["test_case"]),
        (
            [Marker("allure_label", "E", label_type="epic"), Marker("allure_label", label_type="story")],
            ["test_case", "epic"],
        ),
        ([Marker("skip"), Marker("allure_label", "S", label_type="story")], None),
    ],
    ids=["no-label-type", "no-value", "stops-at-bad-marker", "other-markers-ignored"],
)
def test_bad_marker_ends_record_quietly(markers, keys):
    record = caddor.AutoTestPlugin().get_item_info(Item(markers=markers))
    if keys is None:
        assert record["story"] == "S" and record["result"] == "PENDING"
    else:
        assert list(record) == keys


def test_later_marker_of_same_type_wins():
    markers = [Marker("allure_label", "near", label_type="epic"), Marker("allure_label", "far", label_type="epic")]
    assert caddor.AutoTestPlugin().get_item_info(Item(markers=markers))["epic"] == "far"


def test_short_case_name_stops_before_duttype():
    record = caddor.AutoTestPlugin().get_item_info(Item(nodeid="test_x"))
    assert record == {"test_case": "test_x", "case_name": "test_x"}


def test_item_without_node_id_raises():
    with pytest.raises(AttributeError):
        caddor.AutoTestPlugin().get_item_info(object())


def test_interrupt_passes_through_the_guard():
    class Interrupting:
        nodeid = "cases/d/a/test_x.py::test_y"

        @property
        def function(self):
            raise KeyboardInterrupt

    with pytest.raises(KeyboardInterrupt):
        caddor.AutoTestPlugin().get_item_info(Interrupting())


def test_record_is_new_each_call():
    plugin, item = caddor.AutoTestPlugin(), Item()
    assert plugin.get_item_info(item) is not plugin.get_item_info(item)


class TestClass:
    def test_plain_class(self):
        cls = caddor.AutoTestPlugin
        assert (cls.__module__, cls.__qualname__, cls.__bases__, cls.__doc__) == (
            "morvath.service.caddor", "AutoTestPlugin", (object,), None,
        )
        assert type(cls) is type

    @pytest.mark.parametrize("name", list(METHODS))
    def test_method_signature_and_doc(self, name):
        method = getattr(caddor.AutoTestPlugin, name)
        signature, doc = METHODS[name]
        assert str(inspect.signature(method)) == signature
        assert method.__doc__ == doc
        assert method.__qualname__ == f"AutoTestPlugin.{name}"
        assert method.__module__ == "morvath.service.caddor"

    def test_methods_in_class_body_order(self):
        methods = [name for name, value in vars(caddor.AutoTestPlugin).items() if callable(value)]
        assert methods == list(METHODS)

    def test_only_the_report_hook_is_a_first_placed_wrapper(self):
        options = {
            name: getattr(getattr(caddor.AutoTestPlugin, name), "pytest_impl", None) for name in METHODS
        }
        wrapper = options.pop("pytest_runtest_makereport")
        assert (wrapper["hookwrapper"], wrapper["tryfirst"], wrapper["wrapper"]) == (True, True, False)
        assert inspect.isgeneratorfunction(caddor.AutoTestPlugin.pytest_runtest_makereport)
        assert set(options.values()) == {None}

    def test_pytest_registers_every_hook(self):
        from _pytest.config import get_config

        manager = get_config().pluginmanager
        plugin = caddor.AutoTestPlugin()
        manager.register(plugin)
        hooks = sorted(caller.name for caller in manager.get_hookcallers(plugin))
        assert hooks == sorted(name for name in METHODS if name.startswith("pytest_"))
        wrappers = manager.hook.pytest_runtest_makereport.get_hookimpls()
        assert wrappers[-1].plugin is plugin  # called first of all

    def test_instance_attributes_in_order(self):
        job.vars.CONTAINER_NAME = "job-ctn"
        plugin = caddor.AutoTestPlugin()
        assert list(vars(plugin)) == ["log", "api_container_name", "ctn", "test_cases"]
        assert plugin.log is job.vars.EVENT_LOGGER
        assert plugin.test_cases == [] and plugin.test_cases is not caddor.AutoTestPlugin().test_cases


@pytest.mark.parametrize(
    "args, kwargs, kept, used",
    [
        ((), {}, None, "job-ctn"),
        (("",), {}, "", "job-ctn"),
        (("api-7",), {}, "api-7", "api-7"),
        ((), {"api_container_name": "api-7"}, "api-7", "api-7"),
    ],
)
def test_constructor_container_choice(args, kwargs, kept, used):
    job.vars.CONTAINER_NAME = "job-ctn"
    plugin = caddor.AutoTestPlugin(*args, **kwargs)
    assert plugin.api_container_name == kept
    assert plugin.ctn.name == used


@pytest.mark.parametrize(
    "call",
    [
        lambda: caddor.AutoTestPlugin("a", "b"),
        lambda: caddor.AutoTestPlugin(other="a"),
        lambda: caddor.AutoTestPlugin().get_item_info(),
        lambda: caddor.AutoTestPlugin().get_item_info(Item(), Item()),
    ],
    ids=["extra-positional", "unknown-keyword", "missing", "extra"],
)
def test_wrong_arguments_are_type_errors(call):
    with pytest.raises(TypeError):
        call()


def test_get_item_info_by_keyword():
    assert caddor.AutoTestPlugin().get_item_info(item=Item())["area"] == "a"


def test_constructor_errors_pass_out():
    class Failing:
        def __init__(self, name):
            raise RuntimeError("no container " + name)

    class Module:
        Container = Failing

    saved = caddor.container
    caddor.container = Module
    try:
        with pytest.raises(RuntimeError, match="no container api"):
            caddor.AutoTestPlugin("api")
    finally:
        caddor.container = saved


class TestModuleFrame:
    def test_names_bound_in_order(self):
        names = [n for n in vars(caddor) if not n.startswith("__")]
        assert names == [
            "datetime", "json", "os", "shutil", "time", "pytest", "xmltodict",
            "util", "vars", "container", "AutoTestPlugin", "collect_pytest_case", "run_pytest_case",
        ]
        assert caddor.container is container and caddor.vars is job.vars and caddor.util is job.util

    @pytest.mark.parametrize(
        "name, signature, doc",
        [
            (
                "collect_pytest_case",
                "(root_path, py_path, py_argv, api_container_name=None)",
                "收集指定测试文件或目录中的所有测试用例",
            ),
            ("run_pytest_case", "(root_path, test_case_info, py_argv)", None),
        ],
    )
    def test_module_function_signature_and_doc(self, name, signature, doc):
        function = getattr(caddor, name)
        assert str(inspect.signature(function)) == signature
        assert function.__doc__ == doc
        assert function.__module__ == "morvath.service.caddor"

    @pytest.mark.parametrize(
        "call",
        [
            lambda: caddor.collect_pytest_case("root", "suite"),
            lambda: caddor.collect_pytest_case("root", "suite", [], None, None),
            lambda: caddor.run_pytest_case("root", [], [], other=1),
            lambda: caddor.run_pytest_case("root", [], root_path="again"),
        ],
        ids=["collect-missing", "collect-extra", "run-unknown-keyword", "run-repeated"],
    )
    def test_module_function_argument_errors(self, call):
        with pytest.raises(TypeError):
            call()

    def test_module_attributes_are_looked_up_at_use(self, monkeypatch):
        class OtherVars:
            EVENT_LOGGER = job.EventLogger("other")
            CONTAINER_NAME = "other-ctn"

        made = []

        class OtherContainerModule:
            @staticmethod
            def Container(name):
                made.append(name)
                return "fake container"

        monkeypatch.setattr(caddor, "vars", OtherVars)
        monkeypatch.setattr(caddor, "container", OtherContainerModule)
        plugin = caddor.AutoTestPlugin()
        assert plugin.log is OtherVars.EVENT_LOGGER
        assert (plugin.ctn, made) == ("fake container", ["other-ctn"])


@pytest.mark.parametrize(
    "setup, error",
    [
        ("", "No module named 'morvath.job'"),
        ("import sys, types; sys.modules['morvath.job'] = types.ModuleType('morvath.job')",
         "cannot import name 'util' from 'morvath.job'"),
    ],
    ids=["no-job-context", "job-context-without-util"],
)
def test_import_fails_with_the_import_error(setup, error):
    done = run_python(
        f"""
        {setup}
        try:
            import morvath.service.caddor
        except ImportError as exc:
            print(type(exc).__name__, exc)
        """,
        with_job_context=False,
    )
    assert done.returncode == 0, done.stderr
    assert error in done.stdout
