// The second half of a run: pytest's JUnit report turned into per-case
// verdicts, uploads and the run's outcome.
#pragma once

#include "caddor/names.hpp"
#include "common/call.hpp"
#include "common/object.hpp"

namespace morvath::caddor {

// Parses the report's text, logs a verdict per case, uploads the results
// of the matching records of `test_case_info`, logs the totals and raises
// Exception when the report counts failures or errors. None when it counts
// neither.
Object digest_junit_report(Handle module, const Names& names, Handle log, Handle test_case_info,
                           Handle report_text);

}  // namespace morvath::caddor
