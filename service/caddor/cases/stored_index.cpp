#include "caddor/cases/stored_index.hpp"

#include <algorithm>
#include <utility>

#include "caddor/names.hpp"
#include "common/call.hpp"
#include "common/exception.hpp"

namespace morvath::caddor {

namespace {

using namespace names;  // NOLINT(google-build-using-namespace)

// The index as the plugin's attribute holds it: a tuple of these, in order.
enum Field : Py_ssize_t {
  // The list seen last. A list is indexed the second time it is seen, so
  // that a container handing out a new list per read costs no more than
  // the walk.
  kList,
  // A tuple of the records when the index was built, in list order, or None.
  kRecords,
  // {node id: position of its first record}, or None until built.
  kPositions,
  // Position of the first record without "test_case", or -1; read only
  // while positions are there.
  kFirstWithoutNodeId,
  // The list holds something the index cannot speak for.
  kUnindexable,
  kFields
};

struct Index {
  Object list;
  Object records;
  Object positions;
  Py_ssize_t first_without_node_id = -1;
  bool unindexable = false;
};

// The plugin's index; an empty one when it has none yet (or something else
// took the attribute's place).
Lookup load(const Names& names, Handle plugin, Index* index) {
  Object held = Object::steal(PyObject_GetAttr(plugin.ptr(), names[kStoredIndex].ptr()));
  if (!held) {
    if (!PyErr_ExceptionMatches(PyExc_AttributeError)) {
      return Lookup::kError;
    }
    PyErr_Clear();
    return Lookup::kAbsent;
  }
  if (!PyTuple_CheckExact(held.ptr()) || PyTuple_GET_SIZE(held.ptr()) != kFields) {
    return Lookup::kAbsent;
  }
  auto field = [&](Field at) { return Object::borrow(PyTuple_GET_ITEM(held.ptr(), at)); };
  index->list = field(kList);
  if (field(kPositions).ptr() != Py_None) {
    index->records = field(kRecords);
    index->positions = field(kPositions);
  }
  index->first_without_node_id =
      PyLong_AsSsize_t(PyTuple_GET_ITEM(held.ptr(), kFirstWithoutNodeId));
  if (index->first_without_node_id == -1 && PyErr_Occurred() != nullptr) {
    return Lookup::kError;
  }
  index->unindexable = PyTuple_GET_ITEM(held.ptr(), kUnindexable) == Py_True;
  return Lookup::kFound;
}

// The index back on the plugin; 0 or -1.
int save(const Names& names, Handle plugin, const Index& index) {
  Handle none_value(Py_None);
  Object held = Object::steal(Py_BuildValue(
      "(OOOnO)", index.list.ptr(), index.positions ? index.records.ptr() : none_value.ptr(),
      index.positions ? index.positions.ptr() : none_value.ptr(), index.first_without_node_id,
      index.unindexable ? Py_True : Py_False));
  return held ? PyObject_SetAttr(plugin.ptr(), names[kStoredIndex].ptr(), held.ptr()) : -1;
}

bool holds_the_indexed_records(const Index& index, Handle stored) {
  const Py_ssize_t size = PyList_GET_SIZE(stored.ptr());
  if (size != PyTuple_GET_SIZE(index.records.ptr())) {
    return false;
  }
  PyObject** items = PySequence_Fast_ITEMS(stored.ptr());
  return std::equal(items, items + size, PySequence_Fast_ITEMS(index.records.ptr()));
}

enum class Built { kError, kUnindexable, kBuilt };

// Indexes the records of `snapshot` (a tuple).
Built build(Index* index, const Names& names, Object snapshot) {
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
  index->records = std::move(snapshot);
  index->positions = std::move(positions);
  index->first_without_node_id = first_without_node_id;
  return Built::kBuilt;
}

// Drops the positions but keeps the list, which is indexed afresh when next
// seen.
void drop_positions(Index* index) noexcept {
  index->positions = Object();
  index->records = Object();
  index->first_without_node_id = -1;
}

enum class Readiness { kError, kWalk, kReady };

// The index for `stored`, made or remade as needed, or kWalk to leave the
// list to the walk. What changed goes back to the plugin.
Readiness index_for(const Names& names, Handle plugin, Handle stored, Index* index) {
  const Lookup loaded = load(names, plugin, index);
  if (loaded == Lookup::kError) {
    return Readiness::kError;
  }
  if (loaded == Lookup::kAbsent || index->list.ptr() != stored.ptr()) {
    *index = Index{};
    index->list = Object::borrow(stored);
    return save(names, plugin, *index) < 0 ? Readiness::kError : Readiness::kWalk;
  }
  if (index->unindexable) {
    return Readiness::kWalk;
  }
  if (index->positions && index->records && holds_the_indexed_records(*index, stored)) {
    return Readiness::kReady;
  }
  // Seen again, or changed since it was indexed.
  drop_positions(index);
  // The records, each with a reference of the snapshot's own.
  Object snapshot = Object::steal(PyList_AsTuple(stored.ptr()));
  if (!snapshot) {
    return Readiness::kError;
  }
  const Built built = build(index, names, std::move(snapshot));
  if (built == Built::kError) {
    return Readiness::kError;
  }
  index->unindexable = built == Built::kUnindexable;
  if (save(names, plugin, *index) < 0) {
    return Readiness::kError;
  }
  return index->unindexable ? Readiness::kWalk : Readiness::kReady;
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

IndexAnswer find_in_index(const Names& names, Handle plugin, Handle stored, Handle test_case,
                          Object* found) {
  if (!PyList_CheckExact(stored.ptr()) || !PyUnicode_CheckExact(test_case.ptr())) {
    return IndexAnswer::kWalk;
  }
  Index index;
  switch (index_for(names, plugin, stored, &index)) {
    case Readiness::kError:
      return IndexAnswer::kError;
    case Readiness::kWalk:
      return IndexAnswer::kWalk;
    case Readiness::kReady:
      break;
  }
  PyObject* position = PyDict_GetItemWithError(index.positions.ptr(), test_case.ptr());
  if (position == nullptr) {
    if (PyErr_Occurred() != nullptr) {
      return IndexAnswer::kError;
    }
    // The walk would meet the record without a node id first and raise.
    return index.first_without_node_id < 0 ? IndexAnswer::kNone : IndexAnswer::kWalk;
  }
  const Py_ssize_t number = PyLong_AsSsize_t(position);
  if (index.first_without_node_id >= 0 && index.first_without_node_id < number) {
    return IndexAnswer::kWalk;
  }
  Object record = Object::borrow(PyTuple_GET_ITEM(index.records.ptr(), number));
  const int named = still_named(names, record.ptr(), test_case);
  if (named < 0) {
    return IndexAnswer::kError;
  }
  if (named == 0) {
    drop_positions(&index);
    return save(names, plugin, index) < 0 ? IndexAnswer::kError : IndexAnswer::kWalk;
  }
  *found = std::move(record);
  return IndexAnswer::kFound;
}

}  // namespace morvath::caddor
