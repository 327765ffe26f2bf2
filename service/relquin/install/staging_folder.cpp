#include "relquin/install/staging_folder.hpp"

#include "common/call.hpp"
#include "common/files.hpp"
#include "common/module_names.hpp"
#include "common/pending_error.hpp"

namespace morvath::relquin {

Object make_staging_folder(Handle parent, Handle prefix) {
  // tempfile's own mkdtemp, imported at each use like every module the
  // namespace does not bind: its name rule, retries, os.mkdir call and
  // audit event stay exactly the host's. A native mkdtemp(3) would differ
  // in the names it draws and bypass a replaced os.mkdir.
  Object mkdtemp = getattr(import_module("tempfile"), "mkdtemp");
  return call(mkdtemp, {}, {{"prefix", prefix}, {"dir", parent}});
}

int discard_staging_folder(Handle module, Handle folder) {
  PendingError pending;
  remove_tree(module, folder, TreeErrors::kRaise);
  return pending.restore();
}

}  // namespace morvath::relquin
