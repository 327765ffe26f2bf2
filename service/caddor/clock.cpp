#include "caddor/clock.hpp"

#include "common/module_names.hpp"

namespace morvath::caddor {

Object local_time_text(Handle module) {
  Object datetime_class = lookup_attr(module, "datetime", "datetime");
  if (!datetime_class) {
    return {};
  }
  Object now = call_method(datetime_class, "now");
  if (!now) {
    return {};
  }
  Object format = text("%Y/%m/%d %H:%M:%S");
  if (!format) {
    return {};
  }
  return call_method(now, "strftime", {format});
}

Object epoch_seconds(Handle module) { return call_module_function(module, "time", "time"); }

}  // namespace morvath::caddor
