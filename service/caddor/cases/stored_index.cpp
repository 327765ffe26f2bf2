#include "caddor/cases/stored_index.hpp"

#include <algorithm>
#include <utility>
#include <vector>

#include "caddor/names.hpp"
#include "common/call.hpp"
#include "common/exception.hpp"

namespace morvath::caddor {

namespace {

// Raw references, released by forget_stored_index(): the index lives in
// static storage and must not touch the interpreter when the process ends.
struct StoredIndex {
  // The list seen last (strong). A list is indexed the second time it is
  // seen, so that a container handing out a new list per read costs no
  // more than the walk.
  PyObject* list = nullptr;
  // The records when the index was built (strong), in list order.
  std::vector<PyObject*> records;
  // {node id: position of its first record} (strong); null until built.
  PyObject* positions = nullptr;
  // Position of the first record without "test_case", or -1.
  Py_ssize_t first_without_node_id = -1;
  // The list holds something the index cannot speak for.
  bool unindexable = false;
};

StoredIndex state;

bool holds_the_indexed_records(Handle stored) {
  const Py_ssize_t size = PyList_GET_SIZE(stored.ptr());
  if (static_cast<std::size_t>(size) != state.records.size()) {
    return false;
  }
  PyObject** items = PySequence_Fast_ITEMS(stored.ptr());
  return std::equal(items, items + size, state.records.begin());
}

enum class Built { kError, kUnindexable, kBuilt };

// Indexes the records of `snapshot` (taken over, strong references).
Built build(std::vector<PyObject*> snapshot) {
  Handle key = names::kTestCase.get();
  Object positions = Object::steal(PyDict_New());
  Built built = key && positions ? Built::kBuilt : Built::kError;
  Py_ssize_t first_without_node_id = -1;
  for (std::size_t position = 0; built == Built::kBuilt && position < snapshot.size(); ++position) {
    PyObject* record = snapshot[position];
    if (!PyDict_CheckExact(record)) {
      built = Built::kUnindexable;
      break;
    }
    PyObject* node_id = PyDict_GetItemWithError(record, key.ptr());
    if (node_id == nullptr) {
      if (PyErr_Occurred() == nullptr) {
        if (first_without_node_id < 0) {
          first_without_node_id = static_cast<Py_ssize_t>(position);
        }
      } else if (ordinary_error_pending()) {
        // A stored key with an equality of its own raised; the walk will
        // meet that again where it should.
        PyErr_Clear();
        built = Built::kUnindexable;
      } else {
        built = Built::kError;
      }
      continue;
    }
    if (!PyUnicode_CheckExact(node_id)) {
      built = Built::kUnindexable;
      break;
    }
    Object index = Object::steal(PyLong_FromSsize_t(static_cast<Py_ssize_t>(position)));
    if (!index || PyDict_SetDefault(positions.ptr(), node_id, index.ptr()) == nullptr) {
      built = Built::kError;
    }
  }
  if (built != Built::kBuilt) {
    for (PyObject* record : snapshot) {
      Py_DECREF(record);
    }
    return built;
  }
  state.records = std::move(snapshot);
  state.positions = positions.release();
  state.first_without_node_id = first_without_node_id;
  return Built::kBuilt;
}

// The list's records, each with a reference of its own.
std::vector<PyObject*> snapshot_of(Handle stored) {
  PyObject** items = PySequence_Fast_ITEMS(stored.ptr());
  std::vector<PyObject*> records(items, items + PyList_GET_SIZE(stored.ptr()));
  for (PyObject* record : records) {
    Py_INCREF(record);
  }
  return records;
}

// Drops the index but keeps the list, which is indexed afresh when next seen.
void drop_positions() noexcept {
  PyObject* positions = std::exchange(state.positions, nullptr);
  std::vector<PyObject*> records;
  records.swap(state.records);
  state.first_without_node_id = -1;
  // Released last: a record's end may run code that comes back here.
  for (PyObject* record : records) {
    Py_DECREF(record);
  }
  Py_XDECREF(positions);
}

enum class Readiness { kError, kWalk, kReady };

// The index for `stored`, made or remade as needed, or kWalk to leave the
// list to the walk.
Readiness index_for(Handle stored) {
  if (state.list != stored.ptr()) {
    forget_stored_index();
    state.list = Object::borrow(stored).release();
    return Readiness::kWalk;
  }
  if (state.unindexable) {
    return Readiness::kWalk;
  }
  if (state.positions != nullptr && holds_the_indexed_records(stored)) {
    return Readiness::kReady;
  }
  // Seen again, or changed since it was indexed.
  drop_positions();
  switch (build(snapshot_of(stored))) {
    case Built::kError:
      return Readiness::kError;
    case Built::kUnindexable:
      state.unindexable = true;
      return Readiness::kWalk;
    case Built::kBuilt:
      break;
  }
  return Readiness::kReady;
}

// The indexed record still carries the node id it was indexed under:
// 1 yes, 0 no, -1 error.
int still_named(PyObject* record, Handle test_case) {
  PyObject* node_id = PyDict_GetItemWithError(record, names::kTestCase.get().ptr());
  if (node_id == nullptr) {
    if (PyErr_Occurred() == nullptr) {
      return 0;
    }
    if (!ordinary_error_pending()) {
      return -1;
    }
    PyErr_Clear();
    return 0;
  }
  if (node_id == test_case.ptr()) {
    return 1;
  }
  return PyUnicode_CheckExact(node_id) && PyUnicode_Compare(node_id, test_case.ptr()) == 0 ? 1 : 0;
}

}  // namespace

IndexAnswer find_in_index(Handle stored, Handle test_case, Object* found) {
  if (!PyList_CheckExact(stored.ptr()) || !PyUnicode_CheckExact(test_case.ptr())) {
    return IndexAnswer::kWalk;
  }
  switch (index_for(stored)) {
    case Readiness::kError:
      return IndexAnswer::kError;
    case Readiness::kWalk:
      return IndexAnswer::kWalk;
    case Readiness::kReady:
      break;
  }
  PyObject* position = PyDict_GetItemWithError(state.positions, test_case.ptr());
  if (position == nullptr) {
    if (PyErr_Occurred() != nullptr) {
      return IndexAnswer::kError;
    }
    // The walk would meet the record without a node id first and raise.
    return state.first_without_node_id < 0 ? IndexAnswer::kNone : IndexAnswer::kWalk;
  }
  const Py_ssize_t index = PyLong_AsSsize_t(position);
  if (state.first_without_node_id >= 0 && state.first_without_node_id < index) {
    return IndexAnswer::kWalk;
  }
  Object record = Object::borrow(state.records[static_cast<std::size_t>(index)]);
  const int named = still_named(record.ptr(), test_case);
  if (named < 0) {
    return IndexAnswer::kError;
  }
  if (named == 0) {
    drop_positions();
    return IndexAnswer::kWalk;
  }
  *found = std::move(record);
  return IndexAnswer::kFound;
}

void forget_stored_index() noexcept {
  drop_positions();
  state.unindexable = false;
  Py_CLEAR(state.list);
}

}  // namespace morvath::caddor
