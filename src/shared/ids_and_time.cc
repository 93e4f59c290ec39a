/*
 * Turns sixteen random bytes into UUID text, and instants into UTC text. The timespec overload and
 * now_rfc3339 only split an instant into whole seconds and nanoseconds; the two-argument
 * format_rfc3339 does the calendar work for both. A failed random source surfaces as an exception,
 * not as an id.
 */
#include "shared/ids_and_time.h"

#include <array>
#include <chrono>
#include <cstdio>
#include <stdexcept>

#include "shared/random_bytes.h"

namespace keyloft {

std::string new_uuid_v4() {
  std::array<unsigned char, 16> b{};
  if (!random_bytes(b)) {
    // Without a random source no id is safe to hand out.
    throw std::runtime_error("random source unavailable");
  }
  // The version goes in the high half of byte 6 and the variant in the top two bits of byte 8:
  // 0xff becomes 0x4f and 0xbf.
  b[6] = static_cast<unsigned char>((b[6] & 0x0f) | 0x40);
  b[8] = static_cast<unsigned char>((b[8] & 0x3f) | 0x80);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(36);
  for (std::size_t i = 0; i < b.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    out += kHex[b[i] >> 4];
    out += kHex[b[i] & 0x0f];
  }
  return out;
}

std::string format_rfc3339(std::int64_t unix_seconds, std::uint32_t nanoseconds) {
  using namespace std::chrono;
  // Flooring, not truncating, keeps in_day within 0 to 86399 before 1970 too: -1 gives day -1 and
  // 86399, so 1969-12-31T23:59:59.
  const sys_days day = floor<days>(sys_seconds(seconds(unix_seconds)));
  const year_month_day ymd(day);
  const std::int64_t in_day = unix_seconds - duration_cast<seconds>(day.time_since_epoch()).count();
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02lld:%02lld:%02lld", static_cast<int>(ymd.year()),
                static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                static_cast<long long>(in_day / 3600), static_cast<long long>(in_day / 60 % 60),
                static_cast<long long>(in_day % 60));
  std::string out = buf;
  if (nanoseconds != 0) {
    char frac[16];
    // The coarsest exact unit is tried first: 120000000 gives ".120". Nanoseconds must stay below
    // 1000000000, or the fraction grows an extra digit.
    if (nanoseconds % 1000000 == 0) {
      std::snprintf(frac, sizeof frac, ".%03u", nanoseconds / 1000000);
    } else if (nanoseconds % 1000 == 0) {
      std::snprintf(frac, sizeof frac, ".%06u", nanoseconds / 1000);
    } else {
      std::snprintf(frac, sizeof frac, ".%09u", nanoseconds);
    }
    out += frac;
  }
  out += "+00:00";
  return out;
}

std::string format_rfc3339(const struct timespec& ts) {
  return format_rfc3339(static_cast<std::int64_t>(ts.tv_sec), static_cast<std::uint32_t>(ts.tv_nsec));
}

std::string now_rfc3339() {
  // The standard's system clock is the real-time clock, to the nanosecond.
  using namespace std::chrono;
  const nanoseconds since_epoch = system_clock::now().time_since_epoch();
  // Flooring keeps the remainder from being negative, which the unsigned cast below relies on.
  const seconds whole = floor<seconds>(since_epoch);
  return format_rfc3339(static_cast<std::int64_t>(whole.count()),
                        static_cast<std::uint32_t>((since_epoch - whole).count()));
}

}  // namespace keyloft
