// Copying a folder tree between folders held open as descriptors, the way
// shutil.copytree(source, copy, symlinks=True) copies (links as links,
// file data, permission bits and times), without following any link and
// with a stack of its own instead of recursion, so that any depth copies.
//
// A folder's mode and times are set once everything inside it is copied,
// so a read-only folder still receives its entries. Set-user-ID,
// set-group-ID and sticky bits are not copied, and neither are owners.
// Entries other than files, folders and links are refused (EOPNOTSUPP):
// the unpacking made none.
#pragma once

#include <string>

namespace morvath::relquin {

// Copies source_folder/source to copy_folder/copy, which must not exist.
// 0, or an errno value with *failed_at the path below `source` of the entry
// it was met on (empty for the top folder itself). What was copied stays,
// for the caller to remove.
int copy_tree_beneath(int source_folder, const std::string& source, int copy_folder,
                      const std::string& copy, std::string* failed_at);

}  // namespace morvath::relquin
