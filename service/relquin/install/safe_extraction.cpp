#include "relquin/install/safe_extraction.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <memory>
#include <string>

#include "common/module_names.hpp"
#include "relquin/archive/confined_writer.hpp"
#include "relquin/archive/path_resolution.hpp"
#include "relquin/host/file_system_bytes.hpp"
#include "relquin/host/host_files.hpp"
#include "relquin/install/member_check.hpp"
#include "relquin/install/member_streaming.hpp"

namespace morvath::relquin {

namespace {

// The link lookup of the folder open as `folder`: paths below
// `folder_text` are read through the descriptor, never through the path.
LinkLookup lookup_beneath(int folder, const std::string& folder_text) {
  return [folder, folder_text](const std::string& path, bool* link, std::string* target) {
    if (!lies_within(path, folder_text) || path == folder_text) {
      return look_up_link(path, link, target);
    }
    const std::string relative = path.substr(folder_text == "/" ? 1 : folder_text.size() + 1);
    *link = false;
    target->clear();
    struct stat status {};
    if (::fstatat(folder, relative.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
      return errno == ENOENT ? 0 : errno;
    }
    if (!S_ISLNK(status.st_mode)) {
      return 0;
    }
    std::string buffer(static_cast<std::size_t>(status.st_size) + 1, '\0');
    const ssize_t length = ::readlinkat(folder, relative.c_str(), buffer.data(), buffer.size());
    if (length < 0) {
      return errno;
    }
    if (static_cast<std::size_t>(length) >= buffer.size()) {
      return ENAMETOOLONG;  // it grew meanwhile
    }
    buffer.resize(static_cast<std::size_t>(length));
    *link = true;
    *target = std::move(buffer);
    return 0;
  };
}

// The destination as an absolute path without links, as the check needs it.
int resolved_folder(Handle destination, std::string* encoded, std::string* folder) {
  if (file_system_bytes(destination, encoded) < 0) {
    return -1;
  }
  std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(encoded->c_str(), nullptr),
                                                       &std::free);
  if (!resolved) {
    PyErr_SetFromErrnoWithFilenameObject(PyExc_OSError, destination.ptr());
    return -1;
  }
  *folder = resolved.get();
  return 0;
}

}  // namespace

int extract_archive_into(Handle module, Handle archive_path, int folder,
                         const std::string& folder_text, std::vector<std::string>* links) {
  MemberCheck check(module, folder_text, lookup_beneath(folder, folder_text));
  Object archive = call_module_function(module, "tarfile", "open", {archive_path, text("r:gz")});
  if (!archive) {
    return -1;
  }
  ConfinedWriter writer(folder);
  const int written = stream_members(module, archive, &check, &writer);
  if (close_file(archive) < 0 || written < 0 || check.check_links_again() < 0) {
    return -1;
  }
  if (links != nullptr) {
    *links = check.link_names();
  }
  return 0;
}

int extract_archive_safely(Handle module, Handle archive_path, Handle destination,
                           std::vector<std::string>* links) {
  std::string encoded;
  std::string folder_text;
  if (resolved_folder(destination, &encoded, &folder_text) < 0) {
    return -1;
  }
  const Descriptor folder(::open(folder_text.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!folder) {
    PyErr_SetFromErrnoWithFilenameObject(PyExc_OSError, destination.ptr());
    return -1;
  }
  return extract_archive_into(module, archive_path, folder.get(), folder_text, links);
}

}  // namespace morvath::relquin
