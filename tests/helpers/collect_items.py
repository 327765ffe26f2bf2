"""Collects a folder with pytest and keeps the real items, for record tests."""

import pytest


class _Keep:
    def __init__(self):
        self.items = []

    def pytest_collection_modifyitems(self, items):
        self.items.extend(items)


def collect(root, *args):
    keep = _Keep()
    pytest.main(
        ["--rootdir", str(root), "-qq", "--collect-only", "-p", "no:cacheprovider", *args, str(root)],
        plugins=[keep],
    )
    return keep.items
