/*
 * Runs an update as a chain of steps, each of which reports through Step whether the next may
 * start. The first half refuses a git checkout, lists the versions and reads the operator's
 * choice; the second downloads the archive, unpacks it in the update folder, works out the target
 * and copies the package over it. Results travel from step to step through output parameters,
 * which are meant to be used only after kGoOn. The first step that ends otherwise is turned into
 * the command's result by finish. Listing, download and prompt are looked up on the module at call
 * time.
 */
#include "relquin/install/interactive_update.hpp"

#include "common/call.hpp"
#include "common/module_functions.hpp"
#include "common/module_names.hpp"
#include "relquin/host/archive_file.hpp"
#include "relquin/host/command_exit.hpp"
#include "relquin/host/host_files.hpp"
#include "relquin/install/safe_extraction.hpp"
#include "relquin/install/staged_copy.hpp"
#include "relquin/install/update_folder.hpp"
#include "relquin/install/version_stamp_reader.hpp"

namespace morvath::relquin {

namespace {

constexpr const char* kUpdateFolder = "/tmp/morvath_update";
constexpr const char* kPrompt = "Select version (number, press Enter for default 1): ";

// How each step below ends.
enum class Step {
  kError,    // an exception (the exit request included) is set
  kStopped,  // the command stopped with a refusal whose exit request returned
  kGoOn,
};

// stop_with(module, message) as a step's end.
Step stop(Handle module, Handle message) {
  // An ordinary refusal comes back as kError, because sys.exit raises SystemExit and finish then
  // lets it pass out like any other exception. kStopped arises only where the exit call returned.
  return stop_with(module, message) < 0 ? Step::kError : Step::kStopped;
}

Step refuse_git_root(Handle module) {
  Object root = lookup_attr(module, "vars", "SCRIPT_PATH");
  Object is_git = root ? call_global(module, "is_git_repo", {root}) : Object();
  const int git = truth(is_git);
  if (git < 0) {
    return Step::kError;
  }
  if (git == 0) {
    return Step::kGoOn;
  }
  Object shown = lookup_attr(module, "vars", "SCRIPT_PATH");
  return stop(module, shown ? Object::steal(PyUnicode_FromFormat(
                                  "Error: %S is a git repository. Cannot update.", shown.ptr()))
                            : Object());
}

// Prints the versions numbered from 1, the numbers choose_version expects back. An empty list is a
// refusal, so the prompt is never shown without a choice.
Step list_versions(Handle module, Handle tar_base_name, Object* versions) {
  *versions = call_global(module, "get_versions", {tar_base_name});
  const int any = truth(*versions);
  if (any < 0) {
    return Step::kError;
  }
  if (any == 0) {
    return stop(module, Object::steal(
                            PyUnicode_FromFormat("No versions found for %S", tar_base_name.ptr())));
  }
  Object iterator = Object::steal(PyObject_GetIter(versions->ptr()));
  if (!iterator || say(module, text("Available versions:")) < 0) {
    return Step::kError;
  }
  Py_ssize_t position = 0;
  while (Object tag = Object::steal(PyIter_Next(iterator.ptr()))) {
    ++position;
    if (say(module, Object::steal(PyUnicode_FromFormat("  %zd. %S", position, tag.ptr()))) < 0) {
      return Step::kError;
    }
  }
  // PyIter_Next returns null both at the end and on an error; only the pending exception tells
  // them apart.
  return PyErr_Occurred() != nullptr ? Step::kError : Step::kGoOn;
}

// 1 when 0 <= index < len(versions), by the host's comparisons.
int within_list(Handle index, Handle versions) {
  const Py_ssize_t length = PyObject_Length(versions.ptr());
  Object zero = length >= 0 ? integer(0) : Object();
  Object count = zero ? Object::steal(PyLong_FromSsize_t(length)) : Object();
  if (!count) {
    return -1;
  }
  // The lower bound matters because a Python list takes index -1 as its last item. With three
  // versions, answer 0 gives index -1 and stops here, answer 3 gives index 2 and passes, and
  // answer 4 gives index 3 and fails the second comparison.
  const int from_first = PyObject_RichCompareBool(index.ptr(), zero.ptr(), Py_GE);
  if (from_first <= 0) {
    return from_first;  // below the first, or an error
  }
  return PyObject_RichCompareBool(index.ptr(), count.ptr(), Py_LT);
}

// The prompt is read once; an empty answer means 1.
Step choose_version(Handle module, Handle versions, Object* selected) {
  Object answer = call_global(module, "input", {text(kPrompt)});
  const int given = truth(answer);
  if (given < 0) {
    return Step::kError;
  }
  Object choice = given != 0 ? std::move(answer) : text("1");
  Object number = call_global(module, "int", {choice});
  if (!number) {
    // Only the ValueError of an answer that is no number becomes a refusal; any other exception
    // passes out unchanged.
    if (!PyErr_ExceptionMatches(PyExc_ValueError)) {
      return Step::kError;
    }
    PyErr_Clear();
    return stop(module, text("Invalid selection"));
  }
  // The list was shown from 1 and is indexed from 0, so the default answer "1" picks index 0, the
  // first version printed.
  Object one = integer(1);
  Object index = one ? Object::steal(PyNumber_Subtract(number.ptr(), one.ptr())) : Object();
  const int valid = index ? within_list(index, versions) : -1;
  if (valid < 0) {
    return Step::kError;
  }
  if (valid == 0) {
    return stop(module, text("Invalid selection"));
  }
  *selected = getitem(versions, index);
  return *selected ? Step::kGoOn : Step::kError;
}

// A false result, such as None or empty bytes, counts as a failed download and is refused, while
// an exception passes out as it is. tar_name serves only that refusal's message.
Step download_selected(Handle module, Handle tar_base_name, Handle selected, Handle tar_name,
                       Object* content) {
  if (say(module, Object::steal(PyUnicode_FromFormat("Downloading %S...", selected.ptr()))) < 0) {
    return Step::kError;
  }
  *content = call_global(module, "download_tar", {tar_base_name, selected});
  const int fetched = truth(*content);
  if (fetched < 0) {
    return Step::kError;
  }
  if (fetched == 0) {
    return stop(module,
                Object::steal(PyUnicode_FromFormat("Failed to download %S", tar_name.ptr())));
  }
  return Step::kGoOn;
}

// The update folder made afresh, the archive written into it as a new file
// and unpacked there.
Step unpack_package(Handle module, Handle update_folder, Handle tar_name, Handle content) {
  if (make_update_folder(update_folder) < 0) {
    return Step::kError;
  }
  // The archive is unpacked in the folder it lies in, so the later steps look for the package at
  // update_folder/tar_base_name.
  Object archive_path = path_join(module, update_folder, tar_name);
  if (!archive_path || write_private_file(module, archive_path, content) < 0 ||
      extract_archive_safely(module, archive_path, update_folder) < 0) {
    return Step::kError;
  }
  return Step::kGoOn;
}

// The file is looked for before it is read, so a package without version.txt and one whose
// version.txt names no folder get different messages.
Step stamped_folder(Handle module, Handle update_folder, Handle tar_base_name,
                    Object* target_folder) {
  Object version_txt = path_join(module, {update_folder, tar_base_name, text("version.txt")});
  const int stamped = version_txt ? path_exists(module, version_txt) : -1;
  if (stamped < 0) {
    return Step::kError;
  }
  if (stamped == 0) {
    return stop(module, text("version.txt not found in package"));
  }
  *target_folder = read_stamped_folder(module, update_folder, tar_base_name);
  const int usable = truth(*target_folder);
  if (usable < 0) {
    return Step::kError;
  }
  if (usable == 0) {
    return stop(module, text("Folder path not found in version.txt"));
  }
  return Step::kGoOn;
}

// The target, strictly inside the script root once both are resolved.
Step checked_target(Handle module, Handle target_folder, Object* target_path,
                    Object* resolved_target) {
  Object root = lookup_attr(module, "vars", "SCRIPT_PATH");
  *target_path = root ? path_join(module, root, target_folder) : Object();
  // Each value is worked out only if the one before it succeeded, so any failure arrives below as
  // -1 in `within`. Both sides must be resolved, or a link or ".." could make an outside folder
  // look like an inside one.
  Object resolved_root = *target_path ? path_realpath(module, root) : Object();
  *resolved_target = resolved_root ? path_realpath(module, *target_path) : Object();
  const int within = *resolved_target ? path_within(*resolved_target, resolved_root) : -1;
  // The root counts as lying within itself, so it is ruled out separately. With root /srv/app, a
  // target of "." resolves to /srv/app and is refused here, "../other" resolves to /srv/other and
  // fails `within`, and "tools" passes.
  const int root_itself = within > 0 ? equal(*resolved_target, resolved_root) : 0;
  if (within < 0 || root_itself < 0) {
    return Step::kError;
  }
  if (within == 0 || root_itself != 0) {
    return stop(module, Object::steal(PyUnicode_FromFormat(
                            "Error: %S is not a folder inside the script root %S. Cannot update.",
                            target_path->ptr(), root.ptr())));
  }
  return Step::kGoOn;
}

// Expects the package already unpacked in the update folder. The operator is shown the target as
// joined, but the copy goes to the resolved path, the one that checked_target compared with the
// root. The update folder is removed only after the copy has succeeded, so a failure or refusal
// before that leaves the unpacked package there.
Step install_package(Handle module, Handle update_folder, Handle tar_base_name) {
  Object target_folder;
  Step step = stamped_folder(module, update_folder, tar_base_name, &target_folder);
  Object target_path;
  Object resolved_target;
  if (step == Step::kGoOn) {
    step = checked_target(module, target_folder, &target_path, &resolved_target);
  }
  if (step != Step::kGoOn) {
    return step;
  }
  Object package_folder = path_join(module, update_folder, tar_base_name);
  if (say(module, Object::steal(PyUnicode_FromFormat("Updating %S...", target_path.ptr()))) < 0 ||
      !package_folder || copy_over_folder(module, package_folder, resolved_target) < 0 ||
      remove_update_folder(update_folder) < 0) {
    return Step::kError;
  }
  return Step::kGoOn;
}

// The command's result after a step that did not go on.
Object finish(Step step) { return step == Step::kError ? Object() : none(); }

// Steps 7 on: from the download of the chosen version to the success line.
Object install_selected(Handle module, Handle tar_base_name, Handle selected) {
  Object tar_name = concat(str(tar_base_name), text(".tar.gz"));
  if (!tar_name) {
    return {};
  }
  // What stands at the update folder is looked at before anything is
  // fetched (update_folder.hpp).
  Object update_folder = text(kUpdateFolder);
  if (!update_folder || check_update_folder(update_folder) < 0) {
    return {};
  }
  Object content;
  // From here on the order is fixed: the content must be at hand before the update folder is made
  // afresh, and the package unpacked before its version.txt can name the target.
  Step step = download_selected(module, tar_base_name, selected, tar_name, &content);
  if (step != Step::kGoOn) {
    return finish(step);
  }
  step = unpack_package(module, update_folder, tar_name, content);
  if (step == Step::kGoOn) {
    step = install_package(module, update_folder, tar_base_name);
  }
  if (step != Step::kGoOn) {
    return finish(step);
  }
  Object done = Object::steal(PyUnicode_FromFormat("Successfully updated to %S", selected.ptr()));
  return say(module, done) < 0 ? Object() : none();
}

// The git check comes first, so a checkout is refused before any version is fetched or asked for.
// Only the last part of folder_name is kept, and that one name serves for the version list, the
// archive's file name and the package's folder inside it.
Object update(Handle module, Handle folder_name) {
  Step step = refuse_git_root(module);
  if (step != Step::kGoOn) {
    return finish(step);
  }
  Object tar_base_name = path_basename(module, folder_name);
  if (!tar_base_name) {
    return {};
  }
  Object versions;
  step = list_versions(module, tar_base_name, &versions);
  Object selected;
  if (step == Step::kGoOn) {
    step = choose_version(module, versions, &selected);
  }
  if (step != Step::kGoOn) {
    return finish(step);
  }
  return install_selected(module, tar_base_name, selected);
}

constexpr FunctionParameters kParameters{"update", {"folder_name"}, 1};

}  // namespace

// CPython reads the text before the "--" line as the function's signature, so it must keep this
// form and agree with kParameters.
PyMethodDef kUpdate = module_function<kParameters, update>("update($module, folder_name)\n--\n\n");

}  // namespace morvath::relquin
