"""The collection filter, the per-case hooks and the session finish, driven
directly with stand-in items (no pytest session)."""

import io
import json

import pytest
from items import Item, labelled

from morvath import job
from morvath.service import caddor, container

NODE = "cases/dut1/power/test_psu.py::test_ripple"


@pytest.fixture
def ctn():
    job.vars.CONTAINER_NAME = "job-ctn"
    return container.Container("job-ctn")


class NoFunction:
    """An item with a node id and nothing else, as a doctest item is to the
    record builder."""

    def __init__(self, nodeid):
        self.nodeid = nodeid


class TestCollectionFilter:
    ITEMS = [
        (labelled(f"{NODE}[a]"), None),
        (labelled(f"{NODE}[b]", title=None), f"SKIP: {NODE}[b], no @allure.title"),
        (labelled(f"{NODE}[c]", epic=None, id=None), f"SKIP: {NODE}[c], no @allure.id"),
        (labelled(f"{NODE}[d]", epic=None, feature=None), f"SKIP: {NODE}[d], no @allure.feature"),
        (Item(f"{NODE}[e]"), f"SKIP: {NODE}[e], no @allure.id"),
        (NoFunction("cases/dut1/power/test_psu.py::double"),
         "SKIP: cases/dut1/power/test_psu.py::double, no @allure.id"),
        (labelled(f"{NODE}[g]", title=""), None),
    ]

    @pytest.mark.parametrize("api_container_name", [None, ""])
    def test_without_container_name_messages_go_to_the_log(self, log, capsys, api_container_name):
        plugin = caddor.AutoTestPlugin(api_container_name)
        items = [item for item, _ in self.ITEMS]
        given = list(items)
        assert plugin.pytest_collection_modifyitems(items) is None
        assert log.calls == [("error", message) for _, message in self.ITEMS if message]
        assert capsys.readouterr().out == ""
        assert [record["test_case"] for record in plugin.test_cases] == [f"{NODE}[a]", f"{NODE}[g]"]
        assert plugin.test_cases[1]["title"] == "" and plugin.test_cases[1]["result"] == "PENDING"
        assert items == given

    def test_with_container_name_messages_are_printed(self, log, capsys):
        plugin = caddor.AutoTestPlugin("api-ctn")
        plugin.pytest_collection_modifyitems([item for item, _ in self.ITEMS])
        expected = "".join(f"\n###{message}\n" for _, message in self.ITEMS if message)
        assert capsys.readouterr().out == expected
        assert log.calls == []

    def test_each_call_appends(self):
        plugin = caddor.AutoTestPlugin()
        plugin.pytest_collection_modifyitems([labelled(f"{NODE}[1]")])
        plugin.pytest_collection_modifyitems([labelled(f"{NODE}[2]")])
        assert [record["test_case"] for record in plugin.test_cases] == [f"{NODE}[1]", f"{NODE}[2]"]

    def test_item_without_node_id_ends_the_hook_keeping_earlier_records(self):
        plugin = caddor.AutoTestPlugin()
        with pytest.raises(AttributeError):
            plugin.pytest_collection_modifyitems([labelled(), object(), labelled(f"{NODE}[x]")])
        assert [record["test_case"] for record in plugin.test_cases] == [NODE]


def test_idle_hooks_do_nothing(log, ctn):
    plugin = caddor.AutoTestPlugin()
    assert plugin.pytest_sessionstart(None) is None
    assert plugin.pytest_runtest_call(labelled()) is None
    assert plugin.pytest_runtest_teardown(labelled(), nextitem=None) is None
    assert (log.calls, container.updates) == ([], [])


def stored_record(nodeid=NODE, **extra):
    return {"test_case": nodeid, "result": "PENDING", **extra}


