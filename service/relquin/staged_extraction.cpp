#include "relquin/staged_extraction.hpp"

#include <cerrno>
#include <string>
#include <vector>

#include "common/call.hpp"
#include "common/module_names.hpp"
#include "relquin/host_files.hpp"
#include "relquin/links_in_place.hpp"
#include "relquin/safe_extraction.hpp"
#include "relquin/staging_folder.hpp"

namespace morvath::relquin {

namespace {

// os.path.dirname(folder_path), "." for a bare name.
Object receiving_folder(Handle module, Handle folder_path) {
  Object parent = path_dirname(module, folder_path);
  const int named = truth(parent);
  if (named < 0) {
    return {};
  }
  return named != 0 ? parent : text(".");
}

// The receiving folder or the nearest existing folder above it, that is
// neither folder_path nor inside it (folder_path is removed before the
// staging folder is emptied).
Object staging_place(Handle module, Handle receiving, Handle folder_path) {
  Object replaced = path_realpath(module, folder_path);
  Object candidate = replaced ? path_abspath(module, receiving) : Object();
  while (candidate) {
    const int present = path_isdir(module, candidate);
    if (present < 0) {
      return {};
    }
    if (present != 0) {
      Object real = path_realpath(module, candidate);
      const int inside = real ? path_within(real, replaced) : -1;
      if (inside <= 0) {
        return inside < 0 ? Object() : candidate;
      }
    }
    Object above = path_dirname(module, candidate);
    const int top = above ? equal(above, candidate) : -1;
    if (top != 0) {
      return top < 0 ? Object() : candidate;
    }
    candidate = std::move(above);
  }
  return {};
}

// The names in a folder, sorted, so entries move in a fixed order.
Object sorted_names(Handle module, Handle folder) {
  Object names = call_module_function(module, "os", "listdir", {folder});
  if (!names || PyList_Sort(names.ptr()) < 0) {
    return {};
  }
  return names;
}

int raise_is_a_folder(Handle path) {
  errno = EISDIR;
  PyErr_SetFromErrnoWithFilenameObject(PyExc_OSError, path.ptr());
  return -1;
}

// Checks that no entry of `staged` has to replace a real folder of
// `receiving` by something that is not one. At the top level, entries
// under `replaced` (folder_path, removed before the moves) do not count.
int check_replacements(Handle module, Handle staged, Handle receiving, Handle replaced) {
  Object names = sorted_names(module, staged);
  if (!names) {
    return -1;
  }
  for (Py_ssize_t index = 0; index < PyList_GET_SIZE(names.ptr()); ++index) {
    Handle name = PyList_GET_ITEM(names.ptr(), index);
    Object source = path_join(module, staged, name);
    Object target = source ? path_join(module, receiving, name) : Object();
    if (!target) {
      return -1;
    }
    if (replaced) {
      Object absolute = path_abspath(module, target);
      const int goes = absolute ? path_within(absolute, replaced) : -1;
      if (goes != 0) {
        if (goes < 0) {
          return -1;
        }
        continue;
      }
    }
    const int target_folder = path_is_real_folder(module, target);
    if (target_folder <= 0) {
      if (target_folder < 0) {
        return -1;
      }
      continue;
    }
    const int source_folder = path_is_real_folder(module, source);
    if (source_folder <= 0) {
      return source_folder < 0 ? -1 : raise_is_a_folder(target);
    }
    if (check_replacements(module, source, target, Handle()) < 0) {
      return -1;
    }
  }
  return 0;
}

// Moves every entry of `staged` into `receiving`, merging folders into real
// folders and replacing anything else.
int move_entries(Handle module, Handle staged, Handle receiving) {
  Object names = sorted_names(module, staged);
  if (!names) {
    return -1;
  }
  for (Py_ssize_t index = 0; index < PyList_GET_SIZE(names.ptr()); ++index) {
    Handle name = PyList_GET_ITEM(names.ptr(), index);
    Object source = path_join(module, staged, name);
    Object target = source ? path_join(module, receiving, name) : Object();
    const int source_folder = target ? path_is_real_folder(module, source) : -1;
    const int target_folder = source_folder > 0 ? path_is_real_folder(module, target) : 0;
    if (source_folder < 0 || target_folder < 0) {
      return -1;
    }
    if (target_folder != 0) {
      if (move_entries(module, source, target) < 0) {
        return -1;
      }
      continue;
    }
    // A file or a link in the way goes; os.unlink refuses a real folder.
    const int occupied = path_lexists(module, target);
    if (occupied < 0 ||
        (occupied != 0 && !call_module_function(module, "os", "unlink", {target})) ||
        !call_module_function(module, "os", "rename", {source, target})) {
      return -1;
    }
  }
  return 0;
}

int unpack_and_move(Handle module, Handle archive_path, Handle folder_path, Handle receiving,
                    Handle staging) {
  std::vector<std::string> links;
  if (extract_archive_safely(module, archive_path, staging, &links) < 0 ||
      check_links_in_place(module, staging, receiving, folder_path, links) < 0) {
    return -1;
  }
  Object replaced = path_abspath(module, folder_path);
  if (!replaced || check_replacements(module, staging, receiving, replaced) < 0) {
    return -1;
  }
  const int exists = path_exists(module, folder_path);
  if (exists < 0 || (exists != 0 && remove_tree(module, folder_path) < 0)) {
    return -1;
  }
  const int present = path_isdir(module, receiving);
  if (present < 0 ||
      (present == 0 && !call_module_function(module, "os", "makedirs", {receiving}))) {
    return -1;
  }
  return move_entries(module, staging, receiving);
}

}  // namespace

int extract_over_folder(Handle module, Handle archive_path, Handle folder_path) {
  Object receiving = receiving_folder(module, folder_path);
  Object place = receiving ? staging_place(module, receiving, folder_path) : Object();
  Object staging = place ? make_staging_folder(place, text(".relquin-")) : Object();
  if (!staging) {
    return -1;
  }
  if (unpack_and_move(module, archive_path, folder_path, receiving, staging) < 0) {
    discard_staging_folder(module, staging);
    return -1;
  }
  return remove_tree(module, staging);
}

}  // namespace morvath::relquin
