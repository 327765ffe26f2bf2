#include "relquin/install/update_folder.hpp"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "relquin/archive/descriptor.hpp"
#include "relquin/archive/tree_removal.hpp"
#include "relquin/host/file_system_bytes.hpp"
#include "relquin/install/staging_folder.hpp"

namespace morvath::relquin {

namespace {

constexpr mode_t kPrivate = 0700;

// The folder that holds the update folder, and its name there.
struct Place {
  Descriptor holder;
  std::string name;
};

int open_place(Handle path, Place* place) {
  std::string encoded;
  if (file_system_bytes(path, &encoded) < 0) {
    return -1;
  }
  const std::size_t slash = encoded.rfind('/');
  if (slash == std::string::npos || slash + 1 == encoded.size()) {
    return raise_file_error(EINVAL, path);
  }
  place->name = encoded.substr(slash + 1);
  const std::string holder = slash == 0 ? "/" : encoded.substr(0, slash);
  place->holder = Descriptor(::open(holder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  return place->holder ? 0 : raise_file_error(errno, path);
}

// "name (uid N)", or "uid N" for an id the system has no name for.
std::string owner_text(uid_t uid) {
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  std::string number = "uid " + std::to_string(uid);
  if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr) {
    return number;
  }
  return std::string(found->pw_name) + " (" + number + ")";
}

int refuse(Handle path, const std::string& what) {
  // A user name is the system's bytes, not always UTF-8: decoded as the
  // host decodes what the system gives (os.fsdecode), so the refusal is
  // never turned into a UnicodeDecodeError.
  Object message = Object::steal(
      PyUnicode_DecodeFSDefaultAndSize(what.data(), static_cast<Py_ssize_t>(what.size())));
  Object error = message ? Object::steal(PyObject_CallFunction(PyExc_FileExistsError, "iOO", EEXIST,
                                                               message.ptr(), path.ptr()))
                         : Object();
  if (error) {
    PyErr_SetObject(PyExc_FileExistsError, error.ptr());
  }
  return -1;
}

// 0 when nothing stands there or only something of the caller's own that
// is no link; *present says whether anything does.
int check_place(Handle path, const Place& place, bool* present) {
  struct stat status {};
  if (::fstatat(place.holder.get(), place.name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
    *present = false;
    return errno == ENOENT ? 0 : raise_file_error(errno, path);
  }
  *present = true;
  if (S_ISLNK(status.st_mode)) {
    return refuse(path, "a symbolic link owned by " + owner_text(status.st_uid) +
                            " stands at the update folder");
  }
  if (status.st_uid != ::geteuid()) {
    return refuse(
        path, "the update folder is owned by " + owner_text(status.st_uid) + ", not by this user");
  }
  return 0;
}

int remove_own(Handle path, const Place& place) {
  const int failed = remove_tree_beneath(place.holder.get(), place.name);
  return failed == 0 ? 0 : raise_file_error(failed, path);
}

}  // namespace

int check_update_folder(Handle path) {
  Place place;
  bool present = false;
  return open_place(path, &place) < 0 ? -1 : check_place(path, place, &present);
}

int make_update_folder(Handle path) {
  Place place;
  bool present = false;
  if (open_place(path, &place) < 0 || check_place(path, place, &present) < 0 ||
      (present && remove_own(path, place) < 0)) {
    return -1;
  }
  if (::mkdirat(place.holder.get(), place.name.c_str(), kPrivate) != 0) {
    return raise_file_error(errno, path);
  }
  // The umask may have taken bits the mode asked for, never added any; the
  // mode is set again through the folder's own descriptor all the same.
  const Descriptor made(::openat(place.holder.get(), place.name.c_str(),
                                 O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  struct stat status {};
  if (!made || ::fchmod(made.get(), kPrivate) != 0 || ::fstat(made.get(), &status) != 0) {
    return raise_file_error(errno, path);
  }
  if (status.st_uid != ::geteuid()) {
    return raise_file_error(EPERM, path);
  }
  return 0;
}

int remove_update_folder(Handle path) {
  Place place;
  bool present = false;
  if (open_place(path, &place) < 0 || check_place(path, place, &present) < 0) {
    return -1;
  }
  return present ? remove_own(path, place) : 0;
}

}  // namespace morvath::relquin