class TestSetup:
    def test_marks_first_stored_record_and_publishes_the_case(self, clock, log, ctn):
        stored = [stored_record("other"), stored_record(), stored_record()]
        ctn.data["test_case_info"] = stored
        job.vars.PY_DATA = {"kept": 1, "epic": "old", "cost_time": "9.99"}
        job.vars.STEP_NAME = "last step"
        previous_measurements = job.vars.MEASURE_DATA = {"old": "x"}

        assert caddor.AutoTestPlugin().pytest_runtest_setup(labelled()) is None

        record = {
            "test_case": NODE, "title": "Ripple at 5 V", "case_id": "TC-1", "epic": "Power",
            "feature": "PSU", "story": "Ripple", "case_name": "cases.dut1.power.test_psu.test_ripple",
            "duttype": "dut1", "area": "power", "result": "RUNNING",
            "start_time": clock.text, "start_time2": clock.seconds,
        }
        assert stored == [stored_record("other"), record, stored_record()]
        assert clock.formats == ["%Y/%m/%d %H:%M:%S"]
        assert container.updates == [
            ("job-ctn", {"test_case_info": stored}),
            ("job-ctn", {"display1": "TC-1"}),
            ("job-ctn", {"display2": "Ripple at 5 V"}),
        ]
        assert container.updates[0][1]["test_case_info"] is stored
        published = {key: value for key, value in record.items() if key not in ("case_name", "result", "start_time2")}
        assert job.vars.PY_DATA == {"kept": 1, "cost_time": "9.99", **published}
        assert log.calls == [("info", "lib.py: %s", job.vars.PY_DATA)]
        assert job.vars.STEP_NAME == ""
        assert job.vars.MEASURE_DATA == {} and job.vars.MEASURE_DATA is not previous_measurements

    @pytest.mark.parametrize("stored", [None, []], ids=["absent", "empty"])
    def test_without_stored_list_only_displays_are_published(self, clock, ctn, stored):
        if stored is not None:
            ctn.data["test_case_info"] = stored
        caddor.AutoTestPlugin().pytest_runtest_setup(labelled())
        assert container.updates == [("job-ctn", {"display1": "TC-1"}), ("job-ctn", {"display2": "Ripple at 5 V"})]

    def test_stored_list_without_the_case_is_handed_back_unchanged(self, clock, ctn):
        stored = ctn.data["test_case_info"] = [stored_record("other")]
        caddor.AutoTestPlugin().pytest_runtest_setup(labelled())
        assert stored == [stored_record("other")]
        assert container.updates[0] == ("job-ctn", {"test_case_info": stored})

    @pytest.mark.parametrize(
        "item, error, displays, reset",
        [
            (labelled(id=None), "case_id", [], False),
            (labelled(title=None), "title", ["display1"], False),
        ],
        ids=["no-id", "no-title"],
    )
    def test_missing_label_fails_after_the_record_is_running(self, clock, log, ctn, item, error, displays, reset):
        stored = ctn.data["test_case_info"] = [stored_record()]
        job.vars.STEP_NAME, job.vars.MEASURE_DATA = "previous", {"previous": "x"}
        with pytest.raises(KeyError, match=error):
            caddor.AutoTestPlugin().pytest_runtest_setup(item)
        assert stored[0]["result"] == "RUNNING" and stored[0]["start_time2"] == clock.seconds
        assert "start_time" in job.vars.PY_DATA and len(log.calls) == 1
        assert [key for _, mapping in container.updates[1:] for key in mapping] == displays
        assert (job.vars.STEP_NAME, job.vars.MEASURE_DATA) == ("previous", {"previous": "x"})

    def test_record_without_case_name_fails_at_the_first_deletion(self, clock, log, ctn):
        with pytest.raises(KeyError, match="case_name"):
            caddor.AutoTestPlugin().pytest_runtest_setup(NoFunction(NODE))
        assert job.vars.PY_DATA == {"test_case": NODE, "result": "RUNNING", "start_time": clock.text,
                                    "start_time2": clock.seconds}
        assert log.calls == []

    def test_case_name_held_from_elsewhere_is_deleted_instead(self, clock, ctn):
        job.vars.PY_DATA = {"case_name": "from elsewhere"}
        with pytest.raises(KeyError, match="case_id"):
            caddor.AutoTestPlugin().pytest_runtest_setup(NoFunction(NODE))
        assert job.vars.PY_DATA == {"test_case": NODE, "start_time": clock.text}

    def test_stored_record_without_node_id_fails_before_publishing(self, clock, ctn):
        ctn.data["test_case_info"] = [{"result": "PENDING"}, stored_record()]
        with pytest.raises(KeyError, match="test_case"):
            caddor.AutoTestPlugin().pytest_runtest_setup(labelled())
        assert ctn.data["test_case_info"][1] == stored_record()
        assert (container.updates, job.vars.PY_DATA) == ([], {})

    def test_stored_records_compare_by_equality(self, clock, ctn):
        class SameAsAnything(str):
            def __eq__(self, other):
                return True

            __hash__ = str.__hash__

        stored = ctn.data["test_case_info"] = [stored_record(SameAsAnything("other")), stored_record()]
        caddor.AutoTestPlugin().pytest_runtest_setup(labelled())
        assert [record["result"] for record in stored] == ["RUNNING", "PENDING"]


