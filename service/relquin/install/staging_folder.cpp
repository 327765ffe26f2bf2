#include "relquin/install/staging_folder.hpp"

#include "common/call.hpp"
#include "common/pending_error.hpp"
#include "relquin/host/host_files.hpp"

namespace morvath::relquin {

Object make_staging_folder(Handle parent, Handle prefix) {
  Object tempfile = Object::steal(PyImport_ImportModule("tempfile"));
  Object mkdtemp = getattr(tempfile, "mkdtemp");
  return call(mkdtemp, {}, {{"prefix", prefix}, {"dir", parent}});
}

int discard_staging_folder(Handle module, Handle folder) {
  PendingError pending;
  remove_tree(module, folder);
  return pending.restore();
}

}  // namespace morvath::relquin
