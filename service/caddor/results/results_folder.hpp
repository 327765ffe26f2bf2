// The folders a run writes into (the one holding TEST_PATH and the allure
// results folder) must be the caller's: anyone else who may change what is
// in them may change the run's results.
#pragma once

#include "common/object.hpp"

namespace morvath::caddor {

// Whether a folder not there yet will do: before the run's folders are
// made, a missing one is made by the caller afterwards.
enum class Missing { kAllowed, kRefused };

// 0 when `folder` (a str) is a real folder (no symbolic link) owned by the
// caller or by root, that no other user may write in unless the sticky bit
// keeps them off the caller's files (as in /tmp). Otherwise -1 with
// PermissionError (NotADirectoryError for a file) naming the folder and
// why, or the OSError of looking at it.
int check_results_folder(Handle folder, Missing missing);

// The folder that holds `path` (a str), as os.path.dirname of the module
// says, "." when it says "".
Object folder_holding(Handle module, Handle path);

}  // namespace morvath::caddor
