// The plugin's two clock readings of one instant.
#pragma once

#include "common/call.hpp"
#include "common/object.hpp"

namespace morvath::caddor {

// datetime.datetime.now().strftime("%Y/%m/%d %H:%M:%S")
Object local_time_text(Handle module);

// time.time()
Object epoch_seconds(Handle module);

// record[text_key] = local_time_text(), then record[seconds_key] =
// epoch_seconds(); 0, or -1 on error.
int stamp_times(Handle module, Handle record, const Name& text_key, const Name& seconds_key);

}  // namespace morvath::caddor
