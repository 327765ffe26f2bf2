"""Stand-in pytest items and markers: the three things the record builder reads."""


class Marker:
    def __init__(self, name, *args, **kwargs):
        self.name, self.args, self.kwargs = name, args, kwargs


class Item:
    def __init__(self, nodeid="cases/d/a/test_x.py::test_y", markers=(), function=None):
        self.nodeid = nodeid
        self.function = function if function is not None else (lambda: None)
        self._markers = list(markers)

    def iter_markers(self):
        return iter(self._markers)


LABELS = {"epic": "Power", "feature": "PSU", "story": "Ripple", "title": "Ripple at 5 V", "id": "TC-1"}


def labelled(nodeid="cases/dut1/power/test_psu.py::test_ripple", **labels):
    """An item with allure's labels as its decorators leave them; a label
    given as None is left out."""
    labels = {**LABELS, **labels}

    def function():
        pass

    if labels["title"] is not None:
        function.__allure_display_name__ = labels["title"]
    markers = [
        Marker("allure_label", value, label_type="as_id" if name == "id" else name)
        for name, value in labels.items()
        if name != "title" and value is not None
    ]
    return Item(nodeid, markers, function)
