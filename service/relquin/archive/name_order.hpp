// File names as the host sees them: bytes decoded as UTF-8, each byte that
// is not part of a valid sequence standing for the lone surrogate
// U+DC80..U+DCFF (the "surrogateescape" rule of the host's file system
// encoding).
#pragma once

#include <string>
#include <string_view>

namespace morvath::relquin {

// True when the whole text is valid UTF-8 by the host's strict decoder
// (no overlong forms, no encoded surrogates, nothing above U+10FFFF).
bool is_valid_utf8(std::string_view text);

// Bytes in the UTF-8 sequence that starts at `at`, 0 when none starts there
// (the byte stands alone for a surrogate).
std::size_t utf8_sequence_length(std::string_view text, std::size_t at);

// The host's order of the decoded names (code point by code point), which
// is what sorting the names of a directory listing gives.
bool host_name_less(std::string_view left, std::string_view right);

}  // namespace morvath::relquin
