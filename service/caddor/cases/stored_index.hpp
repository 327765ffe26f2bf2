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
//
// It is per-run data, kept on the plugin instance as pytest's own plugins
// keep theirs: it lives and dies with the plugin (set as an attribute at
// the session's first lookup), so no session leaves it behind for another.
#pragma once

#include "caddor/names.hpp"
#include "common/call.hpp"
#include "common/object.hpp"

namespace morvath::caddor {

enum class IndexAnswer { kFound, kNone, kWalk, kError };

// The first record of `stored` whose "test_case" equals `test_case`, with
// *found set for kFound, from the index of `plugin`.
IndexAnswer find_in_index(const Names& names, Handle plugin, Handle stored, Handle test_case,
                          Object* found);

}  // namespace morvath::caddor
