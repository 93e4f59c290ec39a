// The program's abnormal stop: what ends the process when it cannot go on
// (a broken invariant, a start-up step that cannot fail gracefully). Like an
// uncaught exception, it is reported by the crash-report client first.
#pragma once

#include <string_view>

namespace keyloft {

// The exit code of a process ended by fatal_stop.
inline constexpr int kFatalStopExitCode = 101;

// Reports `message` as a crash when reporting is on (waiting up to the
// client's shutdown time-out for it to go out), writes it redacted to
// standard error, and ends the process at once with kFatalStopExitCode; no
// exit handler runs. Callable from any thread.
[[noreturn]] void fatal_stop(std::string_view message);

}  // namespace keyloft
