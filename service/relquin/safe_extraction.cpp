/*
 * Unpacks an archive while a MemberCheck looks at each member in step with tarfile. The
 * destination is resolved first, then the check is wrapped in a capsule that C++ and the Python
 * generator share. The generator calls back into the check for each member, and after the archive
 * is closed the links are checked once more. The link names are handed out only when all of this
 * has succeeded.
 */
#include "relquin/safe_extraction.hpp"

#include <climits>
#include <cstdlib>
#include <memory>
#include <string>

#include "common/entry.hpp"
#include "common/module_functions.hpp"
#include "common/module_names.hpp"
#include "common/python_method.hpp"
#include "relquin/file_system_bytes.hpp"
#include "relquin/host_files.hpp"
#include "relquin/member_check.hpp"

namespace morvath::relquin {

namespace {

// The capsule is made and opened under this one name; PyCapsule_GetPointer fails when the names
// differ.
constexpr const char* kCheckName = "morvath.relquin.member_check";

// Hands every member to `check` just before handing it on.
constexpr const char* kCheckedMembersSource =
    "def checked_members(archive, check):\n"
    "    for member in archive:\n"
    "        check(member)\n"
    "        yield member\n";

// The capsule arrives as the function's self. An empty Object becomes an exception inside the
// generator, which ends extractall before the member is yielded.
PyObject* check_member(PyObject* capsule, PyObject* member) {
  return guarded([&] {
    auto* check = static_cast<MemberCheck*>(PyCapsule_GetPointer(capsule, kCheckName));
    if (check == nullptr || check->check(member) < 0) {
      return Object();
    }
    return none();
  });
}

// Static because a function object keeps a pointer to its PyMethodDef and does not copy it.
PyMethodDef kCheckMember = {"check_member", check_member, METH_O, nullptr};

PyObject* keep_owner(PyObject* /*self*/, PyObject* /*args*/, PyObject* /*kwargs*/) {
  return none().release();
}

PyMethodDef kKeepOwner = {"chown", keyword_function(keep_owner), METH_VARARGS | METH_KEYWORDS,
                          nullptr};

void delete_check(PyObject* capsule) {
  delete static_cast<MemberCheck*>(PyCapsule_GetPointer(capsule, kCheckName));
}

// The generator function, compiled into globals that hold only the builtins.
Object checked_members_function() {
  Object globals = builtins_only_globals();
  return globals
             ? function_from_source(kCheckedMembersSource, "<relquin>", "checked_members", globals)
             : Object();
}

// The destination as an absolute path without links, as the check needs it.
int resolved_folder(Handle destination, std::string* folder) {
  std::string encoded;
  if (file_system_bytes(destination, &encoded) < 0) {
    return -1;
  }
  // With a null buffer realpath allocates the result itself, so it must go back through free. It
  // fails when the folder does not exist.
  std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(encoded.c_str(), nullptr),
                                                       &std::free);
  if (!resolved) {
    PyErr_SetFromErrnoWithFilenameObject(PyExc_OSError, destination.ptr());
    return -1;
  }
  *folder = resolved.get();
  return 0;
}

// archive.extractall(path=destination, members=checked_members(archive,
// check)[, filter=tarfile.fully_trusted_filter]) with ownership kept off.
int extract_checked(Handle module, Handle archive, Handle destination, Handle capsule) {
  // Set on the instance, the function hides the class's chown and is called without the archive as
  // self; it accepts whatever arguments tarfile passes.
  Object keep = Object::steal(PyCFunction_NewEx(&kKeepOwner, nullptr, nullptr));
  if (!keep || setattr(archive, "chown", keep) < 0) {
    return -1;
  }
  Object check = Object::steal(PyCFunction_NewEx(&kCheckMember, capsule.ptr(), nullptr));
  Object generator_function = check ? checked_members_function() : Object();
  // Calling the generator function runs none of its body yet; members are read and checked only as
  // extractall iterates.
  Object members = call(generator_function, {archive, check});
  Object extractall = members ? getattr(archive, "extractall") : Object();
  Object tarfile = extractall ? lookup(module, "tarfile") : Object();
  if (!tarfile) {
    return -1;
  }
  Object trusted = getattr_if_present(tarfile, "fully_trusted_filter");
  // An empty result without an error means that this tarfile has no filters, and extractall is
  // then called without that argument.
  if (!trusted && PyErr_Occurred() != nullptr) {
    return -1;
  }
  Object extracted =
      trusted
          ? call(extractall, {}, {{"path", destination}, {"members", members}, {"filter", trusted}})
          : call(extractall, {}, {{"path", destination}, {"members", members}});
  return extracted ? 0 : -1;
}

}  // namespace

int extract_archive_safely(Handle module, Handle archive_path, Handle destination,
                           std::vector<std::string>* links) {
  std::string folder;
  if (resolved_folder(destination, &folder) < 0) {
    return -1;
  }
  auto* check = new MemberCheck(module, std::move(folder));
  Object capsule = Object::steal(PyCapsule_New(check, kCheckName, delete_check));
  // A capsule that was not made has no destructor to run, so the check is deleted by hand; from
  // here on the capsule owns it.
  if (!capsule) {
    delete check;
    return -1;
  }
  Object archive = call_module_function(module, "tarfile", "open", {archive_path, text("r:gz")});
  if (!archive) {
    return -1;
  }
  const int extracted = extract_checked(module, archive, destination, capsule);
  // Closing comes first in the condition so that a failed unpacking closes the archive too.
  if (close_file(archive) < 0 || extracted < 0) {
    return -1;
  }
  // The plain pointer is still valid because the local capsule lives until the function returns.
  if (check->check_links_again() < 0) {
    return -1;
  }
  if (links != nullptr) {
    *links = check->link_names();
  }
  return 0;
}

}  // namespace morvath::relquin
