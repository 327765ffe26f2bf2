// The stored case list: the case records kept in the job container's data
// under "test_case_info", put there by the platform before a run.
#pragma once

#include <utility>

#include "caddor/module_state.hpp"
#include "caddor/names.hpp"
#include "common/call.hpp"
#include "common/object.hpp"

namespace morvath::caddor {

// self.ctn.data.get("test_case_info")
Object stored_case_list(const Names& names, Handle plugin);

// self.ctn.update({key: value}); 0, or -1 on error.
int update_container(const Names& names, Handle plugin, Handle key, Handle value);

// self.ctn.update({"test_case_info": stored}); 0, or -1 on error.
int hand_back_case_list(const Names& names, Handle plugin, Handle stored);

// The first record of `stored` whose "test_case" equals `test_case`, as
//   for record in stored:
//       if record["test_case"] == test_case: ...
// finds it, raising the same errors at the same record: kFound with *found
// set, kAbsent when no record matches. The plugin's index answers when it
// can.
Lookup find_stored_record(const Names& names, Handle plugin, Handle stored, Handle test_case,
                          Object* found);

// When the stored list is there and not empty: on_match(stored record) for
// the first stored record of record["test_case"] (when there is one), then
// the list goes back to the container. on_match answers 0, or -1 on error;
// so does this.
template <typename OnMatch>
int update_stored_record(ModuleState* state, Handle plugin, Handle record, OnMatch&& on_match) {
  const Names& names = state->names;
  Object stored = stored_case_list(names, plugin);
  const int present = truth(stored);
  if (present < 0) {
    return -1;
  }
  if (present == 0) {
    return 0;  // no stored list: nothing to update
  }
  Object test_case = getitem(record, names[names::kTestCase]);
  if (!test_case) {
    return -1;
  }
  Object match;
  switch (find_stored_record(names, plugin, stored, test_case, &match)) {
    case Lookup::kError:
      return -1;
    case Lookup::kFound:
      if (std::forward<OnMatch>(on_match)(Handle(match)) < 0) {
        return -1;
      }
      break;
    case Lookup::kAbsent:
      break;
  }
  return hand_back_case_list(names, plugin, stored);
}

}  // namespace morvath::caddor
