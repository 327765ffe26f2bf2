#include "relquin/publish/package.hpp"

#include <array>
#include <string_view>

#include "common/exception.hpp"
#include "common/module_functions.hpp"
#include "common/module_names.hpp"
#include "common/unpack.hpp"
#include "relquin/forge/server_settings.hpp"
#include "relquin/forge/shown_address.hpp"
#include "relquin/host/command_exit.hpp"
#include "relquin/host/control_escapes.hpp"
#include "relquin/host/handled_error.hpp"
#include "relquin/host/host_files.hpp"
#include "relquin/host/local_time.hpp"
#include "relquin/publish/archive_call.hpp"
#include "relquin/publish/remote_url_mask.hpp"

namespace morvath::relquin {

namespace {

// The archive leaves out git's metadata and the interpreter's byte-code
// caches: a member whose name ends in ".git" or runs through "__pycache__".
bool excluded_member(std::string_view name) {
  constexpr std::string_view kGit = ".git";
  return (name.size() >= kGit.size() && name.substr(name.size() - kGit.size()) == kGit) ||
         name.find("__pycache__") != std::string_view::npos;
}

// Publishing: the release with its asset, then the temporary files go.
Object publish(Handle module, Handle folder_name, Handle tag_name, Handle tar_name,
               Handle tar_full_path, Handle version_file) {
  Object title =
      Object::steal(PyUnicode_FromFormat("Release %S (%S)", tag_name.ptr(), folder_name.ptr()));
  if (!call_global(module, "create_relquin_release", {tag_name, title, tar_full_path}) ||
      !call_module_function(module, "os", "remove", {tar_full_path}) ||
      !call_module_function(module, "os", "remove", {version_file})) {
    return {};
  }
  Object success = Object::steal(
      PyUnicode_FromFormat("Success: Package %S as %S", folder_name.ptr(), tar_name.ptr()));
  if (!success || say(module, success) < 0) {
    return {};
  }
  // The server address as the operator may see it: a password in it masked.
  Object server = shown_address(lookup_attr(module, "vars", "RELQUIN_URL"));
  Object repository = lookup(module, "RELQUIN_RELEASE_REPO");
  if (!server || !repository) {
    return {};
  }
  Object page = Object::steal(PyUnicode_FromFormat("Upload to: %U/%S/releases/tag/%S", server.ptr(),
                                                   repository.ptr(), tag_name.ptr()));
  if (!page || say(module, page) < 0) {
    return {};
  }
  return none();
}

// After a failed publishing step: whichever temporary file is left goes,
// the error is shown (its control characters, which may come from the
// server's reply, escaped) and the run ends with exit status 1.
Object clean_up_after(Handle module, Handle tar_full_path, Handle version_file) {
  HandledError caught;
  for (Handle path : {tar_full_path, version_file}) {
    const int found = path_exists(module, path);
    if (found < 0 || (found > 0 && !call_module_function(module, "os", "remove", {path}))) {
      return {};
    }
  }
  Object shown = with_controls_escaped(caught.error());
  if (!shown ||
      stop_with(module, Object::steal(PyUnicode_FromFormat("Error: %U", shown.ptr()))) < 0) {
    return {};
  }
  return none();
}

// The working tree behind the folder and its remote, as the operator sees
// them (a password in the remote's address masked); without one the run
// ends with exit status 1. -1 on error.
int report_repository(Handle module, Handle folder_path) {
  std::array<Object, 2> found_pair;
  Object found = call_global(module, "find_git_repo",
                             {folder_path, lookup_attr(module, "vars", "SCRIPT_PATH")});
  // repo_path, remote_url = found; a value that is no iterable at all says
  // so as iter() does.
  if (unpack(found, found_pair, NotIterable::kIterMessage) < 0) {
    return -1;
  }
  const Object& repo_path = found_pair[0];
  const Object& remote_url = found_pair[1];
  const int no_repository = PyObject_Not(repo_path.ptr());
  if (no_repository < 0) {
    return -1;
  }
  if (no_repository > 0 &&
      stop_with(module, Object::steal(PyUnicode_FromFormat("No git repository found for: %S",
                                                           folder_path.ptr()))) < 0) {
    return -1;
  }
  if (say(module,
          Object::steal(PyUnicode_FromFormat("Git repository found: %S", repo_path.ptr()))) < 0) {
    return -1;
  }
  Object shown_url = masked_remote_url(str(remote_url));
  if (!shown_url ||
      say(module, Object::steal(PyUnicode_FromFormat("Git remote URL: %S", shown_url.ptr()))) < 0) {
    return -1;
  }
  return 0;
}

// A token that no header can carry stops the command with the token help
// text before the numbering asks the server anything. 0 to go on (also
// after a replaced sys.exit that returned), -1 on error.
int refuse_malformed_token(Handle module) {
  Object token = read_raw_token(module);
  const int well_formed = token ? token_well_formed(token) : -1;
  if (well_formed < 0) {
    return -1;
  }
  if (well_formed > 0) {
    return 0;
  }
  return stop_with(module, text(kTokenHelp));
}

Object package(Handle module, Handle folder_name) {
  Object folder_path = path_join(module, lookup_attr(module, "vars", "SCRIPT_PATH"), folder_name);
  Object tar_base_name = path_basename(module, folder_name);
  if (!folder_path || !tar_base_name) {
    return {};
  }
  const int folder_found = path_exists(module, folder_path);
  if (folder_found < 0 ||
      (folder_found == 0 &&
       stop_with(module, Object::steal(PyUnicode_FromFormat("Folder not found: %S",
                                                            folder_path.ptr()))) < 0)) {
    return {};
  }

  if (report_repository(module, folder_path) < 0 || refuse_malformed_token(module) < 0) {
    return {};
  }

  Object version = call_global(module, "get_next_version", {tar_base_name});
  if (!version ||
      say(module, Object::steal(PyUnicode_FromFormat("Version: %S", version.ptr()))) < 0) {
    return {};
  }
  Object created_time = local_now_text(module, "%Y-%m-%d %H:%M:%S");
  Object version_file =
      call_global(module, "create_version_file", {folder_path, version, created_time});
  if (!version_file) {
    return {};
  }

  Handle tag_name = version;
  Object tar_name = Object::steal(PyUnicode_FromFormat("%S.tar.gz", tag_name.ptr()));
  Object tar_full_path = path_join(module, text("/tmp"), tar_name);
  // Held until this run returns, past the upload and the removal: another
  // run of the same tag neither removes this archive nor publishes it.
  Descriptor archive_held;
  if (!tar_full_path || !write_package_archive(folder_path, tar_base_name, tar_full_path,
                                               excluded_member, &archive_held)) {
    return {};
  }

  if (publish(module, folder_name, tag_name, tar_name, tar_full_path, version_file)) {
    return none();
  }
  if (!ordinary_error_pending()) {
    return {};  // interrupts and exit requests pass
  }
  return clean_up_after(module, tar_full_path, version_file);
}

constexpr FunctionParameters kParameters{"package", {"folder_name"}, 1};

}  // namespace

PyMethodDef kPackage =
    module_function<kParameters, package>("package($module, folder_name)\n--\n\n");

}  // namespace morvath::relquin
