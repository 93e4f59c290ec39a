// The UTF-8 rules that every reader of env files, ignore files and bundles
// and every JSON writer share, so that one text is accepted or refused the
// same way everywhere.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "shared/app_error.h"

namespace keyloft {

// True when `bytes` is well-formed UTF-8: shortest forms only, no surrogate
// code points (U+D800..U+DFFF), nothing above U+10FFFF.
bool is_valid_utf8(std::string_view bytes);

// The length of the well-formed character that `bytes` starts with (1 for
// ASCII, up to 4), or 0 when it starts with an ill-formed sequence or is empty.
std::size_t utf8_sequence_length(std::string_view bytes);

// `bytes` as UTF-8 text, each maximal ill-formed subsequence replaced by one
// U+FFFD (the usual lossy conversion of a file name to text).
std::string utf8_lossy(std::string_view bytes);

// The `Io` error of text that is not UTF-8: "stream did not contain valid UTF-8".
AppError invalid_utf8_error();

// The text that refuses a path the user chose (picked, dropped or typed)
// whose bytes are not UTF-8. The import says it, and so does the desktop
// shell for a picked or dropped path it cannot hand to the page as text.
inline constexpr std::string_view kNonUtf8PathText = "path contains non-UTF-8 characters";

}  // namespace keyloft
