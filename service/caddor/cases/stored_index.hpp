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

#include "common/object.hpp"

namespace morvath::caddor {

enum class IndexAnswer { kFound, kNone, kWalk, kError };

// The first record of `stored` whose "test_case" equals `test_case`, with
// *found set for kFound.
IndexAnswer find_in_index(Handle stored, Handle test_case, Object* found);

// Drops the index and every reference it holds; called when a session ends
// and when an entry function's pytest run returns.
void forget_stored_index() noexcept;

}  // namespace morvath::caddor
