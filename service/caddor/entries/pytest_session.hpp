// The in-process pytest runs of the entry functions, and the files they
// share with the plugin's hooks.
#pragma once

#include "common/object.hpp"

namespace morvath::caddor {

// pytest.main(arguments, plugins=[plugin]) through the module's pytest; the
// exit status, or empty with the error set.
Object run_pytest_main(Handle module, Handle arguments, Handle plugin);

// The text form of vars.TEST_PATH followed by `suffix`: where a run's
// report, results folder and case file go.
Object test_path_with(Handle module, const char* suffix);

}  // namespace morvath::caddor
