/*
 * Reads the time through the module's datetime and time bindings, looked up anew on each call, and
 * stamps records with it.
 */
#include "caddor/plugin/clock.hpp"

#include "caddor/names.hpp"
#include "common/module_names.hpp"

namespace morvath::caddor {

using namespace names;  // NOLINT(google-build-using-namespace)

Object local_time_text(Handle module, const Names& names) {
  Object now = call_method(lookup_attr(module, names[kDatetime], names[kDatetime]), names[kNow]);
  if (!now) {
    return {};
  }
  return call_method(now, names[kStrftime], {names[kTimeFormat]});
}

Object epoch_seconds(Handle module, const Names& names) {
  Object time_module = lookup(module, names[kTime]);
  return time_module ? call_method(time_module, names[kTime]) : Object();
}

int stamp_times(Handle module, const Names& names, Handle record, Handle text_key,
                Handle seconds_key) {
  // The clock is read twice, so the seconds can fall slightly later than the text. If the second
  // reading fails, the record keeps its new text.
  Object as_text = local_time_text(module, names);
  if (!as_text || setitem(record, text_key, as_text) < 0) {
    return -1;
  }
  Object as_seconds = epoch_seconds(module, names);
  return as_seconds && setitem(record, seconds_key, as_seconds) == 0 ? 0 : -1;
}

}  // namespace morvath::caddor
