// Paths and folders through the module's own os, os.path and shutil, so a
// replaced function takes effect as in code written in the module.
//
// Results follow call.hpp: an empty Object is an error set; an int is 0 or
// -1, a path test 1, 0 or -1 (the truth of what os.path answers). Where a
// step may pass over errors, the parameter that says so is in its name.
#pragma once

#include <initializer_list>

#include "common/object.hpp"

namespace morvath {

// os.path.join(first, second) and os.path.join(*parts)
Object path_join(Handle module, Handle first, const char* second);
Object path_join(Handle module, Handle first, Handle second);
Object path_join(Handle module, std::initializer_list<Handle> parts);

// The truth of os.path.exists(path), os.path.isdir(path),
// os.path.lexists(path) or os.path.islink(path); -1 on error.
int path_exists(Handle module, Handle path);
int path_isdir(Handle module, Handle path);
int path_lexists(Handle module, Handle path);
int path_islink(Handle module, Handle path);
// 1 for a folder that is no symbolic link (os.path.isdir and not
// os.path.islink); -1 on error.
int path_is_real_folder(Handle module, Handle path);

// os.path.basename(path), os.path.dirname(path), os.path.abspath(path),
// os.path.realpath(path)
Object path_basename(Handle module, Handle path);
Object path_dirname(Handle module, Handle path);
Object path_abspath(Handle module, Handle path);
Object path_realpath(Handle module, Handle path);

// 1 when `path` is `folder` or lies below it, as texts: both absolute and
// normalised (os.path.abspath or os.path.realpath); -1 on error.
int path_within(Handle path, Handle folder);

// What a removal does with the file system's errors.
enum class TreeErrors {
  kRaise,   // shutil.rmtree(path): the first one is raised
  kIgnore,  // shutil.rmtree(path, ignore_errors=True): a folder missing or
            // not removable is passed over
};

// Removes the folder and all below it; 0, or -1 with the error set.
int remove_tree(Handle module, Handle path, TreeErrors errors);

// How a folder that is wanted counts as there already.
enum class FolderThere {
  kAnyEntry,  // os.path.exists(path): anything at the path will do
  kFolder,    // os.path.isdir(path): a file in the way makes os.makedirs fail
};

// os.makedirs(path), missing parents included, unless the test says the
// folder is there; 0, or -1 with the error set.
int make_folders_when_missing(Handle module, Handle path, FolderThere there);

}  // namespace morvath
