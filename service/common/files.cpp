/*
 * Runs path tests, joins and folder changes through functions looked up in the given module at
 * each call. The os.path wrappers share os_path_call, and the tests pass its result to truth, so a
 * failed lookup or call comes out as -1. path_within alone compares texts and needs no module; the
 * folder functions at the end call shutil and os.
 */
#include "common/files.hpp"

#include <algorithm>

#include "common/call.hpp"
#include "common/module_names.hpp"

namespace morvath {

namespace {

Object os_path_call(Handle module, const char* function, std::initializer_list<Handle> args) {
  // Nothing is looked up while an earlier failure is pending.
  if (std::any_of(args.begin(), args.end(), [](Handle arg) { return !arg; })) {
    return {};
  }
  Object os_path = lookup_attr(module, "os", "path");
  return call_method(os_path, function, args);
}

}  // namespace

Object path_join(Handle module, Handle first, const char* second) {
  return os_path_call(module, "join", {first, text(second)});
}

Object path_join(Handle module, Handle first, Handle second) {
  return os_path_call(module, "join", {first, second});
}

Object path_join(Handle module, std::initializer_list<Handle> parts) {
  return os_path_call(module, "join", parts);
}

int path_exists(Handle module, Handle path) {
  return truth(os_path_call(module, "exists", {path}));
}

int path_isdir(Handle module, Handle path) { return truth(os_path_call(module, "isdir", {path})); }

int path_lexists(Handle module, Handle path) {
  return truth(os_path_call(module, "lexists", {path}));
}

int path_islink(Handle module, Handle path) {
  return truth(os_path_call(module, "islink", {path}));
}

int path_is_real_folder(Handle module, Handle path) {
  // The folder test comes first and ends the work on 0 or -1, so the link test runs only for a
  // folder. os.path.isdir follows links, which is why a link to a folder needs the second test.
  const int folder = path_isdir(module, path);
  if (folder <= 0) {
    return folder;  // not a folder, or an error
  }
  const int link = path_islink(module, path);
  if (link < 0) {
    return -1;
  }
  return link == 0 ? 1 : 0;
}

Object path_basename(Handle module, Handle path) {
  return os_path_call(module, "basename", {path});
}

Object path_dirname(Handle module, Handle path) { return os_path_call(module, "dirname", {path}); }

Object path_abspath(Handle module, Handle path) { return os_path_call(module, "abspath", {path}); }

Object path_realpath(Handle module, Handle path) {
  return os_path_call(module, "realpath", {path});
}

int path_within(Handle path, Handle folder) {
  const int same = equal(path, folder);
  if (same != 0) {
    return same;  // the folder itself, or an error
  }
  Object ends_in_slash = call_method(folder, "endswith", {text("/")});
  const int slashed = truth(ends_in_slash);
  if (slashed < 0) {
    return -1;
  }
  // The slash keeps a sibling with a longer name out: for "/a/b" the prefix is "/a/b/", which
  // "/a/b/c" starts with and "/a/bc" does not. The root "/" already ends in one and is used as it
  // is, since "//" would not match "/a".
  Object prefix = slashed != 0 ? Object::borrow(folder) : concat(folder, text("/"));
  Object starts = call_method(path, "startswith", {prefix});
  return truth(starts);
}

int remove_tree(Handle module, Handle path, TreeErrors errors) {
  // An empty path is an earlier failure, which kIgnore does not pass over either.
  if (!path) {
    return -1;
  }
  const Object removed =
      errors == TreeErrors::kIgnore
          ? call_module_function(module, "shutil", "rmtree", {path}, {{"ignore_errors", Py_True}})
          : call_module_function(module, "shutil", "rmtree", {path});
  return removed ? 0 : -1;
}

int make_folders_when_missing(Handle module, Handle path, FolderThere there) {
  // The test and os.makedirs are separate steps, so a folder made by another process in between
  // still makes os.makedirs raise, and the answer is -1.
  const int present =
      there == FolderThere::kFolder ? path_isdir(module, path) : path_exists(module, path);
  if (present < 0) {
    return -1;
  }
  if (present > 0) {
    return 0;
  }
  return call_module_function(module, "os", "makedirs", {path}) ? 0 : -1;
}

}  // namespace morvath
