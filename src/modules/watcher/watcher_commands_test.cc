// get_project_detail and the folder watcher, driven through keyloft-invoke
// on fixture projects. Each change that should be reported is made only after
// the previous event arrived and the throttle interval has passed, and every
// event is counted at the end, so a change that was wrongly reported shows as
// an extra event whenever it arrives. The events of one save (a truncation
// and its write, a creation and its write) share one event; two saves of one
// file that the system's reader has not taken yet are merged by the system,
// so two changes meant to be told apart go to two files.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/invoke_harness.h"
#include "support/temp_dir.h"

namespace keyloft {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Waited after an event arrived before the next change: the throttle counts
// from the emit, which came before the event was read, so any wait over
// 500 ms lets the next change through however slow the machine.
constexpr auto kPastThrottle = 600ms;
// Only an upper bound for an event that is due: a run that passes never waits
// for it, so it is as long as a stalled machine may need.
constexpr auto kEventTimeout = 60s;

void write_file(const fs::path& path, const std::string& content = "A=1\n") {
  std::ofstream(path, std::ios::binary | std::ios::app) << content;
}

std::string changed_event(const std::string& project_id) {
  return "event\tproject-changed\t" + nlohmann::json{{"project_id", project_id}}.dump();
}

// The end of the comparison run `run` of every project, which rescanned
// `rescanned` and kept no file.
std::string compared_event(int run, const std::vector<std::string>& rescanned) {
  return "event\tprojects-compared\t" + nlohmann::ordered_json{{"run", run},
                                                               {"rescanned", rescanned},
                                                               {"kept", nlohmann::ordered_json::array()}}
                                            .dump();
}

class ProjectDetailWatcher : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const fs::path& root : {root_a_, root_b_}) {
      fs::create_directories(root / "node_modules" / "pkg");
      write_file(root / ".env", "KEY=value\n");
      // Long before any watcher starts: its first walk reports a file
      // changed about when it started as changed.
      for (const char* relative : {".env.local", "node_modules/pkg/.env", ".envrc", "prod.env"}) {
        write_file(root / relative);
      }
    }
    write_file(staged_);
    InvokeOptions options(dir_ / "home");
    options.arguments = {"--linger-ms", "1000"};
    session_.emplace(options);

    const nlohmann::json first =
        call_ok("create_workspace_and_import",
                nlohmann::json{{"request",
                                {{"target", {{"path", root_a_.string()}, {"kind", "folder"}}},
                                 {"passphrase", "correct horse"},
                                 {"trust_device", false}}}});
    id_a_ = first["detail"]["project"]["id"];
    const nlohmann::json second = call_ok("import_project", nlohmann::json{{"rootPath", root_b_.string()}});
    id_b_ = second["project"]["id"];
    // The comparison that the workspace's creation asked for, which finds
    // everything as just imported.
    EXPECT_EQ(next_event(), compared_event(1, {}));
  }

  // The next event, which may have come while a call waited for its reply.
  std::string next_event() {
    std::vector<InvokeLine> seen = session_->take_events();
    if (!seen.empty()) {
      EXPECT_EQ(seen.size(), 1u);
      return seen.front().text();
    }
    const std::optional<InvokeLine> line = session_->next_line(kEventTimeout);
    return line ? line->text() : "(no event)";
  }

  nlohmann::json call_ok(const std::string& name, const nlohmann::json& args) {
    const InvokeLine reply = session_->call_line(name, args.dump());
    EXPECT_EQ(reply.kind, InvokeLine::Kind::Ok) << name << ": " << reply.text() << session_->stderr_text();
    return reply.kind == InvokeLine::Kind::Ok ? nlohmann::json::parse(reply.json) : nlohmann::json();
  }
  std::string call(const std::string& name, const nlohmann::json& args) {
    return session_->call(name, args.dump());
  }
  void load_detail(const std::string& id) {
    const nlohmann::json detail = call_ok("get_project_detail", {{"projectId", id}});
    EXPECT_EQ(detail["project"]["id"], id);
  }
  // load_detail of a project that the watcher does not follow yet, and the
  // wait for its first walk: a change made while it walks would be reported
  // twice, by the walk and by the watches. The watcher compares the folder
  // with what is stored once the walk is done; a stored file removed first
  // makes that comparison tell, so its event says the walk is over (the walk
  // itself reports no removal made before it started).
  void watch_project(const std::string& id, const fs::path& root) {
    fs::remove(root / ".env.local");
    EXPECT_EQ(event_after([&] { load_detail(id); }), changed_event(id));
  }

  // Waits for the next `count` events after `change` and answers them as
  // printed.
  std::vector<std::string> events_after(const std::function<void()>& change, int count) {
    change();
    std::vector<std::string> texts;
    for (int i = 0; i < count; ++i) {
      const std::optional<InvokeLine> line = session_->next_line(kEventTimeout);
      texts.push_back(line ? line->text() : "(no event)");
    }
    std::this_thread::sleep_for(kPastThrottle);
    return texts;
  }
  // The next event after `change`, as printed.
  std::string event_after(const std::function<void()>& change) { return events_after(change, 1).front(); }
  // Ends the session, answering every event it printed that was not taken by
  // event_after().
  std::vector<std::string> remaining_events() {
    EXPECT_EQ(session_->finish(), 0) << session_->stderr_text();
    std::vector<std::string> texts;
    for (const InvokeLine& line : session_->take_events()) texts.push_back(line.text());
    return texts;
  }

  TempDir dir_;
  const fs::path root_a_ = dir_ / "project-a";
  const fs::path root_b_ = dir_ / "project-b";
  // Outside both projects, to be moved into one.
  const fs::path staged_ = dir_ / "staged.env";
  std::optional<InvokeSession> session_;
  std::string id_a_;
  std::string id_b_;
};

