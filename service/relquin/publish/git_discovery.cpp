#include "relquin/publish/git_discovery.hpp"

#include "common/call.hpp"
#include "common/module_functions.hpp"
#include "common/module_names.hpp"
#include "relquin/host/host_files.hpp"
#include "relquin/module_state.hpp"
#include "relquin/names.hpp"

namespace morvath::relquin {

namespace {

using names::kUrlKey;

// The value of a config line whose stripped text starts with "url =": the
// text after the first "url =" up to the next one, stripped. None for any
// other line.
Object url_of_line(const Names& names, Handle line) {
  Object stripped = call_method(line, "strip");
  Object starts = call_method(stripped, "startswith", {names[kUrlKey]});
  const int is_url = truth(starts);
  if (is_url < 0) {
    return {};
  }
  if (is_url == 0) {
    return none();
  }
  Object pieces = call_method(stripped, "split", {names[kUrlKey]});
  Object value = getitem(pieces, integer(1));
  return call_method(value, "strip");
}

// The first remote URL of the lines, in file order, or None.
Object first_url_of_lines(const Names& names, Handle file) {
  Object lines = Object::steal(PyObject_GetIter(file.ptr()));
  if (!lines) {
    return {};
  }
  while (Object line = Object::steal(PyIter_Next(lines.ptr()))) {
    Object url = url_of_line(names, line);
    if (!url || url != Py_None) {
      return url;
    }
  }
  return PyErr_Occurred() != nullptr ? Object() : none();
}

// The first remote URL of the configuration file, read as text in the
// default encoding; the file is closed on every path.
Object first_remote_url(Handle module, Handle config_path) {
  const Names* names = names_of(module);
  if (names == nullptr) {
    return {};
  }
  return using_file(open_file(module, config_path, "r"),
                    [names](Handle file) { return first_url_of_lines(*names, file); });
}

Object get_git_remote_url(Handle module, Handle folder_path) {
  Object git_path = path_join(module, folder_path, ".git");
  const int has_git = git_path ? path_exists(module, git_path) : -1;
  if (has_git < 0) {
    return {};
  }
  if (has_git == 0) {
    return none();
  }
  Object config_path = path_join(module, git_path, "config");
  const int has_config = config_path ? path_exists(module, config_path) : -1;
  if (has_config < 0) {
    return {};
  }
  if (has_config == 0) {
    return none();
  }
  return first_remote_url(module, config_path);
}

Object is_git_repo(Handle module, Handle folder_path) {
  Object git_path = path_join(module, folder_path, ".git");
  const int is_dir = git_path ? path_isdir(module, git_path) : -1;
  return is_dir < 0 ? Object() : boolean(is_dir != 0);
}

Object is_git_repo_accessible(Handle module, Handle folder_path) {
  Object url = call_global(module, "get_git_remote_url", {folder_path});
  const int named = truth(url);
  if (named < 0) {
    return {};
  }
  return named != 0 ? url : none();
}

// The parent in the walk's own text rule: the text up to and including the
// last "/", without its trailing "/" characters unless it holds nothing
// else; the empty text when there is no "/". So /a/b gives /a, /a gives /,
// a gives the empty string and /a/b/ gives /a/b.
Object parent_of(Handle path) {
  if (!PyUnicode_Check(path.ptr())) {
    PyErr_Format(PyExc_TypeError, "path must be str, not %.200s", Py_TYPE(path.ptr())->tp_name);
    return {};
  }
  const Py_ssize_t length = PyUnicode_GetLength(path.ptr());
  const Py_ssize_t last_slash = PyUnicode_FindChar(path.ptr(), '/', 0, length, -1);
  if (last_slash == -2) {
    return {};
  }
  Py_ssize_t end = last_slash + 1;  // 0 when there is no "/"
  while (end > 0 && PyUnicode_ReadChar(path.ptr(), end - 1) == '/') {
    --end;
  }
  if (end == 0) {
    // Nothing but slashes up to the last one: that text stays as it is.
    end = last_slash + 1;
  }
  return Object::steal(PyUnicode_Substring(path.ptr(), 0, end));
}

Object pair(Handle first, Handle second) {
  return Object::steal(PyTuple_Pack(2, first.ptr(), second.ptr()));
}

// -1 on error, 1 when `current` is still inside the walk: non-empty and
// starting with the script root as plain text.
int within_walk(Handle current, Handle script_path) {
  const int non_empty = PyObject_IsTrue(current.ptr());
  if (non_empty <= 0) {
    return non_empty;  // the walk's end, or an error
  }
  Object starts = call_method(current, "startswith", {script_path});
  return truth(starts);
}

Object find_git_repo(Handle module, Handle start_path, Handle script_path) {
  Object current = Object::borrow(start_path);
  for (;;) {
    const int inside = within_walk(current, script_path);
    if (inside < 0) {
      return {};
    }
    if (inside == 0) {
      break;
    }
    Object is_repo = call_global(module, "is_git_repo", {current});
    const int repo = truth(is_repo);
    if (repo < 0) {
      return {};
    }
    if (repo != 0) {
      Object url = call_global(module, "get_git_remote_url", {current});
      const int named = truth(url);
      if (named < 0) {
        return {};
      }
      if (named != 0) {
        return pair(current, url);
      }
    }
    const int at_root = equal(current, script_path);
    if (at_root < 0) {
      return {};
    }
    if (at_root > 0) {
      break;
    }
    Object parent = parent_of(current);
    if (!parent) {
      return {};
    }
    // The file system root is its own parent: once examined, the walk ends
    // there instead of going round for ever.
    const int same = equal(parent, current);
    if (same < 0) {
      return {};
    }
    if (same > 0) {
      break;
    }
    current = std::move(parent);
  }
  return pair(Py_None, Py_None);
}

constexpr FunctionParameters kGetGitRemoteUrlParameters{"get_git_remote_url", {"folder_path"}, 1};
constexpr FunctionParameters kIsGitRepoParameters{"is_git_repo", {"folder_path"}, 1};
constexpr FunctionParameters kIsGitRepoAccessibleParameters{
    "is_git_repo_accessible", {"folder_path"}, 1};
constexpr FunctionParameters kFindGitRepoParameters{
    "find_git_repo", {"start_path", "script_path"}, 2};

}  // namespace

PyMethodDef kGetGitRemoteUrl = module_function<kGetGitRemoteUrlParameters, get_git_remote_url>(
    "get_git_remote_url($module, folder_path)\n--\n\n");

PyMethodDef kIsGitRepo =
    module_function<kIsGitRepoParameters, is_git_repo>("is_git_repo($module, folder_path)\n--\n\n");

PyMethodDef kIsGitRepoAccessible =
    module_function<kIsGitRepoAccessibleParameters, is_git_repo_accessible>(
        "is_git_repo_accessible($module, folder_path)\n--\n\n");

PyMethodDef kFindGitRepo = module_function<kFindGitRepoParameters, find_git_repo>(
    "find_git_repo($module, start_path, script_path)\n--\n\n");

}  // namespace morvath::relquin
