/*
 * Starts the harness with pipes on its standard streams and turns its output into parsed lines.
 * Calls go down the input pipe; read_line cuts the output into lines, next_line parses them, and
 * call_line and wait_for_event pick out what they want and set the rest aside in events_. Standard
 * error is drained by a thread of its own, so stderr_ is guarded by a mutex, while the other state
 * belongs to the calling thread. finish() closes the input, drains the output and only then waits
 * for the exit.
 */
#include "support/invoke_harness.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <regex>

extern char** environ;

namespace keyloft {

namespace {

// A child that died leaves our end of its input pipe broken; a write must
// then fail with EPIPE rather than end the test process.
void ignore_sigpipe() {
  static std::once_flag once;
  std::call_once(once, [] { ::signal(SIGPIPE, SIG_IGN); });
}

// Builds the child's variables from the caller's changes and the test's own environment.
// try_emplace keeps a SENTRY_DSN that the caller gave, whereas HOME and XDG_DATA_HOME are
// assigned, so they win over the caller's values.
std::vector<std::string> child_environment(const InvokeOptions& options) {
  std::map<std::string, std::optional<std::string>> changes = options.environment;
  changes.try_emplace("SENTRY_DSN", std::nullopt);
  changes["HOME"] = options.home.string();
  changes["XDG_DATA_HOME"] = invoke_data_home(options.home).string();

  std::vector<std::string> environment;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string_view text(*entry);
    const std::string name(text.substr(0, text.find('=')));
    // Whole names are compared, so a change of HOME leaves HOMEPAGE alone. Changed names are left
    // out here, and those with a value are added below, so no name that changes appears twice.
    if (changes.count(name) == 0) environment.emplace_back(text);
  }
  for (const auto& [name, value] : changes) {
    if (value) environment.push_back(name + "=" + *value);
  }
  return environment;
}

// The pointers lead into `texts`, which must stay alive and unchanged while they are in use. The
// closing null ends the list, as argv and envp require.
std::vector<char*> pointers(std::vector<std::string>& texts) {
  std::vector<char*> result;
  for (std::string& text : texts) result.push_back(text.data());
  result.push_back(nullptr);
  return result;
}

// Setting -1 makes a second call harmless and keeps a reused descriptor number from being closed
// by mistake.
void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

}  // namespace

std::filesystem::path keyloft_invoke_binary() {
  return std::filesystem::path(KEYLOFT_BINARY_DIR) / "keyloft-invoke";
}

std::filesystem::path invoke_data_home(const std::filesystem::path& home) {
  return home / "data";
}

std::filesystem::path workspace_database_path(const std::filesystem::path& home) {
  return invoke_data_home(home) / "com.korli.keyloft-app" / "keyloft.sqlite3";
}

std::string InvokeLine::text() const {
  switch (kind) {
    case Kind::Ok: return "ok\t" + json;
    case Kind::Err: return "err\t" + json;
    case Kind::Event: return "event\t" + event + "\t" + json;
    case Kind::Other: return json;
  }
  return json;
}

InvokeLine InvokeLine::parse(std::string_view line) {
  InvokeLine parsed;
  if (line.starts_with("ok\t")) {
    parsed.kind = Kind::Ok;
    parsed.json = std::string(line.substr(3));
  } else if (line.starts_with("err\t")) {
    parsed.kind = Kind::Err;
    parsed.json = std::string(line.substr(4));
  } else if (line.starts_with("event\t") && line.find('\t', 6) != std::string_view::npos) {
    const std::size_t tab = line.find('\t', 6);
    parsed.kind = Kind::Event;
    parsed.event = std::string(line.substr(6, tab - 6));
    parsed.json = std::string(line.substr(tab + 1));
  } else {
    parsed.json = std::string(line);
  }
  return parsed;
}

