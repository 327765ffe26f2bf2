// The renames and folder creations of an install, recorded so that a
// failure part way can put everything back as it was.
#pragma once

#include <utility>
#include <vector>

#include "common/object.hpp"

namespace morvath::relquin {

class MoveJournal {
 public:
  explicit MoveJournal(Handle module) : module_(Object::borrow(module)) {}

  // os.rename(from, to), recorded once done; -1 with the error set.
  int move(Handle from, Handle to);
  // os.mkdir(path), recorded once done; -1 with the error set.
  int make_folder(Handle path);
  // Undoes every recorded step, latest first, keeping the error set before.
  // An undo step that fails does not stop the others.
  void undo();

 private:
  Object module_;
  // (from, to) of a rename, or (path, empty) of a folder made.
  std::vector<std::pair<Object, Object>> steps_;
};

}  // namespace morvath::relquin
