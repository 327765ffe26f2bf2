// The names in a folder held open as a descriptor, read whole before
// anything in it changes, so entries renamed or removed meanwhile are
// neither skipped nor seen twice.
#pragma once

#include <string>
#include <vector>

namespace morvath::relquin {

// Every name but "." and "..", sorted so that callers act in a fixed order.
// 0 or an errno value.
int list_folder(int folder, std::vector<std::string>* names);

}  // namespace morvath::relquin
