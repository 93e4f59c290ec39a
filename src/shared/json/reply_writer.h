// Command replies from JSON values: the value walked through the one
// JsonWriter (compact, members in the order the value holds them, UTF-8
// written as it is, and only `"`, `\` and control characters escaped: \b \f
// \n \r \t, the others as \u00xx), so that a reply written from its records
// and one written from a value read the same. Beside it the same compact
// form for texts that must be written whatever they hold (events, findings,
// failure texts).
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "shared/app_error.h"

namespace keyloft {

// The compact JSON text of `value`. A text inside it that is not valid UTF-8
// cannot be carried: Message "JSON error: {reason}", the reply's own text for
// a result that cannot be written.
Result<std::string> write_reply_json(const nlohmann::ordered_json& value);

// The same compact JSON for what is not a command reply (events, stored
// findings, crash reports, the page's messages), where writing must not fail:
// text that is not valid UTF-8 is written with U+FFFD in its place.
std::string write_compact_json(const nlohmann::ordered_json& value);
std::string write_compact_json(const nlohmann::json& value);

// `text` as a JSON string, for failure replies. Bytes that are not UTF-8 are
// written as U+FFFD, so a failure can always be replied.
std::string json_string_literal(std::string_view text);

// Zero-fills every string inside `value` (a reply may carry a plain value).
void wipe_json_strings(nlohmann::ordered_json& value);

}  // namespace keyloft
