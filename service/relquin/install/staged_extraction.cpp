#include "relquin/install/staged_extraction.hpp"

#include <fcntl.h>

#include <cerrno>
#include <string>
#include <vector>

#include "common/call.hpp"
#include "common/module_names.hpp"
#include "relquin/archive/descriptor.hpp"
#include "relquin/archive/staged_placement.hpp"
#include "relquin/host/file_system_bytes.hpp"
#include "relquin/host/host_files.hpp"
#include "relquin/install/links_in_place.hpp"
#include "relquin/install/safe_extraction.hpp"
#include "relquin/install/staging_folder.hpp"

namespace morvath::relquin {

namespace {

constexpr const char* kStagingPrefix = ".relquin-";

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
    if (present > 0) {
      Object real = path_realpath(module, candidate);
      const int inside = real ? path_within(real, replaced) : -1;
      if (inside < 0) {
        return {};
      }
      if (inside == 0) {
        return candidate;
      }
    }
    Object above = path_dirname(module, candidate);
    const int top = above ? equal(above, candidate) : -1;
    if (top < 0) {
      return {};
    }
    if (top > 0) {
      return candidate;  // the root
    }
    candidate = std::move(above);
  }
  return {};
}

// visit(source, target) for each entry of `staged` and the same name in
// `receiving`, by sorted name so entries move in a fixed order; visit
// answers 0 or -1. 0, or -1 with the error set.
template <typename Visit>
int for_each_entry(Handle module, Handle staged, Handle receiving, Visit&& visit) {
  Object names = call_module_function(module, "os", "listdir", {staged});
  if (!names || PyList_Sort(names.ptr()) < 0) {
    return -1;
  }
  for (Py_ssize_t index = 0; index < PyList_GET_SIZE(names.ptr()); ++index) {
    Handle name = PyList_GET_ITEM(names.ptr(), index);
    Object source = path_join(module, staged, name);
    Object target = source ? path_join(module, receiving, name) : Object();
    if (!target || visit(Handle(source), Handle(target)) < 0) {
      return -1;
    }
  }
  return 0;
}

int raise_is_a_folder(Handle path) { return raise_file_error(EISDIR, path); }

// 1 when something other than a folder or a symbolic link stands at `path`.
int standing_file(Handle module, Handle path) {
  const int present = path_lexists(module, path);
  const int link = present > 0 ? path_islink(module, path) : 0;
  const int folder = present > 0 && link == 0 ? path_isdir(module, path) : 0;
  if (present < 0 || link < 0 || folder < 0) {
    return -1;
  }
  return present != 0 && link == 0 && folder == 0 ? 1 : 0;
}

// Checks that no entry of `staged` has to replace a real folder of
// `receiving` by something that is not one. At the top level `replaced` is
// folder_path (removed before the moves), under which entries do not count;
// below it, nullptr.
int check_replacements(Handle module, Handle staged, Handle receiving, const Handle* replaced) {
  return for_each_entry(module, staged, receiving, [&](Handle source, Handle target) {
    if (replaced != nullptr) {
      Object absolute = path_abspath(module, target);
      const int goes = absolute ? path_within(absolute, *replaced) : -1;
      if (goes < 0) {
        return -1;
      }
      if (goes > 0) {
        return 0;
      }
    }
    const int target_folder = path_is_real_folder(module, target);
    if (target_folder < 0) {
      return -1;
    }
    if (target_folder == 0) {
      // Only folder_path itself is replaced whole; any other file standing
      // at the top level is the operator's and stays.
      const int file = replaced != nullptr ? standing_file(module, target) : 0;
      if (file < 0) {
        return -1;
      }
      return file > 0 ? raise_file_error(EEXIST, target) : 0;
    }
    const int source_folder = path_is_real_folder(module, source);
    if (source_folder < 0) {
      return -1;
    }
    if (source_folder == 0) {
      return raise_is_a_folder(target);
    }
    return check_replacements(module, source, target, nullptr);
  });
}