InvokeSession::InvokeSession(InvokeOptions options) : options_(std::move(options)) {
  ignore_sigpipe();
  int in_pipe[2];
  int out_pipe[2];
  int err_pipe[2];
  if (::pipe2(in_pipe, O_CLOEXEC) != 0 || ::pipe2(out_pipe, O_CLOEXEC) != 0 ||
      ::pipe2(err_pipe, O_CLOEXEC) != 0) {
    start_error_ = std::string("pipe failed: ") + std::strerror(errno);
    return;
  }

  std::vector<std::string> arguments{keyloft_invoke_binary().string()};
  if (options_.memory_credentials) arguments.emplace_back("--memory-credentials");
  arguments.insert(arguments.end(), options_.arguments.begin(), options_.arguments.end());
  std::vector<std::string> environment = child_environment(options_);
  std::vector<char*> argv = pointers(arguments);
  std::vector<char*> envp = pointers(environment);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The duplicates lose close-on-exec, while the pipe ends themselves keep it. The child therefore
  // inherits no copy of our end of its input, which would keep it from seeing the end of input.
  posix_spawn_file_actions_adddup2(&actions, in_pipe[0], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, err_pipe[1], STDERR_FILENO);
  const int spawned = ::posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(in_pipe[0]);
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  stdin_fd_ = in_pipe[1];
  stdout_fd_ = out_pipe[0];
  // posix_spawn returns the error number itself, so strerror takes `spawned` and not errno.
  if (spawned != 0) {
    pid_ = -1;
    start_error_ = "cannot start " + arguments[0] + ": " + std::strerror(spawned);
    close_fd(stdin_fd_);
    close_fd(stdout_fd_);
    ::close(err_pipe[0]);
    return;
  }

  const int err_fd = err_pipe[0];
  // Reads from the start, since a child that fills the standard error pipe would block and never
  // reply. The thread ends when the last writer closes the pipe.
  stderr_reader_ = std::thread([this, err_fd] {
    char buffer[4096];
    while (true) {
      const ssize_t got = ::read(err_fd, buffer, sizeof buffer);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) break;
      // Locked only after the read, so that stderr_text() does not wait for the child to write.
      std::lock_guard<std::mutex> lock(stderr_mutex_);
      stderr_.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(err_fd);
  });
}

InvokeSession::~InvokeSession() {
  finish();
}

// Writes until the whole line is out, as a pipe may take only part of it. A failed write is not
// reported here; the caller notices by the missing reply.
void InvokeSession::send_raw(std::string_view line) {
  if (stdin_fd_ < 0) return;
  std::string text(line);
  if (!text.ends_with('\n')) text.push_back('\n');
  std::size_t written = 0;
  while (written < text.size()) {
    const ssize_t done = ::write(stdin_fd_, text.data() + written, text.size() - written);
    if (done < 0 && errno == EINTR) continue;
    if (done <= 0) return;
    written += static_cast<std::size_t>(done);
  }
}

void InvokeSession::close_input() {
  close_fd(stdin_fd_);
}

