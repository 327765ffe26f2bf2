#include "caddor/cases/stored_index.hpp"

#include <algorithm>
#include <utility>

#include "caddor/names.hpp"
#include "common/call.hpp"
#include "common/exception.hpp"

namespace morvath::caddor {

namespace {

using namespace names;  // NOLINT(google-build-using-namespace)

bool holds_the_indexed_records(const StoredIndex& index, Handle stored) {
  const Py_ssize_t size = PyList_GET_SIZE(stored.ptr());
  if (size != PyTuple_GET_SIZE(index.records)) {
    return false;
  }
  PyObject** items = PySequence_Fast_ITEMS(stored.ptr());
  return std::equal(items, items + size, PySequence_Fast_ITEMS(index.records));
}

enum class Built { kError, kUnindexable, kBuilt };

// Indexes the records of `snapshot` (a tuple).
Built build(StoredIndex* index, const Names& names, Object snapshot) {
  Handle key = names[kTestCase];
  Object positions = Object::steal(PyDict_New());
  if (!positions) {
    return Built::kError;
  }
  Py_ssize_t first_without_node_id = -1;
  for (Py_ssize_t position = 0; position < PyTuple_GET_SIZE(snapshot.ptr()); ++position) {
    PyObject* record = PyTuple_GET_ITEM(snapshot.ptr(), position);
    if (!PyDict_CheckExact(record)) {
      return Built::kUnindexable;
    }
    PyObject* node_id = PyDict_GetItemWithError(record, key.ptr());
    if (node_id == nullptr) {
      if (PyErr_Occurred() != nullptr) {
        // A stored key with an equality of its own raised; the walk will
        // meet that again where it should.
        if (!ordinary_error_pending()) {
          return Built::kError;
        }
        PyErr_Clear();
        return Built::kUnindexable;
      }
      if (first_without_node_id < 0) {
        first_without_node_id = position;
      }
      continue;
    }
    if (!PyUnicode_CheckExact(node_id)) {
      return Built::kUnindexable;
    }
    Object number = Object::steal(PyLong_FromSsize_t(position));
    if (!number || PyDict_SetDefault(positions.ptr(), node_id, number.ptr()) == nullptr) {
      return Built::kError;
    }
  }
  index->records = snapshot.release();
  index->positions = positions.release();
  index->first_without_node_id = first_without_node_id;
  return Built::kBuilt;
}

// Drops the index but keeps the list, which is indexed afresh when next seen.
void drop_positions(StoredIndex* index) noexcept {
  PyObject* positions = std::exchange(index->positions, nullptr);
  PyObject* records = std::exchange(index->records, nullptr);
  index->first_without_node_id = -1;
  // Released last: a record's end may run code that comes back here.
  Py_XDECREF(records);
  Py_XDECREF(positions);
}

enum class Readiness { kError, kWalk, kReady };

// The index for `stored`, made or remade as needed, or kWalk to leave the
// list to the walk.
Readiness index_for(StoredIndex* index, const Names& names, Handle stored) {
  if (index->list != stored.ptr()) {
    forget_stored_index(index);
    index->list = Object::borrow(stored).release();
    return Readiness::kWalk;
  }
  if (index->unindexable) {
    return Readiness::kWalk;
  }
  if (index->positions != nullptr && holds_the_indexed_records(*index, stored)) {
    return Readiness::kReady;
  }
  // Seen again, or changed since it was indexed.
  drop_positions(index);
  // The records, each with a reference of the snapshot's own.
  Object snapshot = Object::steal(PyList_AsTuple(stored.ptr()));
  if (!snapshot) {
    return Readiness::kError;
  }
  switch (build(index, names, std::move(snapshot))) {
    case Built::kError:
      return Readiness::kError;
    case Built::kUnindexable:
      index->unindexable = true;
      return Readiness::kWalk;
    case Built::kBuilt:
      break;
  }
  return Readiness::kReady;
}

// The indexed record still carries the node id it was indexed under:
// 1 yes, 0 no, -1 error.
int still_named(const Names& names, PyObject* record, Handle test_case) {
  PyObject* node_id = PyDict_GetItemWithError(record, names[kTestCase].ptr());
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

IndexAnswer find_in_index(StoredIndex* index, const Names& names, Handle stored, Handle test_case,
                          Object* found) {
  if (!PyList_CheckExact(stored.ptr()) || !PyUnicode_CheckExact(test_case.ptr())) {
    return IndexAnswer::kWalk;
  }
  switch (index_for(index, names, stored)) {
    case Readiness::kError:
      return IndexAnswer::kError;
    case Readiness::kWalk:
      return IndexAnswer::kWalk;
    case Readiness::kReady:
      break;
  }
  PyObject* position = PyDict_GetItemWithError(index->positions, test_case.ptr());
  if (position == nullptr) {
    if (PyErr_Occurred() != nullptr) {
      return IndexAnswer::kError;
    }
    // The walk would meet the record without a node id first and raise.
    return index->first_without_node_id < 0 ? IndexAnswer::kNone : IndexAnswer::kWalk;
  }
  const Py_ssize_t number = PyLong_AsSsize_t(position);
  if (index->first_without_node_id >= 0 && index->first_without_node_id < number) {
    return IndexAnswer::kWalk;
  }
  Object record = Object::borrow(PyTuple_GET_ITEM(index->records, number));
  const int named = still_named(names, record.ptr(), test_case);
  if (named < 0) {
    return IndexAnswer::kError;
  }
  if (named == 0) {
    drop_positions(index);
    return IndexAnswer::kWalk;
  }
  *found = std::move(record);
  return IndexAnswer::kFound;
}

void forget_stored_index(StoredIndex* index) noexcept {
  drop_positions(index);
  index->unindexable = false;
  Py_CLEAR(index->list);
}

int visit_stored_index(const StoredIndex& index, visitproc visit, void* arg) noexcept {
  Py_VISIT(index.list);
  Py_VISIT(index.records);
  Py_VISIT(index.positions);
  return 0;
}

}  // namespace morvath::caddor
