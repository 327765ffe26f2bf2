#include "relquin/install/safe_extraction.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "common/call.hpp"
#include "common/module_names.hpp"
#include "relquin/archive/confined_writer.hpp"
#include "relquin/archive/path_resolution.hpp"
#include "relquin/host/file_system_bytes.hpp"
#include "relquin/host/host_files.hpp"
#include "relquin/install/inflated_stream.hpp"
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

constexpr std::uint64_t kBlockBytes = 512;

// tarfile ends its members quietly at a header it cannot read once one
// member was read: the block where it stopped must be the end marker (all
// zeros) or the end of the data, else the archive is damaged. The rest of
// the stream is read as well, so its check value and length are checked
// (a damaged one raises the gzip reader's own error).
int read_to_end(Handle module, Handle archive, InflatedStream* stream) {
  Object offset = getattr(archive, "offset");
  const unsigned long long place = offset ? PyLong_AsUnsignedLongLong(offset.ptr()) : 0;
  if (PyErr_Occurred() != nullptr) {
    return -1;
  }
  if (place > stream->position() && stream->skip(place - stream->position()) < 0) {
    return -1;
  }
  const int damaged = stream->rest_holds_data(kBlockBytes);
  if (damaged <= 0) {
    return damaged;
  }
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

// tarfile.open(archive_path, "r:", fileobj=stream), failing as the host's
// "r:gz" mode fails: a stream that is no gzip (an OSError) is
// tarfile.ReadError("not a gzip file"), raised from it.
Object open_archive(Handle module, Handle archive_path, Handle file) {
  Object archive = call_module_function(module, "tarfile", "open", {archive_path, text("r:")},
                                        {{"fileobj", file}});
  if (archive || PyErr_ExceptionMatches(PyExc_OSError) == 0) {
    return archive;
  }
  PyObject* type = nullptr;
  PyObject* value = nullptr;
  PyObject* traceback = nullptr;
  PyErr_Fetch(&type, &value, &traceback);
  PyErr_NormalizeException(&type, &value, &traceback);
  const Object kind = Object::steal(type);
  const Object trace = Object::steal(traceback);
  Object cause = Object::steal(value);
  if (trace && cause) {
    PyException_SetTraceback(cause.ptr(), trace.ptr());
  }
  Object error_type = lookup_attr(module, "tarfile", "ReadError");
  Object error = error_type ? call(error_type, {text("not a gzip file")}) : Object();
  if (error && cause) {
    PyException_SetCause(error.ptr(), Object::borrow(cause).release());
    PyException_SetContext(error.ptr(), cause.release());
    PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(error.ptr())), error.ptr());
  }
  return {};
}

// Closes the stream (stopping its threads) when the unpacking ends.
class StreamStop {
 public:
  explicit StreamStop(InflatedStream*& stream) : stream_(stream) {}
  StreamStop(const StreamStop&) = delete;
  StreamStop& operator=(const StreamStop&) = delete;
  StreamStop(StreamStop&&) = delete;
  StreamStop& operator=(StreamStop&&) = delete;
  ~StreamStop() {
    if (stream_ != nullptr) {
      stream_->close();
    }
  }

 private:
  InflatedStream*& stream_;
};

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

namespace {

// The unpacking proper, from the archive file open as `source`.
int unpack(Handle module, Handle archive_path, int source, MemberCheck* check, int folder) {
  InflatedStream* stream = nullptr;
  Object file = inflated_file(source, &stream);
  // The stream's threads read `source`: they stop before it is closed, on
  // every way out.
  const StreamStop stop(stream);
  Object archive = file ? open_archive(module, archive_path, file) : Object();
  if (!archive) {
    return -1;
  }
  ConfinedWriter writer(folder);
  const int written = stream_members(module, archive, stream, check, &writer) < 0 ||
                              read_to_end(module, archive, stream) < 0
                          ? -1
                          : 0;
  return close_file(archive) < 0 || written < 0 ? -1 : 0;
}

}  // namespace

int extract_archive_into(Handle module, Handle archive_path, int folder,
                         const std::string& folder_text, std::vector<std::string>* links) {
  MemberCheck check(module, folder_text, lookup_beneath(folder, folder_text));
  Object source = open_file(module, archive_path, "rb");
  const int fd = source ? PyObject_AsFileDescriptor(source.ptr()) : -1;
  if (fd < 0) {
    return source ? close_file(source), -1 : -1;
  }
  const int unpacked = unpack(module, archive_path, fd, &check, folder);
  if (close_file(source) < 0 || unpacked < 0 || check.check_links_again() < 0) {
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
