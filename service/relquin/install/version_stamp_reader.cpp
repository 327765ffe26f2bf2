#include "relquin/install/version_stamp_reader.hpp"

#include "common/call.hpp"
#include "relquin/host/host_files.hpp"
#include "relquin/module_state.hpp"

namespace morvath::relquin {

namespace {

const Name kFolderLabel{"Folder:"};

Object read_whole(Handle module, Handle path) {
  return using_file(open_file(module, path, "r"),
                    [](Handle file) { return call_method(file, "read"); });
}

}  // namespace

Object read_stamped_folder(Handle module, Handle version_txt) {
  const Names* names = names_of(module);
  if (names == nullptr) {
    return {};
  }
  Object content = read_whole(module, version_txt);
  Object lines = content ? call_method(content, "split", {text("\n")}) : Object();
  Object iterator = lines ? Object::steal(PyObject_GetIter(lines.ptr())) : Object();
  if (!iterator) {
    return {};
  }
  while (Object line = Object::steal(PyIter_Next(iterator.ptr()))) {
    Object labelled = call_method(line, "startswith", {(*names)[kFolderLabel]});
    const int folder_line = truth(labelled);
    if (folder_line < 0) {
      return {};
    }
    if (folder_line != 0) {
      Object parts = call_method(line, "partition", {text(":")});
      return call_method(getitem(parts, integer(2)), "strip");
    }
  }
  return PyErr_Occurred() != nullptr ? Object() : none();
}

}  // namespace morvath::relquin
