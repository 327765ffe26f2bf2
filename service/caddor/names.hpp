// Interned texts the hooks use on every case: attribute names, keys and
// fixed values, interned once per module object (names[kLog]).
#pragma once

#include "common/call.hpp"

namespace morvath::caddor::names {

// Module-level names and their attributes.
inline const Name kVars{"vars"};
inline const Name kDatetime{"datetime"};
inline const Name kTime{"time"};
inline const Name kInt{"int"};
inline const Name kPrint{"print"};
inline const Name kPyData{"PY_DATA"};
inline const Name kStepName{"STEP_NAME"};
inline const Name kMeasureData{"MEASURE_DATA"};

// Attributes and methods.
inline const Name kLog{"log"};
inline const Name kCtn{"ctn"};
inline const Name kData{"data"};
inline const Name kTestCases{"test_cases"};
inline const Name kApiContainerName{"api_container_name"};
// The per-run index of the stored case list (cases/stored_index).
inline const Name kStoredIndex{"_stored_index"};
inline const Name kGetItemInfo{"get_item_info"};
inline const Name kInfo{"info"};
inline const Name kError{"error"};
inline const Name kGet{"get"};
inline const Name kUpdate{"update"};
inline const Name kAppend{"append"};
inline const Name kItems{"items"};
inline const Name kSplit{"split"};
inline const Name kUpper{"upper"};
inline const Name kNow{"now"};
inline const Name kStrftime{"strftime"};
inline const Name kGetResult{"get_result"};
inline const Name kWhen{"when"};
inline const Name kOutcome{"outcome"};
inline const Name kStatus{"status"};
inline const Name kLongrepr{"longrepr"};

// Case record keys.
inline const Name kTestCase{"test_case"};
inline const Name kTitle{"title"};
inline const Name kCaseId{"case_id"};
inline const Name kCaseName{"case_name"};
inline const Name kResult{"result"};
inline const Name kDuttype{"duttype"};
inline const Name kArea{"area"};
inline const Name kStartTime{"start_time"};
inline const Name kStartTime2{"start_time2"};
inline const Name kEndTime{"end_time"};
inline const Name kEndTime2{"end_time2"};
inline const Name kCostTime{"cost_time"};
inline const Name kTestCaseInfo{"test_case_info"};
inline const Name kDisplay1{"display1"};
inline const Name kDisplay2{"display2"};

// Values.
inline const Name kEmpty{""};
inline const Name kRunning{"RUNNING"};
inline const Name kCall{"call"};
inline const Name kFailed{"failed"};
inline const Name kTwoDecimals{".2f"};
inline const Name kTimeFormat{"%Y/%m/%d %H:%M:%S"};
inline const Name kCaseDataLine{"lib.py: %s"};

}  // namespace morvath::caddor::names