class TestStoredListLookup:
    """The setup and report hooks find a case's first stored record exactly
    as a walk of the list would, also when the list changes between cases."""

    @staticmethod
    def walk(stored, nodeid):
        for position, record in enumerate(stored):
            if record["test_case"] == nodeid:
                return position
        return None

    class Record(dict):
        pass

    CHANGES = {
        "none": lambda stored, ctn: stored,
        "earlier-duplicate": lambda stored, ctn: stored.insert(0, stored_record("b")) or stored,
        "matched-replaced": lambda stored, ctn: stored.__setitem__(1, stored_record("b")) or stored,
        "matched-renamed": lambda stored, ctn: stored[1].__setitem__("test_case", "renamed") or stored,
        "matched-removed": lambda stored, ctn: stored.pop(1) and stored,
        "node-id-missing-before": lambda stored, ctn: stored.insert(0, {"result": "PENDING"}) or stored,
        "node-id-missing-after": lambda stored, ctn: stored.append({"result": "PENDING"}) or stored,
        "record-of-another-kind": lambda stored, ctn: stored.insert(0, TestStoredListLookup.Record(stored_record("b"))) or stored,
        "new-list": lambda stored, ctn: ctn.data.__setitem__("test_case_info", [stored_record("x"), stored_record("b")])
        or ctn.data["test_case_info"],
    }

    @pytest.mark.parametrize("change", list(CHANGES))
    def test_first_match_after_a_change(self, clock, ctn, change):
        plugin = caddor.AutoTestPlugin()
        stored = ctn.data["test_case_info"] = [stored_record("a"), stored_record("b"), stored_record("b")]
        for nodeid in ("a", "b", "a", "b"):  # the list is seen again and again
            plugin.pytest_runtest_setup(labelled(nodeid))
        stored = self.CHANGES[change](stored, ctn)
        expected = self.walk(stored, "b") if change != "node-id-missing-before" else KeyError
        clock.seconds = 2000.0
        if expected is KeyError:
            with pytest.raises(KeyError, match="test_case"):
                plugin.pytest_runtest_setup(labelled("b"))
            expected = None
        else:
            plugin.pytest_runtest_setup(labelled("b"))
        marked = [position for position, record in enumerate(stored) if record.get("start_time2") == 2000.0]
        assert marked == ([] if expected is None else [expected])

    def test_index_lives_and_dies_with_its_plugin(self, clock, ctn):
        import gc
        import sys

        plugins = [caddor.AutoTestPlugin(), caddor.AutoTestPlugin()]
        stored = ctn.data["test_case_info"] = [stored_record("a"), stored_record("b")]
        references = sys.getrefcount(stored)
        for nodeid in ("a", "b", "a"):
            plugins[0].pytest_runtest_setup(labelled(nodeid))
            plugins[1].pytest_runtest_setup(labelled(nodeid))
        container.updates.clear()  # the stand-in's record of the updates holds the list too
        # Each plugin indexes for itself; the module keeps nothing of a run.
        assert sys.getrefcount(stored) == references + 2
        first = plugins.pop()
        first.pytest_sessionfinish(None, 0)
        del first
        gc.collect()
        assert sys.getrefcount(stored) == references + 1
        plugins.clear()
        gc.collect()
        assert sys.getrefcount(stored) == references


