// The names the library interns: attribute names, keys and fixed values
// the hooks and entry points use on every case, interned once per module
// object (names[kLog]). One list, known at compile time; common/name_table.hpp
// says how the ids and the texts are held together.
#pragma once

#include <array>
#include <cstddef>

#include "common/name_table.hpp"

namespace morvath::caddor {

namespace names {

enum Id : std::size_t {
  // Module-level names and their attributes.
  kVars,
  kDatetime,
  kTime,
  kInt,
  kPrint,
  kPyData,
  kStepName,
  kMeasureData,
  // Attributes and methods.
  kLog,
  kCtn,
  kData,
  kTestCases,
  kApiContainerName,
  // The per-run index of the stored case list (cases/stored_index).
  kStoredIndex,
  kGetItemInfo,
  kInfo,
  kError,
  kGet,
  kUpdate,
  kAppend,
  kItems,
  kSplit,
  kUpper,
  kNow,
  kStrftime,
  kGetResult,
  kWhen,
  kOutcome,
  kStatus,
  kLongrepr,
  // Case record keys.
  kTestCase,
  kTitle,
  kCaseId,
  kCaseName,
  kResult,
  kDuttype,
  kArea,
  kStartTime,
  kStartTime2,
  kEndTime,
  kEndTime2,
  kCostTime,
  kTestCaseInfo,
  kDisplay1,
  kDisplay2,
  // Values.
  kEmpty,
  kRunning,
  kCall,
  kFailed,
  kTwoDecimals,
  kTimeFormat,
  kCaseDataLine,
  // Record builder (get_item_info).
  kAllureLabel,
  kLabelType,
  kAsId,
  kArgs,
  kKwargs,
  kName,
  kNodeid,
  kFunction,
  kDisplayName,
  kIterMarkers,
  kReplace,
  kPyColons,
  kColons,
  kDot,
  kSlash,
  kPending,
  // Collection filter: the required labels besides title and case_id.
  kEpic,
  kFeature,
  kStory,
  // JUnit report digestion.
  kFailure,
  kFail,
  kErrorVerdict,
  kSkipped,
  kSkip,
  kClassname,
  kCaseNameAttribute,
  kMessage,
  kText,
  kSplitlines,
  kPass,
  // Result upload.
  kUtil,
  kAddTestData,
  // Measurement check.
  kFailedLongrepr,
  kFieldSeparator,
  kCount  // not a name: the length of the list
};

}  // namespace names

struct NameList {
  using Id = names::Id;
  static constexpr std::size_t kCount = names::kCount;
  static constexpr std::array<NameEntry<Id>, kCount> kEntries{{
      // Module-level names and their attributes.
      {names::kVars, "vars"},
      {names::kDatetime, "datetime"},
      {names::kTime, "time"},
      {names::kInt, "int"},
      {names::kPrint, "print"},
      {names::kPyData, "PY_DATA"},
      {names::kStepName, "STEP_NAME"},
      {names::kMeasureData, "MEASURE_DATA"},
      // Attributes and methods.
      {names::kLog, "log"},
      {names::kCtn, "ctn"},
      {names::kData, "data"},
      {names::kTestCases, "test_cases"},
      {names::kApiContainerName, "api_container_name"},
      {names::kStoredIndex, "_stored_index"},
      {names::kGetItemInfo, "get_item_info"},
      {names::kInfo, "info"},
      {names::kError, "error"},
      {names::kGet, "get"},
      {names::kUpdate, "update"},
      {names::kAppend, "append"},
      {names::kItems, "items"},
      {names::kSplit, "split"},
      {names::kUpper, "upper"},
      {names::kNow, "now"},
      {names::kStrftime, "strftime"},
      {names::kGetResult, "get_result"},
      {names::kWhen, "when"},
      {names::kOutcome, "outcome"},
      {names::kStatus, "status"},
      {names::kLongrepr, "longrepr"},
      // Case record keys.
      {names::kTestCase, "test_case"},
      {names::kTitle, "title"},
      {names::kCaseId, "case_id"},
      {names::kCaseName, "case_name"},
      {names::kResult, "result"},
      {names::kDuttype, "duttype"},
      {names::kArea, "area"},
      {names::kStartTime, "start_time"},
      {names::kStartTime2, "start_time2"},
      {names::kEndTime, "end_time"},
      {names::kEndTime2, "end_time2"},
      {names::kCostTime, "cost_time"},
      {names::kTestCaseInfo, "test_case_info"},
      {names::kDisplay1, "display1"},
      {names::kDisplay2, "display2"},
      // Values.
      {names::kEmpty, ""},
      {names::kRunning, "RUNNING"},
      {names::kCall, "call"},
      {names::kFailed, "failed"},
      {names::kTwoDecimals, ".2f"},
      {names::kTimeFormat, "%Y/%m/%d %H:%M:%S"},
      {names::kCaseDataLine, "lib.py: %s"},
      // Record builder (get_item_info).
      {names::kAllureLabel, "allure_label"},
      {names::kLabelType, "label_type"},
      {names::kAsId, "as_id"},
      {names::kArgs, "args"},
      {names::kKwargs, "kwargs"},
      {names::kName, "name"},
      {names::kNodeid, "nodeid"},
      {names::kFunction, "function"},
      {names::kDisplayName, "__allure_display_name__"},
      {names::kIterMarkers, "iter_markers"},
      {names::kReplace, "replace"},
      {names::kPyColons, "py::"},
      {names::kColons, "::"},
      {names::kDot, "."},
      {names::kSlash, "/"},
      {names::kPending, "PENDING"},
      // Collection filter: the required labels besides title and case_id.
      {names::kEpic, "epic"},
      {names::kFeature, "feature"},
      {names::kStory, "story"},
      // JUnit report digestion.
      {names::kFailure, "failure"},
      {names::kFail, "FAIL"},
      {names::kErrorVerdict, "ERROR"},
      {names::kSkipped, "skipped"},
      {names::kSkip, "SKIP"},
      {names::kClassname, "@classname"},
      {names::kCaseNameAttribute, "@name"},
      {names::kMessage, "@message"},
      {names::kText, "#text"},
      {names::kSplitlines, "splitlines"},
      {names::kPass, "PASS"},
      // Result upload.
      {names::kUtil, "util"},
      {names::kAddTestData, "add_test_data"},
      // Measurement check.
      {names::kFailedLongrepr,
       "There are MEASURE failed, change status to FAIL, check log for details"},
      {names::kFieldSeparator, "|"},
  }};
};

// The interned names of one module object (its module state).
using Names = NameTable<NameList>;

}  // namespace morvath::caddor
