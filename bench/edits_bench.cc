// Speed of the value update, the edit the interface sends most: 1,000
// successive update_env_value calls on one 200-key env file, each a whole
// transaction with encryption, the guarded read, the atomic rewrite, the
// new hash, a version snapshot of the file and the project detail. Each
// repetition starts from a fresh workspace, so its first and last hundred
// calls show how an edit's cost grows with the snapshots behind it. Also the
// project detail of that project once the 1,000 snapshots are there.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "fixtures.h"
#include "modules/database/connection.h"
#include "modules/database/schema.h"
#include "modules/projects/import.h"
#include "modules/projects/project_views.h"
#include "modules/variables/service/entry_values.h"
#include "modules/workspace/crypto.h"
#include "shared/json/reply_writer.h"
#include "shared/secret_buffer.h"

namespace keyloft {
namespace {

namespace fs = std::filesystem;

constexpr int kKeys = 200;
constexpr int kCalls = 1'000;
constexpr int kWindow = 100;

// A workspace database and one imported project with a 200-key .env. The key
// is a fixed test key: no passphrase derivation is measured here.
class EditsWorkspace {
 public:
  EditsWorkspace() : scratch_("edits-bench"), key_(std::string(kWorkspaceKeyBytes, '\x5a')) {
    const fs::path root = scratch_.path() / "project";
    fs::create_directories(root);
    {
      std::ofstream env(root / ".env", std::ios::binary);
      env << "# generated for the benchmark\n";
      for (int i = 0; i < kKeys; ++i) env << "KEY_" << i << "=initial-value-" << i << "\n";
    }
    auto opened = open_workspace_database(scratch_.path() / "keyloft.sqlite3");
    if (!opened.ok()) return;
    connection_ = std::move(opened).value();
    auto detail = import_project_folder(*connection_, key_, root.string());
    if (!detail.ok() || detail->env_files.size() != 1) return;
    project_id_ = detail->project.id;
    for (const MaskedEnvEntry& entry : detail->env_files[0].entries) entry_ids_.push_back(entry.id);
    ready_ = entry_ids_.size() == static_cast<std::size_t>(kKeys);
  }
  ~EditsWorkspace() { connection_.reset(); }

  // The call-th update (counted from 0), cycling through the keys.
  Result<ProjectDetail> update(int call) {
    UpdateEnvValueRequest request{entry_ids_[static_cast<std::size_t>(call) % entry_ids_.size()],
                                  SecretBuffer("updated-value-" + std::to_string(call))};
    return update_env_value(*connection_, key_, request);
  }

  Connection& connection() { return *connection_; }
  const std::string& project_id() const { return project_id_; }
  bool ready() const { return ready_; }

 private:
  bench::ScratchFolder scratch_;
  SecretBuffer key_;
  std::unique_ptr<Connection> connection_;
  std::string project_id_;
  std::vector<std::string> entry_ids_;
  bool ready_ = false;
};

double median_of(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

void BM_UpdateEnvValue(benchmark::State& state) {
  auto workspace = std::make_unique<EditsWorkspace>();
  if (!workspace->ready()) {
    state.SkipWithError("the benchmark workspace could not be set up");
    return;
  }
  std::vector<double> seconds;
  seconds.reserve(kCalls);
  int call = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    Result<ProjectDetail> detail = workspace->update(call);
    seconds.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    if (!detail.ok()) {
      state.SkipWithError(detail.error().display().c_str());
      break;
    }
    benchmark::DoNotOptimize(detail->env_files.data());
    ++call;
  }
  state.counters["calls_per_second"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  if (seconds.size() == static_cast<std::size_t>(kCalls)) {
    // Medians of each hundred, so one call held up by the shared machine
    // does not decide the comparison.
    const double first = median_of({seconds.begin(), seconds.begin() + kWindow});
    const double last = median_of({seconds.end() - kWindow, seconds.end()});
    state.counters["first_100_ms"] = first * 1e3;
    state.counters["last_100_ms"] = last * 1e3;
    state.counters["last_over_first"] = last / first;
  }
}
BENCHMARK(BM_UpdateEnvValue)->Iterations(kCalls)->Unit(benchmark::kMillisecond)->UseRealTime();

// The get_project_detail body and its reply text, after 1,000 edits.
void BM_ProjectDetailAfter1000Snapshots(benchmark::State& state) {
  static EditsWorkspace workspace;
  static const bool edited = [] {
    for (int call = 0; call < kCalls && workspace.ready(); ++call) {
      if (!workspace.update(call).ok()) return false;
    }
    return workspace.ready();
  }();
  if (!edited) {
    state.SkipWithError("the benchmark workspace could not be set up");
    return;
  }
  for (auto _ : state) {
    auto reply = reply_project_detail(load_project_detail(workspace.connection(), workspace.project_id()));
    if (!reply.ok() || (*reply)["snapshots"].size() < static_cast<std::size_t>(kCalls)) {
      state.SkipWithError("detail failed");
      break;
    }
    // As the dispatcher does: the reply text, then the result's texts zero-filled.
    Result<std::string> text = write_reply_json(*reply);
    wipe_json_strings(*reply);
    benchmark::DoNotOptimize(text);
  }
}
BENCHMARK(BM_ProjectDetailAfter1000Snapshots)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace keyloft
