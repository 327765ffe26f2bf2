#include "relquin/install/move_journal.hpp"

#include "common/module_names.hpp"
#include "common/pending_error.hpp"

namespace morvath::relquin {

int MoveJournal::move(Handle from, Handle to) {
  if (!call_module_function(module_, "os", "rename", {from, to})) {
    return -1;
  }
  steps_.push_back({Step::Kind::kRename, Object::borrow(from), Object::borrow(to)});
  return 0;
}

int MoveJournal::make_folder(Handle path) {
  if (!call_module_function(module_, "os", "mkdir", {path})) {
    return -1;
  }
  steps_.push_back({Step::Kind::kFolderMade, Object::borrow(path), Object()});
  return 0;
}

void MoveJournal::undo() {
  PendingError first;
  for (auto step = steps_.rbegin(); step != steps_.rend(); ++step) {
    const Object done = step->kind == Step::Kind::kRename
                            ? call_module_function(module_, "os", "rename", {step->to, step->path})
                            : call_module_function(module_, "os", "rmdir", {step->path});
    if (!done) {
      PyErr_Clear();  // the undo goes on; the install's own error is the one reported
    }
  }
  steps_.clear();
  first.restore();
}

}  // namespace morvath::relquin
