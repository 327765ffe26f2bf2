#include "relquin/install/staged_extraction.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "common/call.hpp"
#include "common/module_names.hpp"
#include "common/pending_error.hpp"
#include "relquin/archive/descriptor.hpp"
#include "relquin/host/command_exit.hpp"
#include "relquin/host/file_system_bytes.hpp"
#include "relquin/host/host_files.hpp"
#include "relquin/install/links_in_place.hpp"
#include "relquin/install/move_journal.hpp"
#include "relquin/install/safe_extraction.hpp"
#include "relquin/install/staging_folder.hpp"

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

int raise_error_number(int error_number, Handle path) {
  errno = error_number;
  PyErr_SetFromErrnoWithFilenameObject(PyExc_OSError, path.ptr());
  return -1;
}

int raise_is_a_folder(Handle path) { return raise_error_number(EISDIR, path); }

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
      return file > 0 ? raise_error_number(EEXIST, target) : 0;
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

// The folder of a staging folder that holds what an install set aside.
struct Staging {
  Object path;          // as made, for removing it
  Object view;          // how it is reached: through its descriptor
  std::string real;     // its absolute, link-free path when made
  Descriptor folder;    // the staging folder
  Descriptor unpacked;  // its "new" folder, which receives the archive
  int set_aside = 0;    // entries put aside so far
};

// Moves every entry of `staged` into `receiving`, merging folders into real
// folders; a file or link standing in the way is set aside first.
int move_entries(Handle module, MoveJournal* journal, Staging* staging, Handle staged,
                 Handle receiving) {
  return for_each_entry(module, staged, receiving, [&](Handle source, Handle target) {
    const int source_folder = path_is_real_folder(module, source);
    const int target_folder = source_folder > 0 ? path_is_real_folder(module, target) : 0;
    if (source_folder < 0 || target_folder < 0) {
      return -1;
    }
    if (target_folder > 0) {
      return move_entries(module, journal, staging, source, target);
    }
    const int occupied = path_lexists(module, target);
    if (occupied < 0) {
      return -1;
    }
    if (occupied > 0) {
      Object aside_name = Object::steal(PyUnicode_FromFormat("aside-%d", ++staging->set_aside));
      Object aside = aside_name ? path_join(module, staging->view, aside_name) : Object();
      if (!aside || journal->move(target, aside) < 0) {
        return -1;
      }
    }
    return journal->move(source, target);
  });
}

// The receiving folder and the missing folders above it, made in order.
int make_receiving(Handle module, MoveJournal* journal, Handle receiving) {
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
      break;  // the root: its os.mkdir below says what is wrong
    }
    missing.push_back(std::move(folder));
    folder = std::move(above);
  }
  for (auto made = missing.rbegin(); made != missing.rend(); ++made) {
    if (journal->make_folder(*made) < 0) {
      return -1;
    }
  }
  return 0;
}

// folder_path set aside by one rename, then the staged entries moved in.
int swap_in(Handle module, MoveJournal* journal, Staging* staging, Handle folder_path,
            Handle receiving, Handle staged) {
  const int exists = path_lexists(module, folder_path);
  if (exists < 0) {
    return -1;
  }
  if (exists > 0) {
    Object aside = path_join(module, staging->view, "old");
    if (!aside || journal->move(folder_path, aside) < 0) {
      return -1;
    }
  }
  if (make_receiving(module, journal, receiving) < 0) {
    return -1;
  }
  return move_entries(module, journal, staging, staged, receiving);
}

int unpack_and_move(Handle module, Handle archive_path, Handle folder_path, Handle receiving,
                    Staging* staging) {
  std::vector<std::string> links;
  Object staged = path_join(module, staging->view, "new");
  if (!staged ||
      extract_archive_into(module, archive_path, staging->unpacked.get(), staging->real + "/new",
                           &links) < 0 ||
      check_links_in_place(module, staged, receiving, folder_path, links) < 0) {
    return -1;
  }
  Object replaced = path_abspath(module, folder_path);
  const Handle top_level = replaced;
  if (!replaced || check_replacements(module, staged, receiving, &top_level) < 0) {
    return -1;
  }
  MoveJournal journal(module);
  if (swap_in(module, &journal, staging, folder_path, receiving, staged) < 0) {
    journal.undo();
    return -1;
  }
  return 0;
}

int raise_errno_for(Handle path) {
  PyErr_SetFromErrnoWithFilenameObject(PyExc_OSError, path.ptr());
  return -1;
}

// Opens the staging folder just made, checks it is still the caller's own
// private folder (no one swapped it in between), and makes its "new" folder.
int open_staging(Handle place, Staging* staging) {
  staging->path = make_staging_folder(place, text(".relquin-"));
  std::string encoded;
  if (!staging->path || file_system_bytes(staging->path, &encoded) < 0) {
    return -1;
  }
  staging->folder =
      Descriptor(::open(encoded.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  struct stat status {};
  if (!staging->folder || ::fstat(staging->folder.get(), &status) != 0) {
    return raise_errno_for(staging->path);
  }
  if (status.st_uid != ::geteuid() || (status.st_mode & 077) != 0) {
    return raise_error_number(EPERM, staging->path);
  }
  std::unique_ptr<char, decltype(&std::free)> real(::realpath(encoded.c_str(), nullptr),
                                                   &std::free);
  if (!real || ::mkdirat(staging->folder.get(), "new", 0700) != 0) {
    return raise_errno_for(staging->path);
  }
  staging->real = real.get();
  staging->unpacked = Descriptor(
      ::openat(staging->folder.get(), "new", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!staging->unpacked) {
    return raise_errno_for(staging->path);
  }
  // Through /proc the folder is reached by its descriptor wherever it was
  // moved; without /proc, by its path.
  staging->view =
      ::access("/proc/self/fd", X_OK) == 0
          ? Object::steal(PyUnicode_FromFormat("/proc/self/fd/%d", staging->folder.get()))
          : staging->path;
  return staging->view ? 0 : -1;
}

// After a complete install: the staging folder goes, with the old folder
// in it. A failure here leaves the new content in place; one line names
// the folder left over.
int remove_staging(Handle module, const Staging& staging) {
  if (remove_tree(module, staging.path, TreeErrors::kRaise) == 0) {
    return 0;
  }
  PyErr_Clear();
  // Where the folder is now, even if it was renamed meanwhile.
  Object left = path_realpath(module, staging.view);
  return say(module, left ? Object::steal(PyUnicode_FromFormat(
                                "Could not remove the old folder set aside in %S", left.ptr()))
                          : Object());
}

}  // namespace

int extract_over_folder(Handle module, Handle archive_path, Handle folder_path) {
  Object receiving = receiving_folder(module, folder_path);
  Object place = receiving ? staging_place(module, receiving, folder_path) : Object();
  if (!place) {
    return -1;
  }
  Staging staging;
  if (open_staging(place, &staging) < 0 ||
      unpack_and_move(module, archive_path, folder_path, receiving, &staging) < 0) {
    if (staging.path) {
      discard_staging_folder(module, staging.path);
    }
    return -1;
  }
  return remove_staging(module, staging);
}

}  // namespace morvath::relquin
