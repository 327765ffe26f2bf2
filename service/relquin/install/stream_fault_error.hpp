// A fault of the inflated stream (archive/inflate_pipeline.hpp) raised as
// the host's gzip reader raises it at the same place, class and message
// alike, so that callers and tarfile tell faults apart as they always did.
#pragma once

#include "relquin/archive/inflate_pipeline.hpp"

namespace morvath::relquin {

// Sets the exception for `fault` and returns -1.
int raise_stream_fault(const StreamFault& fault);

}  // namespace morvath::relquin
