// The plugin's two clock readings of one instant.
#pragma once

#include "common/object.hpp"

namespace morvath::caddor {

// datetime.datetime.now().strftime("%Y/%m/%d %H:%M:%S")
Object local_time_text(Handle module);

// time.time()
Object epoch_seconds(Handle module);

}  // namespace morvath::caddor
