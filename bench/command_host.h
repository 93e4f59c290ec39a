// A workspace whose commands are timed as the caller waits for them: each
// call goes through the dispatcher and the application's command table, with
// its arguments as JSON text, and ends with the reply's text, as
// keyloft-invoke and the page get it. The workspace is unlocked with a fixed
// key (no passphrase derivation is measured) and events are discarded.
#pragma once

#include <filesystem>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>

#include "commands/dispatcher.h"
#include "fixtures.h"

namespace keyloft {

class AppState;
class Connection;
class HeadlessHost;

namespace bench {

class CommandWorkspace {
 public:
  explicit CommandWorkspace(const std::string& stem);
  ~CommandWorkspace();
  CommandWorkspace(const CommandWorkspace&) = delete;
  CommandWorkspace& operator=(const CommandWorkspace&) = delete;

  // The command `name` with the arguments object `args`, as the host hands it over.
  CommandReply call(std::string_view name, std::string_view args);

  // A scratch folder beside the database, for the projects of the workspace.
  const std::filesystem::path& base() const { return scratch_.path(); }
  AppState& state() { return *state_; }
  // Gives the workspace the comparison of every project that the program
  // sets up at start, for the commands that ask it for a run.
  void install_project_comparison();
  // Locks the database for set-up work outside the timed calls.
  Connection& db();

 private:
  ScratchFolder scratch_;
  std::unique_ptr<HeadlessHost> host_;
  std::shared_ptr<AppState> state_;
};

// A stream that takes whatever a host writes and keeps nothing.
std::ostream& discarding_stream();

// The JSON text of a string, for building arguments.
std::string json_text(std::string_view text);

// The value of the first member `name` (a JSON string) in the reply text, or
// "" when there is none; enough to take an id out of a reply.
std::string first_text_member(std::string_view json, std::string_view name);

}  // namespace bench
}  // namespace keyloft
