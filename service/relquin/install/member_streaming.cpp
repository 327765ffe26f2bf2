#include "relquin/install/member_streaming.hpp"

#include <unistd.h>

#include <array>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <string>

#include "common/call.hpp"
#include "common/module_names.hpp"
#include "relquin/host/file_system_bytes.hpp"
#include "relquin/install/inflated_stream.hpp"
#include "relquin/install/member_check.hpp"

namespace morvath::relquin {

namespace {

enum class MemberKind { kFolder, kSymbolicLink, kHardLink, kFile };

// A placement failure as the caller sees it: a link or a climb on the way
// is a refusal of the member, anything else the file system's own error.
int raise_placement(Handle module, Handle name, int error_number, bool hard_link) {
  if (hard_link && error_number == ENOENT) {
    return raise_refused_member(module, name, "it is a hard link to a member not yet unpacked");
  }
  if (error_number == ELOOP || error_number == EXDEV) {
    return raise_refused_member(module, name,
                                "its path runs through a symbolic link or out of the folder");
  }
  errno = error_number;
  PyErr_SetFromErrnoWithFilenameObject(PyExc_OSError, name.ptr());
  return -1;
}

int member_kind(Handle member, MemberKind* kind) {
  struct KindTest {
    const char* method;
    MemberKind kind;
  };
  static constexpr std::array<KindTest, 3> kTests{{{"isdir", MemberKind::kFolder},
                                                   {"issym", MemberKind::kSymbolicLink},
                                                   {"islnk", MemberKind::kHardLink}}};
  for (const KindTest& test : kTests) {
    const int yes = truth_of_method(member, test.method);
    if (yes < 0) {
      return -1;
    }
    if (yes > 0) {
      *kind = test.kind;
      return 0;
    }
  }
  *kind = MemberKind::kFile;  // unknown kinds unpack as files, as in tarfile
  return 0;
}

int member_mode(Handle member, mode_t* mode) {
  Object value = getattr(member, "mode");
  const long bits = value ? PyLong_AsLong(value.ptr()) : -1;
  if (bits == -1 && PyErr_Occurred() != nullptr) {
    return -1;
  }
  *mode = static_cast<mode_t>(bits);
  return 0;
}

int member_times(Handle member, MemberTimes* times) {
  Object value = getattr(member, "mtime");
  const double seconds = value ? PyFloat_AsDouble(value.ptr()) : -1;
  if (seconds == -1 && PyErr_Occurred() != nullptr) {
    return -1;
  }
  times->modified = seconds;
  return 0;
}

// The member's size and where its data begins in the inflated stream.
int member_extent(Handle member, std::uint64_t* offset, std::uint64_t* size) {
  Object begins = getattr(member, "offset_data");
  Object length = begins ? getattr(member, "size") : Object();
  const unsigned long long first = length ? PyLong_AsUnsignedLongLong(begins.ptr()) : 0;
  const unsigned long long bytes = length ? PyLong_AsUnsignedLongLong(length.ptr()) : 0;
  if (PyErr_Occurred() != nullptr) {
    return -1;
  }
  *offset = first;
  *size = bytes;
  return 0;
}

// Copies the member's data from the stream, where tarfile left it just
// after the member's header, straight into `fd`.
int copy_data(Handle module, InflatedStream* stream, Handle member, int fd, Handle name) {
  std::uint64_t offset = 0;
  std::uint64_t size = 0;
  if (member_extent(member, &offset, &size) < 0) {
    return -1;
  }
  if (offset < stream->position()) {
    PyErr_SetString(PyExc_OSError, "the archive's stream only moves forward");
    return -1;
  }
  return stream->skip(offset - stream->position()) < 0 ? -1
                                                       : stream->copy_to(module, fd, size, name);
}

int write_file(Handle module, InflatedStream* stream, Handle member, Handle name,
               const std::string& name_bytes, ConfinedWriter* writer) {
  mode_t mode = 0;
  MemberTimes times;
  if (member_mode(member, &mode) < 0 || member_times(member, &times) < 0) {
    return -1;
  }
  Descriptor file;
  if (const int failed = writer->open_file(name_bytes, &file)) {
    return raise_placement(module, name, failed, false);
  }
  if (copy_data(module, stream, member, file.get(), name) < 0) {
    return -1;
  }
  if (const int failed = ConfinedWriter::finish_file(std::move(file), mode, times)) {
    return raise_placement(module, name, failed, false);
  }
  return 0;
}

int write_link(Handle module, Handle member, Handle name, const std::string& name_bytes,
               ConfinedWriter* writer, bool hard) {
  Object target = getattr(member, "linkname");
  std::string target_bytes;
  if (!target || file_system_bytes(target, &target_bytes) < 0) {
    return -1;
  }
  const int failed = hard ? writer->make_hard_link(name_bytes, target_bytes)
                          : writer->make_symbolic_link(name_bytes, target_bytes);
  return failed != 0 ? raise_placement(module, name, failed, hard) : 0;
}

int write_member(Handle module, InflatedStream* stream, Handle member, ConfinedWriter* writer) {
  Object name = getattr(member, "name");
  std::string name_bytes;
  MemberKind kind = MemberKind::kFile;
  if (!name || file_system_bytes(name, &name_bytes) < 0 || member_kind(member, &kind) < 0) {
    return -1;
  }
  switch (kind) {
    case MemberKind::kFolder: {
      mode_t mode = 0;
      MemberTimes times;
      if (member_mode(member, &mode) < 0 || member_times(member, &times) < 0) {
        return -1;
      }
      const int failed = writer->make_folder(name_bytes, mode, times);
      return failed != 0 ? raise_placement(module, name, failed, false) : 0;
    }
    case MemberKind::kSymbolicLink:
      return write_link(module, member, name, name_bytes, writer, false);
    case MemberKind::kHardLink:
      return write_link(module, member, name, name_bytes, writer, true);
    case MemberKind::kFile:
      break;
  }
  return write_file(module, stream, member, name, name_bytes, writer);
}

}  // namespace

int stream_members(Handle module, Handle archive, InflatedStream* stream, MemberCheck* check,
                   ConfinedWriter* writer) {
  Object members = Object::steal(PyObject_GetIter(archive.ptr()));
  if (!members) {
    return -1;
  }
  while (Object member = Object::steal(PyIter_Next(members.ptr()))) {
    if (check->check(member) < 0 || write_member(module, stream, member, writer) < 0) {
      return -1;
    }
  }
  if (PyErr_Occurred() != nullptr) {
    return -1;
  }
  if (const int failed = writer->finish()) {
    errno = failed;
    PyErr_SetFromErrno(PyExc_OSError);
    return -1;
  }
  return 0;
}

}  // namespace morvath::relquin
