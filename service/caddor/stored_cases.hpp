// The stored case list: the case records kept in the job container's data
// under "test_case_info", put there by the platform before a run.
#pragma once

#include "common/object.hpp"

namespace morvath::caddor {

// self.ctn.data.get("test_case_info")
Object stored_case_list(Handle plugin);

// self.ctn.update({"test_case_info": stored}); 0, or -1 on error.
int hand_back_case_list(Handle plugin, Handle stored);

// The first record of `stored` whose "test_case" equals `test_case`, as
//   for record in stored:
//       if record["test_case"] == test_case: ...
// finds it, raising the same errors at the same record. 1 with *found set,
// 0 when no record matches, -1 on error.
int find_stored_record(Handle stored, Handle test_case, Object* found);

}  // namespace morvath::caddor
