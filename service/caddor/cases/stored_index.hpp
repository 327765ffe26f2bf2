// An index of the stored case list by node id, so that the setup and report
// hooks of a session find a case's stored record without walking the list.
//
// It answers exactly as the walk would while the list stays the list it was
// built from: the same list object holding the same record objects (checked
// at every use), each an exact dict whose "test_case" is an exact str, not
// rewritten in place by anybody but the plugin (whose updates keep it).
// Whatever it cannot answer for sure it leaves to the walk: another list,
// records of other kinds, a record without "test_case" before the match, a
// matched record whose node id changed.
#pragma once

#include "common/call.hpp"
#include "common/object.hpp"

namespace morvath::caddor {

// The index of one module object, kept in its module state: raw strong
// references, all null (the state as the interpreter hands it over, zeroed)
// when there is none.
struct StoredIndex {
  // The list seen last. A list is indexed the second time it is seen, so
  // that a container handing out a new list per read costs no more than
  // the walk.
  PyObject* list;
  // A tuple of the records when the index was built, in list order.
  PyObject* records;
  // {node id: position of its first record}; null until built.
  PyObject* positions;
  // Position of the first record without "test_case", or -1; read only
  // while `positions` is set.
  Py_ssize_t first_without_node_id;
  // The list holds something the index cannot speak for.
  bool unindexable;
};

enum class IndexAnswer { kFound, kNone, kWalk, kError };

// The first record of `stored` whose "test_case" equals `test_case`, with
// *found set for kFound.
IndexAnswer find_in_index(StoredIndex* index, const Names& names, Handle stored, Handle test_case,
                          Object* found);

// Drops the index and every reference it holds; called when a session ends,
// when an entry function's pytest run returns and when the module is
// cleared.
void forget_stored_index(StoredIndex* index) noexcept;

// The module's m_traverse part for the index.
int visit_stored_index(const StoredIndex& index, visitproc visit, void* arg) noexcept;

}  // namespace morvath::caddor
