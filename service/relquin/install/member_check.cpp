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

// Refusal reasons the tests and the README name.
constexpr const char* kOutside = "it would land outside the destination";
constexpr const char* kClimbsOutOfLink = "its path climbs with \"..\" out of a symbolic link";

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

std::string MemberCheck::below(const std::string& relative) const {
  return relative.empty() ? folder_ : folder_ + (folder_ == "/" ? "" : "/") + relative;
}

int MemberCheck::read_name(Handle name, const std::string& name_bytes, const char* what,
                           std::vector<std::string>* components) {
  std::vector<std::string> climbs;
  if (!split_name(name_bytes, components, &climbs)) {
    return refuse(name, kOutside);
  }
  bool link = false;
  std::string target;
  for (const std::string& climb : climbs) {
    if (const int failed = lookup_(below(climb), &link, &target)) {
      return refuse_path(name, what, failed);
    }
    if (link) {
      return refuse(name, kClimbsOutOfLink);
    }
  }
  // A link on the way is refused by the writer, which follows none; a file
  // on the way is found here, so that it is a refused member too.
  if (const int failed = lookup_(below(joined(*components, components->size())), &link, &target)) {
    return refuse_path(name, what, failed);
  }
  return 0;
}

int MemberCheck::refuse_kind(Handle member, Handle name) {
  const int device = truth_of_method(member, "isdev");
  if (device <= 0) {
    const int sparse = device == 0 ? truth_of_method(member, "issparse") : -1;
    if (sparse > 0) {
      return refuse(name, "it is a sparse file, a member of a kind not supported");
    }
    return sparse < 0 ? -1 : 0;
  }
  const int pipe = truth_of_method(member, "isfifo");
  if (pipe < 0) {
    return -1;
  }
  return refuse(name, pipe > 0 ? "it is a pipe" : "it is a device");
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
  if (refuse_kind(member, name) < 0) {
    return -1;
  }
  std::string name_bytes;
  if (file_system_bytes(name, &name_bytes) < 0) {
    return -1;
  }
  if (!name_bytes.empty() && name_bytes.front() == '/') {
    return refuse(name, "its name is absolute");
  }
  std::vector<std::string> components;
  if (read_name(name, name_bytes, "its path", &components) < 0) {
    return -1;
  }
  const int symbolic = truth_of_method(member, "issym");
  const int hard = symbolic == 0 ? truth_of_method(member, "islnk") : 0;
  if (symbolic < 0 || hard < 0) {
    return -1;
  }
  if ((symbolic != 0 || hard != 0) && components.empty()) {
    return refuse(name, "it is a link in the place of the destination itself");
  }
  if (symbolic != 0 || hard != 0) {
    Object target = getattr(member, "linkname");
    std::string target_bytes;
    if (link_target(name, target, &target_bytes) < 0) {
      return -1;
    }
    const int checked = symbolic != 0 ? check_symbolic_link(name, components, target_bytes)
                                      : check_hard_link(name, components, target_bytes);
    if (checked < 0) {
      return -1;
    }
  }
  return drop_set_id_bits(member);
}

int MemberCheck::link_target(Handle name, Handle target, std::string* target_bytes) {
  const int null_in_target = target ? holds_null(target) : -1;
  if (null_in_target < 0) {
    return -1;
  }
  if (null_in_target > 0) {
    return refuse(name, "its link target holds a null character");
  }
  if (file_system_bytes(target, target_bytes) < 0) {
    return -1;
  }
  if (!target_bytes->empty() && target_bytes->front() == '/') {
    return refuse(name, "it links to an absolute path");
  }
  return 0;
}

// A symbolic link is read from its own folder, which the writer reaches
// without following links, so that folder is taken as it is named.
int MemberCheck::check_symbolic_link(Handle name, const std::vector<std::string>& components,
                                     const std::string& target_bytes) {
  const std::string parent = below(joined(components, components.size() - 1));
  std::string landing;
  const int failed = resolve_path_in(parent, target_bytes, lookup_, &landing);
  if (failed != 0 && !leads_nowhere(failed)) {
    return refuse_path(name, "its link target", failed);
  }
  if (failed == 0 && !lies_within(landing, folder_)) {
    return refuse(name, "it links outside the destination");
  }
  links_.push_back({parent, components.back(), Object::borrow(name)});
  return 0;
}

// A hard link's target is a member name, read as every name is. One that
// names a symbolic link becomes a second link of the same text in the hard
// link's own folder, so it is checked there as a symbolic link member.
int MemberCheck::check_hard_link(Handle name, const std::vector<std::string>& components,
                                 const std::string& target_bytes) {
  std::vector<std::string> source;
  std::vector<std::string> climbs;
  if (!split_name(target_bytes, &source, &climbs)) {
    return refuse(name, "it is a hard link to a file outside the destination");
  }
  bool link = false;
  std::string link_text;
  for (const std::string& climb : climbs) {
    if (const int failed = lookup_(below(climb), &link, &link_text)) {
      return refuse_path(name, "its link target", failed);
    }
    if (link) {
      return refuse(name, kClimbsOutOfLink);
    }
  }
  if (const int failed = lookup_(below(joined(source, source.size())), &link, &link_text)) {
    return refuse_path(name, "its link target", failed);
  }
  if (!link) {
    return 0;
  }
  if (!link_text.empty() && link_text.front() == '/') {
    return refuse(name, "it links to an absolute path");
  }
  return check_symbolic_link(name, components, link_text);
}

int MemberCheck::check_links_again() {
  for (const CheckedLink& link : links_) {
    std::string landing;
    const int failed = resolve_path_in(link.parent, link.last, lookup_, &landing);
    if (failed != 0 && !leads_nowhere(failed)) {
      return refuse_path(link.name, "its link target", failed);
    }
    if (failed == 0 && !lies_within(landing, folder_)) {
      return refuse(link.name, "it links outside the destination");
    }
  }
  return 0;
}

std::vector<std::string> MemberCheck::link_names() const {
  std::vector<std::string> names;
  names.reserve(links_.size());
  const std::size_t skipped = folder_ == "/" ? 1 : folder_.size() + 1;
  for (const CheckedLink& link : links_) {
    names.push_back(link.parent.size() > folder_.size()
                        ? link.parent.substr(skipped) + "/" + link.last
                        : link.last);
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
