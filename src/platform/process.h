// The running process: its environment, its threads, and how it ends.
//
// The environment is read from any thread but changed only at the very start,
// before the program starts a thread of its own: the C library's setenv is
// not safe against a getenv on another thread (the senders, GLib's and
// WebKit's threads all read the environment).
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "shared/app_error.h"

namespace keyloft {

// The value of the environment variable `name`; none when it is unset.
std::optional<std::string> environment_variable(std::string_view name);

// Sets the environment variable `name` to `value` unless it is set already
// (a value the user set wins). Only for start-up, before any thread of the
// program's own exists; a library may bring one of its own before that
// (JavaScriptCore's heap scavenger starts while the library loads), which is
// why this cannot check that it comes first. Fails when the system refuses.
Status set_environment_default(std::string_view name, std::string_view value);

// How many threads the process has now; none when the system does not tell.
std::optional<std::size_t> thread_count();

// Names the calling thread (the system keeps the first 15 bytes), as
// debuggers, the process list and crash reports show it.
void name_this_thread(const char* name);

// Runs `body` on a new thread named `name` with a stack of `stack_bytes`
// and waits for it to end. Answers 0, or the system's error number when the
// thread could not be made (`body` then did not run). `body` must not throw.
int run_on_own_thread(const char* name, std::size_t stack_bytes, const std::function<void()>& body);

// Has `callback` run in the child of every fork() of the process from now on,
// before fork() returns there; false when the system refuses. In a child of
// a process with threads only async-signal-safe calls may be made, so
// `callback` should do no more than set a flag or a counter.
bool at_fork_in_child(void (*callback)());

// The system's id of the calling thread, and its name (empty when it has none).
long current_thread_id();
std::string current_thread_name();

// Writes all of `text` to standard error at once, unbuffered (as far as
// the stream takes it); for the last words of a process that stops.
void write_standard_error(std::string_view text);

// Flushes the C streams and ends the process with `code`: no exit handler
// and no destructor runs.
[[noreturn]] void end_process(int code);

// Ends the process with `code` at once, flushing nothing: safe on a thread
// that stops while another one holds a stream.
[[noreturn]] void end_process_at_once(int code);

// Ends the process abnormally (SIGABRT), as the C++ runtime does for an
// uncaught exception.
[[noreturn]] void abort_process();

}  // namespace keyloft
