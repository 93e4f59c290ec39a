// Drives the headless command harness `keyloft-invoke` as a child process,
// the way integration tests reach the core: one call per line in, one reply
// line per call out, events in between. The child gets a HOME and
// XDG_DATA_HOME of the test's own, so it never touches the real data folder.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace keyloft {

// The harness program of this build.
std::filesystem::path keyloft_invoke_binary();

// One line the harness printed.
struct InvokeLine {
  enum class Kind { Ok, Err, Event, Other };

  Kind kind = Kind::Other;
  // The event's name (events only).
  std::string event;
  // The reply's JSON text, or the event's payload; the whole line for Other.
  std::string json;

  bool is_reply() const { return kind == Kind::Ok || kind == Kind::Err; }
  // The line as printed: "ok\t{...}", "err\t\"...\"", "event\tNAME\tPAYLOAD".
  std::string text() const;
  static InvokeLine parse(std::string_view line);
};

struct InvokeOptions {
  explicit InvokeOptions(std::filesystem::path home_folder) : home(std::move(home_folder)) {}

  // Becomes HOME; XDG_DATA_HOME is `home`/data, so the workspace database is
  // workspace_database_path(home).
  std::filesystem::path home;
  // Passes --memory-credentials (the Secret Service is left alone).
  bool memory_credentials = true;
  // Further arguments, such as {"--linger-ms", "600"}.
  std::vector<std::string> arguments;
  // Environment changes on top of the test's own environment: a value sets
  // the variable, none removes it. SENTRY_DSN is removed unless given here.
  std::map<std::string, std::optional<std::string>> environment;
  // How long to wait for one reply (or for the exit) before giving up; key
  // derivation under the sanitizers is slow.
  std::chrono::milliseconds reply_timeout{std::chrono::seconds(120)};
};

// XDG_DATA_HOME of a harness started with `home`.
std::filesystem::path invoke_data_home(const std::filesystem::path& home);
// The workspace database a harness started with `home` opens.
std::filesystem::path workspace_database_path(const std::filesystem::path& home);

// One running harness. Calls are answered in order; the process keeps its
// state (an unlocked workspace stays unlocked) until finish() or destruction.
class InvokeSession {
 public:
  // Starts the harness; a failure to start is reported by the first call
  // (an Other line saying so) and by exit_code().
  explicit InvokeSession(InvokeOptions options);
  ~InvokeSession();
  InvokeSession(const InvokeSession&) = delete;
  InvokeSession& operator=(const InvokeSession&) = delete;

  // Sends "NAME<TAB>ARGS" and waits for its reply; events printed before the
  // reply are kept for take_events(). On time-out or early exit the answer is
  // an Other line describing it.
  InvokeLine call_line(std::string_view name, std::string_view args = "{}");
  // call_line(...).text(): "ok\t{...}" or "err\t\"...\"".
  std::string call(std::string_view name, std::string_view args = "{}") {
    return call_line(name, args).text();
  }
  // Sends a line exactly as given (no newline needed), without waiting.
  void send_raw(std::string_view line);
  // Closes standard input: the harness ends once it has answered what it read.
  void close_input();
  // Reads the next line (reply or event), or none after the time-out or at
  // the end of output.
  std::optional<InvokeLine> next_line(std::chrono::milliseconds timeout);

  // The events seen so far, which are then forgotten.
  std::vector<InvokeLine> take_events();
  // The first event named `event` that came while a call waited for its
  // reply, else the next one printed within `timeout` (other events read
  // meanwhile are kept for take_events()); none after the time-out.
  std::optional<InvokeLine> wait_for_event(std::string_view event, std::chrono::milliseconds timeout);
  // Closes standard input, collects the remaining lines (events) and waits
  // for the exit; answers the exit code (-1 when it did not start or was
  // killed after the time-out). Idempotent.
  int finish();
  // Everything the harness wrote on standard error so far.
  std::string stderr_text() const;
  // The harness's process id; -1 when it did not start.
  pid_t pid() const { return pid_; }

 private:
  std::optional<std::string> read_line(std::chrono::milliseconds timeout);
  void kill_child();

  InvokeOptions options_;
  pid_t pid_ = -1;
  int stdin_fd_ = -1;
  int stdout_fd_ = -1;
  std::string start_error_;
  std::string pending_;
  bool stdout_closed_ = false;
  std::vector<InvokeLine> events_;
  std::optional<int> exit_code_;
  std::thread stderr_reader_;
  mutable std::mutex stderr_mutex_;
  std::string stderr_;
};

// One call of a batch.
struct InvokeCall {
  std::string name;
  std::string args = "{}";
};

struct InvokeRun {
  int exit_code = -1;
  // Every line in output order, replies and events.
  std::vector<InvokeLine> lines;
  std::string stderr_text;

  // The reply lines only, as text.
  std::vector<std::string> replies() const;
};

// Starts a harness, sends every call, closes its input and collects
// everything it printed until it exits.
InvokeRun run_invoke(const InvokeOptions& options, const std::vector<InvokeCall>& calls);

// A reply with `root` replaced by "<root>", time stamps by "<time>" and ids
// numbered by first appearance ("<id1>", ...), so it can be compared byte for
// byte while still showing which ids are the same.
std::string normalise_reply(std::string text, const std::string& root);

}  // namespace keyloft
