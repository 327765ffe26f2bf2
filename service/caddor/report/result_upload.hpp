// Upload of the verdicts of a run as the job's test data.
#pragma once

#include "caddor/names.hpp"
#include "common/call.hpp"
#include "common/object.hpp"

namespace morvath::caddor {

// For each case name and verdict of `case_result` (a dict, in its order),
// every record of `test_case_info` whose "case_name" equals the name, in
// list order, is uploaded with util.add_test_data. A failing upload is
// printed and passed over; a record without "case_name" raises KeyError
// where a walk of the whole list for each case would meet it. 0 or -1.
int upload_results(Handle module, const Names& names, Handle case_result, Handle test_case_info);

}  // namespace morvath::caddor
