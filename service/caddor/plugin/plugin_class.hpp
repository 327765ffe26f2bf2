// The pytest plugin class AutoTestPlugin.
#pragma once

#include "common/object.hpp"

namespace morvath::caddor {

// Creates the class, as its class statement would: a plain class whose
// methods are trampolines into the C++ workers, the report hook wrapped by
// pytest.hookimpl(tryfirst=True, hookwrapper=True).
Object make_plugin_class(Handle module);

}  // namespace morvath::caddor
