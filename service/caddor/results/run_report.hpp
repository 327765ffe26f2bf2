// The JUnit report of a run is this run's: what stands at the path before
// pytest runs is removed, and what is read afterwards must be the file that
// pytest filled for this run, not one that another user put or kept there.
#pragma once

#include <ctime>

#include "common/object.hpp"

namespace morvath::caddor {

// When the run began, on the clock the file system stamps files with.
struct RunStart {
  std::time_t seconds = 0;
};

// Before pytest runs: removes what stands at `xml_report` (a str) and puts
// an empty file of the caller's own in its place, which pytest then fills
// (it opens the report for writing and truncates it). Where others may add
// entries (a sticky folder), nobody can then put a link or a file of theirs
// there for pytest to write through or into. Sets *start. 0, or -1 with an
// OSError naming the path and its owner when it cannot be removed or made.
int make_report_anew(Handle xml_report, RunStart* start);

// After pytest has run: the report's text, read through a descriptor opened
// without following links, decoded as UTF-8 with the line ends that the
// host's text files give. Exception("pytest xml file not found: <path>")
// when pytest wrote none (the empty file is removed again); Exception
// ("pytest xml file refused: <path> <why>") when it is not a regular file
// of the caller's with one link made after `start`.
Object read_run_report(Handle xml_report, RunStart start);

}  // namespace morvath::caddor
