// Crash events as the crash-report service reads them: the event record of
// one stop of the process (with its stack, the loaded modules and the system
// context) and the envelope that carries it to the service.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace keyloft {

// What stopped the process, as the event tells it.
struct CrashDescription {
  // How the stop was caught: "terminate" (an uncaught exception or a call of
  // std::terminate) or "fatal_stop".
  std::string mechanism;
  // The exception's type: the C++ type name, "panic" for a fatal stop, or
  // "terminate" when no exception was active.
  std::string exception_type;
  std::optional<std::string> exception_value;
  std::string message;
};

// A new event of level "fatal" for a stop on the calling thread: a fresh
// event id and time stamp, `release` and `environment`, the description as
// `message` and as the one exception (with the calling thread's stack), the
// current thread, the loaded modules and the os, device and runtime contexts.
// Every text is UTF-8 (other bytes become U+FFFD).
nlohmann::json make_crash_event(const CrashDescription& description, std::string_view release,
                                std::string_view environment);

// The envelope of one event item: the envelope header (event id, send time),
// the item header (type "event", the payload's length in bytes) and the
// event's compact JSON, each on a line of its own.
std::string make_envelope(const nlohmann::json& event);

// The name this client gives itself to the service ("keyloft-crash/2.0.1").
std::string_view crash_client_name();

}  // namespace keyloft
