/*
 * Reads the clock anew on each call, as local time that carries no time zone unless datetime is
 * replaced.
 */
#include "relquin/host/local_time.hpp"

#include "common/module_names.hpp"

namespace morvath::relquin {

Object local_now(Handle module) {
  return call_method(lookup_attr(module, "datetime", "datetime"), "now");
}

Object local_now_text(Handle module, const char* format) {
  return call_method(local_now(module), "strftime", {text(format)});
}

}  // namespace morvath::relquin
