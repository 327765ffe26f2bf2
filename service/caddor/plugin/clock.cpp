#include "caddor/plugin/clock.hpp"

#include "caddor/names.hpp"
#include "common/module_names.hpp"

namespace morvath::caddor {

using namespace names;  // NOLINT(google-build-using-namespace)

Object local_time_text(Handle module) {
  Object now = call_method(lookup_attr(module, kDatetime, kDatetime), kNow);
  if (!now) {
    return {};
  }
  return call_method(now, kStrftime, {kTimeFormat.get()});
}

Object epoch_seconds(Handle module) {
  Object time_module = lookup(module, kTime);
  return time_module ? call_method(time_module, kTime) : Object();
}

int stamp_times(Handle module, Handle record, const Name& text_key, const Name& seconds_key) {
  Object as_text = local_time_text(module);
  if (!as_text || setitem(record, text_key.get(), as_text) < 0) {
    return -1;
  }
  Object as_seconds = epoch_seconds(module);
  return as_seconds && setitem(record, seconds_key.get(), as_seconds) == 0 ? 0 : -1;
}

}  // namespace morvath::caddor
