/*
 * Decides whether a folder is fit to hold a run's results, and finds the folder part of a path.
 * One lstat feeds the tests in turn: link, file type, owner, then mode, so the first that fails
 * picks the exception.
 */
#include "caddor/results/results_folder.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>

#include "caddor/results/system_path.hpp"
#include "common/call.hpp"
#include "common/files.hpp"

namespace morvath::caddor {

namespace {

int refuse(PyObject* error, Handle folder, const char* why) {
  PyErr_Format(error, "results folder refused: %S %s", folder.ptr(), why);
  return -1;
}

// Group or others may add, remove and rename entries; the sticky bit keeps
// them to their own entries.
bool open_to_others(mode_t mode) noexcept {
  // Mode 0775 gives true; 0755 and 01777 give false.
  return (mode & (S_IWGRP | S_IWOTH)) != 0 && (mode & S_ISVTX) == 0;
}

}  // namespace

int check_results_folder(Handle folder, Missing missing) {
  Object bytes = system_path(folder);
  if (!bytes) {
    return -1;
  }
  struct stat info {};
  // lstat describes a link itself; stat would follow it and the link test below could never match.
  if (::lstat(path_text(bytes), &info) != 0) {
    // Only ENOENT can be excused; other errors raise even with kAllowed.
    return errno == ENOENT && missing == Missing::kAllowed ? 0 : raise_for_path(folder);
  }
  if (S_ISLNK(info.st_mode)) {
    return refuse(PyExc_PermissionError, folder, "is a symbolic link");
  }
  if (!S_ISDIR(info.st_mode)) {
    return refuse(PyExc_NotADirectoryError, folder, "is not a folder");
  }
  if (info.st_uid != caller() && info.st_uid != 0) {
    PyErr_Format(PyExc_PermissionError, "results folder refused: %S is owned by uid %lu",
                 folder.ptr(), static_cast<unsigned long>(info.st_uid));
    return -1;
  }
  if (open_to_others(info.st_mode)) {
    // The host's formatting has no octal.
    char why[64];
    // The mask drops the file type bits, so 040775 prints as 0775.
    std::snprintf(why, sizeof why, "may be written by other users (mode %04o, no sticky bit)",
                  static_cast<unsigned>(info.st_mode & 07777));
    return refuse(PyExc_PermissionError, folder, why);
  }
  return 0;
}

Object folder_holding(Handle module, Handle path) {
  Object folder = path_dirname(module, path);
  const int named = truth(folder);
  if (named < 0) {
    return {};
  }
  // A bare file name has an empty dirname, and lstat of an empty path fails with ENOENT instead of
  // examining the current folder.
  return named != 0 ? folder : text(".");
}

}  // namespace morvath::caddor