class TestSessionFinish:
    @pytest.fixture
    def prefix(self, tmp_path):
        job.vars.TEST_PATH = str(tmp_path / "run")
        return tmp_path / "run-testcase-info.json"

    def test_writes_the_stored_list_as_json_dump_does(self, ctn, prefix):
        stored = ctn.data["test_case_info"] = [
            {"test_case": NODE, "title": "纹波 5 V", "result": "PASSED", "start_time": "2024/05/06 07:08:09",
             "start_time2": 1714979289.123456, "end_time2": 1714979379.1, "cost_time": "1.50"},
            {"test_case": f"{NODE}[2]", "result": "PENDING", "case_id": None, "tags": [1, 2.5, True]},
        ]
        expected = io.StringIO()
        json.dump(stored, expected, indent=4)
        assert caddor.AutoTestPlugin().pytest_sessionfinish(None, 1) is None
        written = prefix.read_bytes()
        assert written.decode("ascii") == expected.getvalue()
        assert b"\\u7eb9\\u6ce2 5 V" in written and not written.endswith(b"\n")

    def test_text_form_of_a_path_prefix(self, ctn, tmp_path):
        job.vars.TEST_PATH = tmp_path / "job"
        ctn.data["test_case_info"] = [stored_record()]
        caddor.AutoTestPlugin().pytest_sessionfinish(None, 0)
        assert json.loads((tmp_path / "job-testcase-info.json").read_text()) == [stored_record()]

    @pytest.mark.parametrize("test_path", ["", None])
    def test_no_test_path_no_file_and_no_container_access(self, test_path):
        class Untouchable:
            @property
            def data(self):
                raise AssertionError("container read")

        job.vars.TEST_PATH = test_path
        plugin = caddor.AutoTestPlugin()
        plugin.ctn = Untouchable()
        assert plugin.pytest_sessionfinish(None, 0) is None

    @pytest.mark.parametrize("stored", [None, []], ids=["absent", "empty"])
    def test_no_stored_list_leaves_an_earlier_file(self, ctn, prefix, stored):
        prefix.write_text("earlier")
        if stored is not None:
            ctn.data["test_case_info"] = stored
        caddor.AutoTestPlugin().pytest_sessionfinish(None, 0)
        assert prefix.read_text() == "earlier"

    def test_value_json_cannot_represent_leaves_an_earlier_file_whole(self, ctn, prefix):
        prefix.write_text("earlier")
        ctn.data["test_case_info"] = [stored_record(), stored_record(epic=object())]
        with pytest.raises(TypeError, match="not JSON serializable"):
            caddor.AutoTestPlugin().pytest_sessionfinish(None, 0)
        assert prefix.read_text() == "earlier"

    def test_missing_folder_is_the_open_error(self, ctn, tmp_path):
        job.vars.TEST_PATH = str(tmp_path / "missing" / "run")
        ctn.data["test_case_info"] = [stored_record()]
        with pytest.raises(FileNotFoundError):
            caddor.AutoTestPlugin().pytest_sessionfinish(None, 0)

    def test_failed_write_leaves_the_earlier_file_whole_and_nothing_beside_it(self, ctn, prefix):
        """The disk fills (a file size limit of 10 bytes) in the middle of
        the write."""
        import resource
        import signal

        from other_user import run_forked

        prefix.write_text("earlier")
        ctn.data["test_case_info"] = [stored_record()]

        def write_with_a_full_disk():
            signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
            resource.setrlimit(resource.RLIMIT_FSIZE, (10, 10))
            try:
                caddor.AutoTestPlugin().pytest_sessionfinish(None, 0)
            except OSError as error:
                return type(error).__name__, error.filename
            return None

        failed, _ = run_forked(write_with_a_full_disk)
        assert failed == ("OSError", str(prefix))
        assert prefix.read_text() == "earlier"
        assert sorted(path.name for path in prefix.parent.iterdir()) == [prefix.name]

    def test_file_is_made_anew_with_the_callers_umask(self, ctn, prefix):
        import os

        prefix.write_text("earlier")
        os.chmod(prefix, 0o600)
        earlier = os.stat(prefix).st_ino
        ctn.data["test_case_info"] = [stored_record()]
        umask = os.umask(0o027)
        try:
            caddor.AutoTestPlugin().pytest_sessionfinish(None, 0)
        finally:
            os.umask(umask)
        made = os.stat(prefix)
        assert (made.st_ino != earlier, made.st_mode & 0o777) == (True, 0o640)
        assert json.loads(prefix.read_text()) == [stored_record()]
