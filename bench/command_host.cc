#include "command_host.h"

#include <ostream>
#include <stdexcept>
#include <streambuf>
#include <utility>

#include "lib/command_table.h"
#include "lib/headless_host.h"
#include "modules/database/connection.h"
#include "modules/database/schema.h"
#include "modules/watcher/project_comparison.h"
#include "platform/credential_store.h"
#include "shared/app_state.h"
#include "shared/json/reply_writer.h"
#include "shared/secret_buffer.h"

namespace keyloft::bench {

namespace {

// Where the host's event lines go: nowhere.
class DiscardingBuffer : public std::streambuf {
 protected:
  int_type overflow(int_type c) override { return traits_type::not_eof(c); }
  std::streamsize xsputn(const char*, std::streamsize count) override { return count; }
};

}  // namespace

std::ostream& discarding_stream() {
  static DiscardingBuffer buffer;
  static std::ostream stream(&buffer);
  return stream;
}

CommandWorkspace::CommandWorkspace(const std::string& stem) : scratch_(stem) {
  auto opened = open_workspace_database(scratch_.path() / kWorkspaceDatabaseFileName);
  if (!opened.ok()) throw std::runtime_error(opened.error().display());
  host_ = std::make_unique<HeadlessHost>(discarding_stream(), make_memory_credential_store(), false);
  state_ = std::make_shared<AppState>(std::move(opened).value());
  host_->manage_state(state_);
  **state_->workspace_key.lock() = SecretBuffer(std::string(32, '\x5a'));
}

CommandWorkspace::~CommandWorkspace() {
  // The watcher's threads emit through the host: the state goes first.
  if (auto slot = state_->project_watcher.lock()) (*slot)->reset();
  state_.reset();
  host_.reset();
}

CommandReply CommandWorkspace::call(std::string_view name, std::string_view args) {
  return dispatch_command(application_commands(), name, CommandPayload::json(args), *host_);
}

void CommandWorkspace::install_project_comparison() {
  keyloft::install_project_comparison(*state_, *host_);
}

Connection& CommandWorkspace::db() {
  return ***state_->database.lock();
}

std::string json_text(std::string_view text) {
  return json_string_literal(text);
}

std::string first_text_member(std::string_view json, std::string_view name) {
  const std::string marker = "\"" + std::string(name) + "\":\"";
  const std::size_t at = json.find(marker);
  if (at == std::string_view::npos) return "";
  const std::size_t start = at + marker.size();
  const std::size_t end = json.find('"', start);
  return end == std::string_view::npos ? "" : std::string(json.substr(start, end - start));
}

}  // namespace keyloft::bench
