/*
 * Takes the time from Python's datetime and time modules, reached through the given module.
 */
#include "caddor/clock.hpp"

#include "caddor/names.hpp"
#include "common/module_names.hpp"

namespace morvath::caddor {

using namespace names;  // NOLINT(google-build-using-namespace)

Object local_time_text(Handle module) {
  // The name serves twice: for the module, then for the class inside it.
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

}  // namespace morvath::caddor
