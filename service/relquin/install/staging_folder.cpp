#include "relquin/install/staging_folder.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <memory>

#include "common/call.hpp"
#include "common/files.hpp"
#include "common/module_names.hpp"
#include "common/pending_error.hpp"
#include "relquin/archive/stale_staging.hpp"
#include "relquin/archive/tree_removal.hpp"
#include "relquin/host/command_exit.hpp"
#include "relquin/host/file_system_bytes.hpp"

namespace morvath::relquin {

namespace {

constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

int open_place(Handle place, Descriptor* opened) {
  std::string encoded;
  if (file_system_bytes(place, &encoded) < 0) {
    return -1;
  }
  // The place may be reached through links of the operator's own.
  *opened = Descriptor(::open(encoded.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  return *opened ? 0 : raise_file_error(errno, place);
}

int open_inside(int folder, const char* name, Descriptor* opened) {
  if (::mkdirat(folder, name, 0700) != 0) {
    return errno;
  }
  *opened = Descriptor(::openat(folder, name, kFolderFlags));
  return *opened ? 0 : errno;
}

}  // namespace

Object make_staging_folder(Handle parent, Handle prefix) {
  // tempfile's own mkdtemp, imported at each use like every module the
  // namespace does not bind: its name rule, retries, os.mkdir call and
  // audit event stay exactly the host's. A native mkdtemp(3) would differ
  // in the names it draws and bypass a replaced os.mkdir.
  Object mkdtemp = getattr(import_module("tempfile"), "mkdtemp");
  return call(mkdtemp, {}, {{"prefix", prefix}, {"dir", parent}});
}

int raise_file_error(int error_number, Handle path) {
  errno = error_number;
  PyErr_SetFromErrnoWithFilenameObject(PyExc_OSError, path.ptr());
  return -1;
}

StagingFolder::~StagingFolder() {
  if (finished_ || !folder_) {
    return;
  }
  journal_.undo();
  if (journal_.all_back()) {
    remove_held_folder(folder_.get(), real_);
  }
}

int StagingFolder::open(Handle place, const char* prefix) {
  if (open_place(place, &place_) < 0) {
    return -1;
  }
  clear_stale_staging(place_.get(), prefix);
  return make(place, prefix);
}

int StagingFolder::make(Handle place, const char* prefix) {
  path_ = make_staging_folder(place, text(prefix));
  std::string encoded;
  if (!path_ || file_system_bytes(path_, &encoded) < 0) {
    return -1;
  }
  Descriptor made(::open(encoded.c_str(), kFolderFlags));
  struct stat status {};
  if (!made || ::fstat(made.get(), &status) != 0) {
    return raise_file_error(errno, path_);
  }
  // Someone who put their own folder in its place gets nothing of ours.
  if (status.st_uid != ::geteuid() || (status.st_mode & 077) != 0) {
    return raise_file_error(EPERM, path_);
  }
  std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(encoded.c_str(), nullptr),
                                                       &std::free);
  if (!resolved) {
    return raise_file_error(errno, path_);
  }
  real_ = resolved.get();
  folder_ = std::move(made);
  int failed = lock_staging(folder_.get());
  if (failed == 0) {
    failed = open_inside(folder_.get(), "new", &new_);
  }
  if (failed == 0) {
    failed = open_inside(folder_.get(), "old", &old_);
  }
  if (failed != 0) {
    return raise_file_error(failed, path_);
  }
  view_ = ::access("/proc/self/fd", X_OK) == 0
              ? Object::steal(PyUnicode_FromFormat("/proc/self/fd/%d", folder_.get()))
              : path_;
  return view_ ? 0 : -1;
}

int StagingFolder::abandon(Handle module) {
  PendingError failure;
  journal_.undo();
  finished_ = true;
  if (!folder_) {
    return failure.restore();
  }
  if (journal_.all_back()) {
    remove_held_folder(folder_.get(), real_);
    return failure.restore();
  }
  Object kept = path_realpath(module, view_);
  if (!kept ||
      say(module, Object::steal(PyUnicode_FromFormat(
                      "Could not put the old folder back; it is kept in %S", kept.ptr()))) < 0) {
    PyErr_Clear();  // the install's own error is the one reported
  }
  return failure.restore();
}

int StagingFolder::finish(Handle module) {
  journal_.commit();
  finished_ = true;
  mark_staging_done(folder_.get());
  if (remove_held_folder(folder_.get(), real_) == 0) {
    return 0;
  }
  // Where the folder is now, even if it was renamed meanwhile.
  Object left = path_realpath(module, view_);
  return say(module, left ? Object::steal(PyUnicode_FromFormat(
                                "Could not remove the old folder set aside in %S", left.ptr()))
                          : Object());
}

}  // namespace morvath::relquin
