/*
 * Finds a package's version tags, or the archive of one version, in the release list. Both
 * functions fetch the list, build the names to look for and go through the releases in the order
 * given. get_versions collects tags by prefix, while download_tar wants the exact tag and a
 * fitting asset, which it fetches. An empty Object stands for an error, and None from download_tar
 * for nothing found.
 */
#include "relquin/forge/release_download.hpp"

#include "common/call.hpp"
#include "common/module_functions.hpp"
#include "common/module_names.hpp"
#include "relquin/forge/release_reading.hpp"

namespace morvath::relquin {

namespace {

constexpr Py_ssize_t kMostVersions = 3;

// 1 when the release's tag (default "") begins with the prefix.
int has_prefix(Handle release, Handle prefix, Object* tag) {
  *tag = call_method(release, "get", {text("tag_name"), text("")});
  Object starts = call_method(*tag, "startswith", {prefix});
  return truth(starts);
}

Object get_versions(Handle module, Handle tar_base_name) {
  Object headers;
  Object releases = list_releases_for_reading(module, &headers);
  // For the base name tool the prefix is tool-v, so the tag tool-v1.2 is listed and toolbox-v1 is
  // not.
  Object prefix = releases ? concat(str(tar_base_name), text("-v")) : Object();
  Object iterator = prefix ? Object::steal(PyObject_GetIter(releases.ptr())) : Object();
  Object tags = iterator ? Object::steal(PyList_New(0)) : Object();
  if (!tags) {
    return {};
  }
  while (Object release = Object::steal(PyIter_Next(iterator.ptr()))) {
    Object tag;
    const int listed = has_prefix(release, prefix, &tag);
    if (listed < 0 || (listed != 0 && PyList_Append(tags.ptr(), tag.ptr()) < 0)) {
      return {};
    }
  }
  // PyIter_Next returns null both at the end and on failure, so only a pending error tells a
  // broken walk from a full one.
  if (PyErr_Occurred() != nullptr) {
    return {};
  }
  // The slice clamps its end: five matching tags give the first three in list order, two give
  // both.
  return Object::steal(PyList_GetSlice(tags.ptr(), 0, kMostVersions));
}

// The first asset of the release whose name (default "") is one of the two
// archive names, or None.
Object fitting_asset(Handle release, Handle package_archive, Handle version_archive) {
  Object assets = assets_of(release);
  Object iterator = assets ? Object::steal(PyObject_GetIter(assets.ptr())) : Object();
  if (!iterator) {
    return {};
  }
  while (Object asset = Object::steal(PyIter_Next(iterator.ptr()))) {
    Object name = call_method(asset, "get", {text("name"), text("")});
    int fits = name ? equal(name, package_archive) : -1;
    // The second name is compared only after a plain mismatch; a failed comparison keeps its -1
    // and ends the search with the error.
    if (fits == 0) {
      fits = equal(name, version_archive);
    }
    if (fits < 0) {
      return {};
    }
    if (fits > 0) {
      return asset;
    }
  }
  return PyErr_Occurred() != nullptr ? Object() : none();
}

Object download_tar(Handle module, Handle tar_base_name, Handle version) {
  Object headers;
  Object releases = list_releases_for_reading(module, &headers);
  // For the base name tool and the version tool-v1.2, an asset called tool.tar.gz or
  // tool-v1.2.tar.gz fits.
  Object package_archive = releases ? concat(str(tar_base_name), text(".tar.gz")) : Object();
  Object version_archive = package_archive ? concat(str(version), text(".tar.gz")) : Object();
  Object iterator = version_archive ? Object::steal(PyObject_GetIter(releases.ptr())) : Object();
  if (!iterator) {
    return {};
  }
  while (Object release = Object::steal(PyIter_Next(iterator.ptr()))) {
    // With no default given, a release lacking a tag yields None, which is unequal to a version
    // string and so is skipped.
    Object tag = call_method(release, "get", {text("tag_name")});
    const int tagged = tag ? equal(tag, version) : -1;
    if (tagged < 0) {
      return {};
    }
    if (tagged == 0) {
      continue;
    }
    // A release of the right tag without a fitting asset leaves the search
    // going on with the next release.
    Object asset = fitting_asset(release, package_archive, version_archive);
    if (!asset) {
      return {};
    }
    // The first fitting asset settles the result: whatever its fetch returns is passed on, and no
    // later release is tried after a failure.
    if (asset != Py_None) {
      Object url = call_method(asset, "get", {text("browser_download_url")});
      Py_ssize_t size = -1;
      if (!url || asset_size(asset, &size) < 0) {
        return {};
      }
      return fetch_asset(module, url, headers, size, none());
    }
  }
  return PyErr_Occurred() != nullptr ? Object() : none();
}

constexpr FunctionParameters kGetVersionsParameters{"get_versions", {"tar_base_name"}, 1};
constexpr FunctionParameters kDownloadTarParameters{
    "download_tar", {"tar_base_name", "version"}, 2};

}  // namespace

PyMethodDef kGetVersions = module_function<kGetVersionsParameters, get_versions>(
    "get_versions($module, tar_base_name)\n--\n\n");

PyMethodDef kDownloadTar = module_function<kDownloadTarParameters, download_tar>(
    "download_tar($module, tar_base_name, version)\n--\n\n");

}  // namespace morvath::relquin
