// The renames and folder creations of an install, recorded so that a
// failure part way can put everything back as it was.
#pragma once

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
  struct Step {
    enum class Kind { kRename, kFolderMade } kind;
    Object path;  // the rename's source, or the folder made
    Object to;    // the rename's destination; unused for a folder made
  };

  Object module_;
  std::vector<Step> steps_;
};

}  // namespace morvath::relquin
