#include "relquin/install/member_check.hpp"

#include <sys/stat.h>

#include <cstring>

#include "common/call.hpp"
#include "common/module_names.hpp"
#include "relquin/archive/path_resolution.hpp"
#include "relquin/host/file_system_bytes.hpp"

namespace morvath::relquin {

namespace {

// 1 when the text holds a null character, which no file name can.
int holds_null(Handle text) {
  if (!PyUnicode_Check(text.ptr())) {
    return 0;
  }
  const Py_ssize_t found = PyUnicode_FindChar(text.ptr(), 0, 0, PyUnicode_GetLength(text.ptr()), 1);
  if (found == -2) {
    return -1;
  }
  return found >= 0 ? 1 : 0;
}

// The folder part of a member name, with its final "/", or "" for a name
// directly in the destination.
std::string folder_of(const std::string& name) {
  const std::size_t slash = name.rfind('/');
  return slash == std::string::npos ? std::string() : name.substr(0, slash + 1);
}

}  // namespace

int raise_refused_member(Handle module, Handle name, const char* reason) {
  Object error_type = lookup_attr(module, "tarfile", "TarError");
  Object message =
      error_type
          ? Object::steal(PyUnicode_FromFormat("refused archive member %R: %s", name.ptr(), reason))
          : Object();
  if (message) {
    PyErr_SetObject(error_type.ptr(), message.ptr());
  }
  return -1;
}

int MemberCheck::refuse(Handle name, const char* reason) {
  return raise_refused_member(module_, name, reason);
}

int MemberCheck::refuse_path(Handle name, const char* what, int error_number) {
  const std::string reason =
      std::string(what) + " cannot be followed (" + std::strerror(error_number) + ")";
  return refuse(name, reason.c_str());
}

int MemberCheck::check(Handle member) {
  Object name = getattr(member, "name");
  const int null_in_name = name ? holds_null(name) : -1;
  if (null_in_name < 0) {
    return -1;
  }
  if (null_in_name > 0) {
    return refuse(name, "its name holds a null character");
  }
  const int device = truth_of_method(member, "isdev");
  if (device < 0) {
    return -1;
  }
  if (device > 0) {
    const int pipe = truth_of_method(member, "isfifo");
    if (pipe < 0) {
      return -1;
    }
    return refuse(name, pipe > 0 ? "it is a pipe" : "it is a device");
  }
  std::string name_bytes;
  if (file_system_bytes(name, &name_bytes) < 0) {
    return -1;
  }
  if (!name_bytes.empty() && name_bytes.front() == '/') {
    return refuse(name, "its name is absolute");
  }
  std::string landing;
  if (const int failed = resolve_path_in(folder_, name_bytes, lookup_, &landing)) {
    return refuse_path(name, "its path", failed);
  }
  if (!lies_within(landing, folder_)) {
    return refuse(name, "it would land outside the destination");
  }
  const int symbolic = truth_of_method(member, "issym");
  const int hard = symbolic == 0 ? truth_of_method(member, "islnk") : 0;
  if (symbolic < 0 || hard < 0) {
    return -1;
  }
  if ((symbolic != 0 || hard != 0) && check_link(member, name, name_bytes, symbolic != 0) < 0) {
    return -1;
  }
  return drop_set_id_bits(member);
}

int MemberCheck::check_link(Handle member, Handle name, const std::string& name_bytes,
                            bool symbolic) {
  Object target = getattr(member, "linkname");
  const int null_in_target = target ? holds_null(target) : -1;
  if (null_in_target < 0) {
    return -1;
  }
  if (null_in_target > 0) {
    return refuse(name, "its link target holds a null character");
  }
  std::string target_bytes;
  if (file_system_bytes(target, &target_bytes) < 0) {
    return -1;
  }
  if (!target_bytes.empty() && target_bytes.front() == '/') {
    return refuse(name, "it links to an absolute path");
  }
  // A symbolic link is read from its own folder, a hard link's target is a
  // member name (tarfile joins it to the destination).
  const std::string target_path = symbolic ? folder_of(name_bytes) + target_bytes : target_bytes;
  std::string landing;
  const int failed = resolve_path_in(folder_, target_path, lookup_, &landing);
  if (failed != 0 && !(symbolic && leads_nowhere(failed))) {
    return refuse_path(name, "its link target", failed);
  }
  if (failed == 0 && !lies_within(landing, folder_)) {
    return refuse(name, symbolic ? "it links outside the destination"
                                 : "it is a hard link to a file outside the destination");
  }
  if (symbolic) {
    links_.emplace_back(name_bytes, Object::borrow(name));
  }
  return 0;
}

int MemberCheck::check_links_again() {
  for (const auto& [name_bytes, name] : links_) {
    std::string landing;
    const int failed = resolve_path_in(folder_, name_bytes, lookup_, &landing);
    if (failed != 0 && !leads_nowhere(failed)) {
      return refuse_path(name, "its link target", failed);
    }
    if (failed == 0 && !lies_within(landing, folder_)) {
      return refuse(name, "it links outside the destination");
    }
  }
  return 0;
}

std::vector<std::string> MemberCheck::link_names() const {
  std::vector<std::string> names;
  names.reserve(links_.size());
  for (const auto& link : links_) {
    names.push_back(link.first);
  }
  return names;
}

int MemberCheck::drop_set_id_bits(Handle member) {
  Object mode = getattr(member, "mode");
  if (!mode) {
    return -1;
  }
  if (!PyLong_Check(mode.ptr())) {
    return 0;
  }
  const long bits = PyLong_AsLong(mode.ptr());
  if (bits == -1 && PyErr_Occurred() != nullptr) {
    return -1;
  }
  constexpr long kSetIdBits = S_ISUID | S_ISGID;
  if ((bits & kSetIdBits) == 0) {
    return 0;
  }
  return setattr(member, "mode", integer(bits & ~kSetIdBits));
}

}  // namespace morvath::relquin