std::optional<std::string> InvokeSession::read_line(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (true) {
    // One read can bring several lines, so those already buffered are handed out first, even when
    // the time-out is zero.
    const std::size_t newline = pending_.find('\n');
    if (newline != std::string::npos) {
      std::string line = pending_.substr(0, newline);
      pending_.erase(0, newline + 1);
      return line;
    }
    // At the end of output, text without a closing newline still counts as a last line; the call
    // after that answers none.
    if (stdout_closed_ || stdout_fd_ < 0) {
      if (pending_.empty()) return std::nullopt;
      std::string rest = std::move(pending_);
      pending_.clear();
      return rest;
    }
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    pollfd watch{stdout_fd_, POLLIN, 0};
    const int ready = ::poll(&watch, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return std::nullopt;
    char buffer[65536];
    const ssize_t got = ::read(stdout_fd_, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    // Only marks the end and goes round again, so that what is still in pending_ is returned
    // before none is.
    if (got <= 0) {
      stdout_closed_ = true;
      continue;
    }
    pending_.append(buffer, static_cast<std::size_t>(got));
  }
}

std::optional<InvokeLine> InvokeSession::next_line(std::chrono::milliseconds timeout) {
  std::optional<std::string> line = read_line(timeout);
  if (!line) return std::nullopt;
  return InvokeLine::parse(*line);
}

InvokeLine InvokeSession::call_line(std::string_view name, std::string_view args) {
  // The start error carries none of the known prefixes, so it parses as an Other line.
  if (pid_ < 0) return InvokeLine::parse(start_error_);
  std::string line(name);
  line += '\t';
  line += args;
  send_raw(line);
  // Replies carry no call name, so the first one read is taken as the answer. Replies to earlier
  // send_raw() calls must therefore have been read before. The time-out starts afresh with each
  // line, so a run of events can make the whole wait longer.
  while (true) {
    std::optional<InvokeLine> next = next_line(options_.reply_timeout);
    if (!next) {
      return InvokeLine::parse(stdout_closed_ ? "harness ended before replying to " + std::string(name)
                                              : "no reply to " + std::string(name) + " in time");
    }
    if (next->is_reply()) return *next;
    events_.push_back(std::move(*next));
  }
}

std::optional<InvokeLine> InvokeSession::wait_for_event(std::string_view event,
                                                        std::chrono::milliseconds timeout) {
  // Events kept from earlier calls come first, and a match is removed, so waiting again for the
  // same name needs another event.
  for (auto seen = events_.begin(); seen != events_.end(); ++seen) {
    if (seen->event != event) continue;
    InvokeLine found = std::move(*seen);
    events_.erase(seen);
    return found;
  }
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (true) {
    // The time left is worked out for each line, so other events do not extend the wait, unlike in
    // call_line.
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left <= std::chrono::milliseconds::zero()) return std::nullopt;
    std::optional<InvokeLine> next = next_line(left);
    if (!next) return std::nullopt;
    if (next->kind == InvokeLine::Kind::Event && next->event == event) return next;
    events_.push_back(std::move(*next));
  }
}

std::vector<InvokeLine> InvokeSession::take_events() {
  // A moved-from vector has no specified content, so it is cleared explicitly.
  std::vector<InvokeLine> events = std::move(events_);
  events_.clear();
  return events;
}

void InvokeSession::kill_child() {
  if (pid_ > 0) ::kill(pid_, SIGKILL);
}

int InvokeSession::finish() {
  // The process can be reaped only once, so later calls answer from the stored code.
  if (exit_code_) return *exit_code_;
  close_input();
  if (pid_ < 0) {
    exit_code_ = -1;
    return -1;
  }
  bool timed_out = false;
  // Drained before waitpid, because a child blocked on a full output pipe would never exit. The
  // loop ends at the end of output or when no line comes within the time-out.
  while (std::optional<InvokeLine> line = next_line(options_.reply_timeout))
    events_.push_back(std::move(*line));
  // Output still open here means that the time-out ended the loop, so the child is killed to keep
  // waitpid from blocking.
  if (!stdout_closed_) {
    timed_out = true;
    kill_child();
  }
  int status = 0;
  while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  close_fd(stdout_fd_);
  if (stderr_reader_.joinable()) stderr_reader_.join();
  // An end by a signal also gives -1, since WIFEXITED is then false.
  exit_code_ = (!timed_out && WIFEXITED(status)) ? WEXITSTATUS(status) : -1;
  return *exit_code_;
}

std::string InvokeSession::stderr_text() const {
  std::lock_guard<std::mutex> lock(stderr_mutex_);
  return stderr_;
}

std::vector<std::string> InvokeRun::replies() const {
  std::vector<std::string> texts;
  for (const InvokeLine& line : lines) {
    if (line.is_reply()) texts.push_back(line.text());
  }
  return texts;
}

InvokeRun run_invoke(const InvokeOptions& options, const std::vector<InvokeCall>& calls) {
  InvokeSession session(options);
  for (const InvokeCall& call : calls) session.send_raw(call.name + "\t" + call.args);
  session.close_input();
  InvokeRun run;
  while (std::optional<InvokeLine> line = session.next_line(options.reply_timeout))
    run.lines.push_back(*line);
  // finish() joins the thread that reads standard error, so the text taken next is complete.
  run.exit_code = session.finish();
  run.stderr_text = session.stderr_text();
  return run;
}

std::string normalise_reply(std::string text, const std::string& root) {
  for (std::size_t at = text.find(root); at != std::string::npos; at = text.find(root, at)) {
    text.replace(at, root.size(), "<root>");
  }
  // Only times with the offset +00:00 match; the fraction of a second is optional.
  static const std::regex time(R"(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}(\.\d+)?\+00:00)");
  text = std::regex_replace(text, time, "<time>");
  // Matches only lower-case version 4 ids: the third group starts with 4 and the fourth with 8, 9,
  // a or b.
  static const std::regex uuid("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  std::map<std::string, int> numbers;
  std::string out;
  std::size_t copied = 0;
  for (auto it = std::sregex_iterator(text.begin(), text.end(), uuid); it != std::sregex_iterator(); ++it) {
    // emplace keeps the number of an id already seen, so the ids A, B, A become <id1>, <id2>,
    // <id1>.
    const auto [entry, added] = numbers.emplace(it->str(), static_cast<int>(numbers.size()) + 1);
    out += text.substr(copied, static_cast<std::size_t>(it->position()) - copied);
    out += "<id" + std::to_string(entry->second) + ">";
    copied = static_cast<std::size_t>(it->position() + it->length());
  }
  return out + text.substr(copied);
}

}  // namespace keyloft
