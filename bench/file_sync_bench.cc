// Speed of a value update as env files grow, and the share of the sync
// after the write in it: three projects, whose .env holds 20, 200 and 1,000
// keys (mixed_env_file: values of every length, comments, keys defined
// twice), alone (example:0) or beside a .env.example of the same keys with
// placeholders (example:1, a health finding per key), each get one
// update_env_value through the dispatcher with its reply text per round, in
// turn, so that the shared machine's load falls on every size alike. After each update the sync it
// ended with (refresh_after_write: the written file read as a scan reads
// it, stored, and the project's findings refreshed) is timed again alone on
// the files the update left, and so is the storing of that file alone
// (store_scanned_file). Medians over the rounds are the counters; a round's
// update also records a snapshot, so the rounds are fixed in number and
// alike for every size.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "command_host.h"
#include "fixtures.h"
#include "modules/database/connection.h"
#include "modules/projects/scan_persister.h"
#include "modules/projects/scanner.h"
#include "modules/variables/service/findings_after_write.h"
#include "shared/app_state.h"
#include "shared/ids_and_time.h"

namespace keyloft {
namespace {

namespace fs = std::filesystem;

constexpr std::array<int, 3> kSizes = {20, 200, 1'000};
constexpr int kRounds = 200;

double median_of(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

template <class Work>
double seconds_of(Work&& work) {
  const auto start = std::chrono::steady_clock::now();
  work();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// A workspace with one imported project: a .env of `keys` keys, and its example.
class SizedProject {
 public:
  SizedProject(int keys, bool with_example) : workspace_("file-sync-bench-" + std::to_string(keys)) {
    root_ = workspace_.base() / "project";
    fs::create_directories(root_);
    std::ofstream(root_ / ".env", std::ios::binary) << bench::mixed_env_file(keys);
    if (with_example)
      std::ofstream(root_ / ".env.example", std::ios::binary) << bench::mixed_env_example(keys);
    CommandReply imported =
        workspace_.call("import_project", "{\"rootPath\":" + bench::json_text(root_.string()) + "}");
    if (!imported.ok) return;
    project_id_ = bench::first_text_member(imported.json, "id");
    Connection& db = workspace_.db();
    Result<Statement> query = db.prepare(
        "SELECT f.id, e.id FROM env_entries e JOIN env_files f ON f.id = e.env_file_id "
        "WHERE f.project_id = ?1 AND f.relative_path = '.env' ORDER BY e.line_number");
    if (!query.ok()) return;
    query->bind(1, project_id_);
    while (true) {
      Result<bool> row = query->step();
      if (!row.ok() || !*row) break;
      env_file_id_ = query->text(0).value();
      entry_ids_.push_back(query->text(1).value());
    }
    // Every key but the three defined twice.
    ready_ = !project_id_.empty() && entry_ids_.size() == static_cast<std::size_t>(keys);
  }

  bool ready() const { return ready_; }

  // The round-th update, cycling through the keys in line order.
  CommandReply update(int round) {
    const std::string& entry = entry_ids_[static_cast<std::size_t>(round) % entry_ids_.size()];
    const std::string value = "rotated-" + std::to_string(round) + "-" + std::string(round % 40, 'x');
    return workspace_.call("update_env_value", "{\"request\":{\"entry_id\":" + bench::json_text(entry) +
                                                   ",\"value\":" + bench::json_text(value) + "}}");
  }

  // The sync after a write of .env, alone, in a transaction of its own.
  Status sync() {
    return locked([this](Connection& db, const SecretBuffer& key) {
      return db.with_immediate_transaction(
          [&] { return refresh_after_write(db, key, project_id_, env_file_id_, now_rfc3339()); });
    });
  }

  // The storing of .env as a scan reads it, alone; the reading is not timed.
  Result<double> store_seconds() {
    Result<std::optional<ScannedEnvFile>> file = scan_env_file(root_, ".env");
    if (!file.ok()) return std::move(file).error();
    if (!file.value()) return AppError::message(".env is gone");
    double seconds = 0;
    KL_TRY(locked([&](Connection& db, const SecretBuffer& key) {
      return db.with_immediate_transaction([&]() -> Status {
        Status stored;
        seconds = seconds_of(
            [&] { stored = store_scanned_file(db, key, project_id_, env_file_id_, **file, now_rfc3339()); });
        return stored;
      });
    }));
    return seconds;
  }

 private:
  template <class Body>
  Status locked(Body&& body) {
    auto database = workspace_.state().database.lock();
    auto key = workspace_.state().workspace_key.lock();
    if (!database || !key || !**key) return AppError::message("the workspace is not open");
    return body(***database, ***key);
  }

  bench::CommandWorkspace workspace_;
  fs::path root_;
  std::string project_id_;
  std::string env_file_id_;
  std::vector<std::string> entry_ids_;
  bool ready_ = false;
};

void BM_UpdateAndSyncBySize(benchmark::State& state) {
  std::vector<std::unique_ptr<SizedProject>> projects;
  for (const int keys : kSizes) {
    projects.push_back(std::make_unique<SizedProject>(keys, state.range(0) != 0));
    if (!projects.back()->ready()) {
      state.SkipWithError("the benchmark workspaces could not be set up");
      return;
    }
  }
  std::array<std::vector<double>, kSizes.size()> update, sync, store;
  int round = 0;
  for (auto _ : state) {
    for (std::size_t size = 0; size < kSizes.size(); ++size) {
      SizedProject& project = *projects[size];
      CommandReply reply(false, "");
      update[size].push_back(seconds_of([&] { reply = project.update(round); }));
      if (!reply.ok) {
        state.SkipWithError(reply.json.c_str());
        return;
      }
      benchmark::DoNotOptimize(reply.json.data());
      Status synced;
      sync[size].push_back(seconds_of([&] { synced = project.sync(); }));
      Result<double> stored = project.store_seconds();
      if (!synced.ok() || !stored.ok()) {
        state.SkipWithError("the sync alone failed");
        return;
      }
      store[size].push_back(*stored);
    }
    ++round;
  }
  std::array<double, kSizes.size()> update_ms{};
  for (std::size_t size = 0; size < kSizes.size(); ++size) {
    const std::string keys = std::to_string(kSizes[size]);
    update_ms[size] = median_of(update[size]) * 1e3;
    const double sync_ms = median_of(sync[size]) * 1e3;
    state.counters["update_" + keys + "_ms"] = update_ms[size];
    state.counters["sync_" + keys + "_ms"] = sync_ms;
    state.counters["store_" + keys + "_ms"] = median_of(store[size]) * 1e3;
    state.counters["sync_share_" + keys] = sync_ms / update_ms[size];
  }
  state.counters["update_1000_over_20"] = update_ms.back() / update_ms.front();
  state.counters["update_200_over_20"] = update_ms[1] / update_ms.front();
}
BENCHMARK(BM_UpdateAndSyncBySize)
    ->ArgName("example")
    ->Arg(0)
    ->Arg(1)
    ->Iterations(kRounds)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
}  // namespace keyloft
