// The plugin's two clock readings of one instant.
#pragma once

#include "caddor/names.hpp"
#include "common/call.hpp"
#include "common/object.hpp"

namespace morvath::caddor {

// datetime.datetime.now().strftime("%Y/%m/%d %H:%M:%S")
Object local_time_text(Handle module, const Names& names);

// time.time()
Object epoch_seconds(Handle module, const Names& names);

// record[text_key] = local_time_text(), then record[seconds_key] =
// epoch_seconds(); 0, or -1 on error.
int stamp_times(Handle module, const Names& names, Handle record, Handle text_key,
                Handle seconds_key);

}  // namespace morvath::caddor