int open_folder(Handle path, Descriptor* opened) {
  std::string encoded;
  if (file_system_bytes(path, &encoded) < 0) {
    return -1;
  }
  *opened = Descriptor(::open(encoded.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  return *opened ? 0 : raise_file_error(errno, path);
}

// The last name component of `path` as the file system's bytes.
int last_name(Handle module, Handle path, std::string* name) {
  Object base = path_basename(module, path);
  return base ? file_system_bytes(base, name) : -1;
}

// The receiving folder, with the missing folders above it made in order,
// each recorded in the journal; its descriptor into *opened.
int make_receiving(Handle module, SwapJournal* journal, Handle receiving, int* opened) {
  std::vector<Object> missing;
  Object folder = path_abspath(module, receiving);
  for (;;) {
    const int present = folder ? path_isdir(module, folder) : -1;
    if (present < 0) {
      return -1;
    }
    if (present > 0) {
      break;
    }
    Object above = path_dirname(module, folder);
    const int top = above ? equal(above, folder) : -1;
    if (top < 0) {
      return -1;
    }
    if (top > 0) {
      break;  // the root: opening it says what is wrong
    }
    missing.push_back(std::move(folder));
    folder = std::move(above);
  }
  Descriptor existing;
  if (open_folder(folder, &existing) < 0) {
    return -1;
  }
  int current = journal->hold(std::move(existing));
  for (auto made = missing.rbegin(); made != missing.rend(); ++made) {
    std::string name;
    if (last_name(module, *made, &name) < 0) {
      return -1;
    }
    if (const int failed = journal->make_folder(current, name, 0777, &current)) {
      return raise_file_error(failed, *made);
    }
  }
  *opened = current;
  return 0;
}

// folder_path, when it is not an entry of the receiving folder itself (a
// folder_path ending in "/" names the receiving folder), set aside into
// the staging folder's "old" before anything else moves. *direct tells
// whether it is such an entry.
int set_aside_indirect(Handle module, StagingFolder* staging, Handle folder_path, Handle receiving,
                       bool* direct) {
  Object replaced = path_abspath(module, folder_path);
  Object parent = replaced ? path_dirname(module, replaced) : Object();
  Object received = parent ? path_abspath(module, receiving) : Object();
  const int same = received ? equal(parent, received) : -1;
  const int exists = same == 0 ? path_lexists(module, folder_path) : 0;
  if (same < 0 || exists < 0) {
    return -1;
  }
  *direct = same > 0;
  if (exists == 0) {
    return 0;
  }
  Descriptor holder;
  std::string name;
  if (open_folder(parent, &holder) < 0 || last_name(module, replaced, &name) < 0) {
    return -1;
  }
  SwapJournal& journal = staging->journal();
  const int holding = journal.hold(std::move(holder));
  int failed = journal.lift_write_protection(holding, name);
  if (failed == 0) {
    failed = journal.move(holding, name, staging->old_folder(), name);
  }
  return failed == 0 ? 0 : raise_file_error(failed, folder_path);
}

// The swap (archive/staged_placement.hpp), every step in the staging
// folder's journal.
int swap_in(Handle module, StagingFolder* staging, Handle folder_path, Handle receiving) {
  bool direct = false;
  StagedPlacement placement;
  if (set_aside_indirect(module, staging, folder_path, receiving, &direct) < 0 ||
      make_receiving(module, &staging->journal(), receiving, &placement.receiving) < 0 ||
      (direct && last_name(module, folder_path, &placement.replaced) < 0)) {
    return -1;
  }
  placement.staged = staging->new_folder();
  placement.staging = staging->folder();
  placement.old_folder = staging->old_folder();
  std::string failed_at;
  const int failed = place_staged(placement, &staging->journal(), &failed_at);
  if (failed == 0) {
    return 0;
  }
  Object where = failed_at.empty() ? Object::borrow(receiving)
                                   : path_join(module, receiving, failed_at.c_str());
  return where ? raise_file_error(failed, where) : -1;
}

int unpack_and_swap(Handle module, Handle archive_path, Handle folder_path, Handle receiving,
                    StagingFolder* staging) {
  std::vector<std::string> links;
  Object staged = path_join(module, staging->view(), "new");
  if (!staged ||
      extract_archive_into(module, archive_path, staging->new_folder(), staging->real() + "/new",
                           &links) < 0 ||
      check_links_in_place(module, staged, receiving, folder_path, links) < 0) {
    return -1;
  }
  Object replaced = path_abspath(module, folder_path);
  const Handle top_level = replaced;
  if (!replaced || check_replacements(module, staged, receiving, &top_level) < 0) {
    return -1;
  }
  return swap_in(module, staging, folder_path, receiving);
}

}  // namespace

int extract_over_folder(Handle module, Handle archive_path, Handle folder_path) {
  Object receiving = receiving_folder(module, folder_path);
  Object place = receiving ? staging_place(module, receiving, folder_path) : Object();
  if (!place) {
    return -1;
  }
  // Any way out before finish() undoes the swap and removes the staging
  // folder (staging_folder.hpp).
  StagingFolder staging;
  if (staging.open(place, kStagingPrefix) < 0) {
    return -1;
  }
  if (unpack_and_swap(module, archive_path, folder_path, receiving, &staging) < 0) {
    return staging.abandon(module);
  }
  return staging.finish(module);
}

}  // namespace morvath::relquin
