// Row identifiers and time stamps as the database stores them.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>

namespace keyloft {

// A random (version 4) UUID in lower-case hyphenated text, 36 characters.
std::string new_uuid_v4();

// RFC 3339 UTC text with the offset "+00:00" and a fraction only when it is
// not zero, in the shortest exact form of 3, 6 or 9 digits:
// "2026-01-02T03:04:05+00:00", "2026-01-02T03:04:05.120+00:00".
std::string format_rfc3339(std::int64_t unix_seconds, std::uint32_t nanoseconds);
std::string format_rfc3339(const struct timespec& ts);
// The current instant in that form.
std::string now_rfc3339();

}  // namespace keyloft