TEST_F(ProjectDetailWatcher, ReportsEnvNamedChangesAtMostOncePer500MsAndTheLastOfABurst) {
  watch_project(id_a_, root_a_);
  const std::string changed = changed_event(id_a_);

  // Two saves 150 ms apart: the second, inside the interval after the first
  // event, is told when the interval ends. (Two files, since the system
  // merges two like changes of one file that its reader has not taken yet.)
  EXPECT_EQ(events_after(
                [&] {
                  write_file(root_a_ / ".env", "B=2\n");
                  std::this_thread::sleep_for(150ms);
                  write_file(root_a_ / ".env.local", "B=2\n");
                },
                2),
            (std::vector<std::string>{changed, changed}));
  EXPECT_EQ(event_after([&] { write_file(root_a_ / ".env", "C=3\n"); }), changed);
  // Not reported: were they, the next change would be preceded by their event.
  write_file(root_a_ / "config.json");
  write_file(root_a_ / ".ENV");
  std::this_thread::sleep_for(kPastThrottle);
  for (const char* relative : {"node_modules/pkg/.env", ".envrc", "prod.env"}) {
    EXPECT_EQ(event_after([&] { write_file(root_a_ / relative); }), changed) << relative;
  }
  // A folder tree made while the project is watched is watched too.
  fs::create_directories(root_a_ / "new" / "sub");
  std::this_thread::sleep_for(kPastThrottle);
  EXPECT_EQ(event_after([&] { fs::rename(staged_, root_a_ / "new" / "sub" / ".env"); }), changed);
  EXPECT_EQ(remaining_events(), std::vector<std::string>{});
}

// What changed while nobody watched is told when the watcher follows the
// project anew: while another project was shown. What changed while the
// workspace was locked is taken in by the unlock's comparison of every
// project, and the next detail then finds the folder as stored. A folder as
// stored tells nothing, and nothing is written.
TEST_F(ProjectDetailWatcher, ToldWhatChangedWhileNotWatchedAndNothingWhenNothingDid) {
  load_detail(id_a_);
  load_detail(id_b_);
  write_file(root_a_ / ".env", "WHILE_B_SHOWN=1\n");
  EXPECT_EQ(event_after([&] { load_detail(id_a_); }), changed_event(id_a_));
  EXPECT_EQ(call("rescan_project", {{"projectId", id_a_}}),
            R"(ok	{"added":[],"modified":[".env"],"removed":[],"unchanged":[".env.local"],"kept":[]})");

  call_ok("lock_workspace", nlohmann::json::object());
  // Told while locked, when nothing can take it in.
  EXPECT_EQ(event_after([&] { write_file(root_a_ / ".env", "WHILE_LOCKED=1\n"); }), changed_event(id_a_));
  call_ok("unlock_workspace", {{"passphrase", "correct horse"}});
  EXPECT_EQ(next_event(), compared_event(2, {id_a_}));

  // As stored now: choosing B and A again tells nothing and records nothing.
  const nlohmann::json before = call_ok("get_project_detail", {{"projectId", id_a_}});
  load_detail(id_b_);
  const nlohmann::json after = call_ok("get_project_detail", {{"projectId", id_a_}});
  EXPECT_EQ(after, before);
  EXPECT_EQ(after["snapshots"].size(), 3u);
  // The session lingers past the last comparison: an event it wrongly made
  // would be printed before it ends.
  EXPECT_EQ(remaining_events(), std::vector<std::string>{});
}

TEST_F(ProjectDetailWatcher, FollowsTheProjectWhoseDetailWasLoadedLast) {
  watch_project(id_a_, root_a_);
  EXPECT_EQ(event_after([&] { write_file(root_a_ / ".env"); }), changed_event(id_a_));

  // Moved to B: A's change must not come before B's.
  watch_project(id_b_, root_b_);
  write_file(root_a_ / ".env");
  std::this_thread::sleep_for(kPastThrottle);
  EXPECT_EQ(event_after([&] { write_file(root_b_ / ".env"); }), changed_event(id_b_));

  // An unknown id changes nothing.
  EXPECT_EQ(call("get_project_detail", {{"projectId", "no-such-project"}}),
            R"(err	"not found: project")");
  EXPECT_EQ(event_after([&] { write_file(root_b_ / ".env"); }), changed_event(id_b_));

  // Works while the workspace is locked.
  call_ok("lock_workspace", nlohmann::json::object());
  watch_project(id_a_, root_a_);
  EXPECT_EQ(event_after([&] { write_file(root_a_ / ".env"); }), changed_event(id_a_));

  // A project whose folder is gone: its detail is still replied, and no
  // watcher is left at all.
  fs::remove_all(root_b_);
  load_detail(id_b_);
  write_file(root_a_ / ".env");
  EXPECT_EQ(remaining_events(), std::vector<std::string>{});
}

}  // namespace
}  // namespace keyloft
