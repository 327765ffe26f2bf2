"""In-memory stand-in for the platform's API container client.

Every ``Container`` of one name shares one ``data`` mapping, as the
platform's containers share their stored values. ``updates`` records every
``update`` call (container name and the mapping given) for tests.
"""

__all__ = ["Container", "updates", "reset"]

_stores = {}
updates = []


class Container:
    def __init__(self, name):
        self.name = name
        self.data = _stores.setdefault(name, {})

    def update(self, mapping):
        updates.append((self.name, dict(mapping)))
        self.data.update(mapping)


def reset():
    _stores.clear()
    updates.clear()
