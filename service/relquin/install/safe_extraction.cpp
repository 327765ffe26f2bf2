#include "relquin/install/safe_extraction.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <memory>
#include <string>

#include "common/call.hpp"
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

constexpr long long kBlockBytes = 512;
constexpr long long kChunkBytes = 1 << 20;

// 1 when the bytes object holds a byte other than zero, 0 when not, -1 on
// error.
int holds_data(Handle block) {
  char* data = nullptr;
  Py_ssize_t length = 0;
  if (PyBytes_AsStringAndSize(block.ptr(), &data, &length) < 0) {
    return -1;
  }
  for (Py_ssize_t index = 0; index < length; ++index) {
    if (data[index] != 0) {
      return 1;
    }
  }
  return 0;
}

// tarfile ends its members quietly at a header it cannot read once one
// member was read: the block where it stopped must be the end marker (all
// zeros) or the end of the data, else the archive is damaged. The rest of
// the stream is read as well, so the gzip reader checks its check value
// and length (a damaged one raises the reader's own error).
int read_to_end(Handle module, Handle archive) {
  Object stream = getattr(archive, "fileobj");
  Object offset = stream ? getattr(archive, "offset") : Object();
  Object block_size = offset ? integer(kBlockBytes) : Object();
  Object block = block_size && call_method(stream, "seek", {offset})
                     ? call_method(stream, "read", {block_size})
                     : Object();
  const int damaged = block ? holds_data(block) : -1;
  if (damaged < 0) {
    return -1;
  }
  if (damaged > 0) {
    Object error_type = lookup_attr(module, "tarfile", "ReadError");
    Object message =
        error_type ? Object::steal(PyUnicode_FromFormat(
                         "invalid header at offset %S after the last member read", offset.ptr()))
                   : Object();
    if (message) {
      PyErr_SetObject(error_type.ptr(), message.ptr());
    }
    return -1;
  }
  Object chunk_size = integer(kChunkBytes);
  while (true) {
    Object chunk = chunk_size ? call_method(stream, "read", {chunk_size}) : Object();
    const Py_ssize_t length = chunk ? PyObject_Length(chunk.ptr()) : -1;
    if (length <= 0) {
      return length < 0 ? -1 : 0;
    }
  }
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
  const int written =
      stream_members(module, archive, &check, &writer) < 0 || read_to_end(module, archive) < 0 ? -1
                                                                                               : 0;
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
