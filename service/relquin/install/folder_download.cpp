#include "relquin/install/folder_download.hpp"

#include "common/call.hpp"
#include "common/module_functions.hpp"
#include "common/module_names.hpp"
#include "common/pending_error.hpp"
#include "relquin/forge/release_reading.hpp"
#include "relquin/host/archive_file.hpp"
#include "relquin/host/command_exit.hpp"
#include "relquin/host/host_files.hpp"
#include "relquin/install/staged_extraction.hpp"

namespace morvath::relquin {

namespace {

// Raises ValueError unless str(tar_name) is a plain file name.
int check_plain_name(Handle tar_name) {
  Object name = str(tar_name);
  if (!name) {
    return -1;
  }
  const Py_ssize_t length = PyUnicode_GetLength(name.ptr());
  const Py_ssize_t slash = PyUnicode_FindChar(name.ptr(), '/', 0, length, 1);
  if (slash == -2) {
    return -1;
  }
  const int dot = equal(name, ".");
  const int dots = dot == 0 ? equal(name, "..") : dot;
  if (dots < 0) {
    return -1;
  }
  if (length == 0 || slash >= 0 || dots != 0) {
    PyErr_Format(PyExc_ValueError, "tar_name must be a plain file name, not %R", name.ptr());
    return -1;
  }
  return 0;
}

// The browser_download_url of the first asset named tar_name in the first
// release that has one with an address, with that asset's listed size in
// *size (-1: unknown); None when there is none.
Object asset_address(Handle releases, Handle tar_name, Py_ssize_t* size) {
  Object iterator = Object::steal(PyObject_GetIter(releases.ptr()));
  if (!iterator) {
    return {};
  }
  Object address = none();
  while (Object release = Object::steal(PyIter_Next(iterator.ptr()))) {
    Object assets = assets_of(release);
    Object asset_iterator = assets ? Object::steal(PyObject_GetIter(assets.ptr())) : Object();
    if (!asset_iterator) {
      return {};
    }
    while (Object asset = Object::steal(PyIter_Next(asset_iterator.ptr()))) {
      Object name = call_method(asset, "get", {text("name")});
      const int named = name ? equal(name, tar_name) : -1;
      if (named < 0) {
        return {};
      }
      if (named != 0) {
        address = call_method(asset, "get", {text("browser_download_url")});
        if (address && asset_size(asset, size) < 0) {
          return {};
        }
        break;
      }
    }
    if (!address || PyErr_Occurred() != nullptr) {
      return {};
    }
    // An asset of that name without an address lets the search go on.
    const int found = PyObject_IsTrue(address.ptr());
    if (found < 0) {
      return {};
    }
    if (found > 0) {
      return address;
    }
  }
  return PyErr_Occurred() != nullptr ? Object() : address;
}

// The archive file removed after a failed download or install; the error
// that stopped the call is the one raised, whatever the removal meets.
int remove_after_failure(Handle module, Handle archive_path) {
  PendingError failure;
  if (!call_module_function(module, "os", "remove", {archive_path})) {
    PyErr_Clear();
  }
  return failure.restore();
}

// The asset streamed into a new private file at archive_path. The file is
// created before the asset is asked for, so that a path taken by another
// user stops the call before any of it is fetched; after a failed download
// the partial file goes again.
int download_to_file(Handle module, Handle address, Handle headers, Py_ssize_t size,
                     Handle archive_path) {
  Object file = open_private_file(module, archive_path);
  if (!file) {
    return -1;
  }
  Object fetched = using_file(
      file, [&](Handle opened) { return fetch_asset(module, address, headers, size, opened); });
  if (fetched) {
    return 0;
  }
  return remove_after_failure(module, archive_path);
}

Object print_line(Handle module, const char* format, Handle value) {
  Object line = Object::steal(PyUnicode_FromFormat(format, value.ptr()));
  return line ? call_global(module, "print", {line}) : Object();
}

Object download_and_extract(Handle module, Handle tar_name, Handle folder_path) {
  if (check_plain_name(tar_name) < 0) {
    return {};
  }
  Object headers;
  Object releases = list_releases_for_reading(module, &headers);
  Py_ssize_t size = -1;
  Object address = releases ? asset_address(releases, tar_name, &size) : Object();
  const int found = truth(address);
  if (found < 0) {
    return {};
  }
  if (found == 0) {
    Object message =
        Object::steal(PyUnicode_FromFormat("Asset %S not found in release repo", tar_name.ptr()));
    return message ? refuse_command(module, message) : Object();
  }
  if (!print_line(module, "Downloading %S...", tar_name)) {
    return {};
  }
  Object archive_path = path_join(module, text("/tmp"), tar_name);
  if (!archive_path || download_to_file(module, address, headers, size, archive_path) < 0) {
    return {};
  }
  if (extract_over_folder(module, archive_path, folder_path) < 0) {
    remove_after_failure(module, archive_path);
    return {};
  }
  if (!call_module_function(module, "os", "remove", {archive_path})) {
    return {};
  }
  return print_line(module, "Successfully extracted to %S", folder_path) ? none() : Object();
}

constexpr FunctionParameters kParameters{"download_and_extract", {"tar_name", "folder_path"}, 2};

}  // namespace

PyMethodDef kDownloadAndExtract = module_function<kParameters, download_and_extract>(
    "download_and_extract($module, tar_name, folder_path)\n--\n\n");

}  // namespace morvath::relquin
