// Speed of the value update, the edit the interface sends most: 1,000
// successive update_env_value commands on one 200-key env file (its own key
// names), each through the dispatcher with its reply text: a whole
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

#include "command_host.h"

namespace keyloft {
namespace {

namespace fs = std::filesystem;

constexpr int kKeys = 200;
constexpr int kCalls = 1'000;
constexpr int kWindow = 100;

// A workspace with one imported project holding a 200-key .env.
class EditsWorkspace {
 public:
  EditsWorkspace() : workspace_("edits-bench") {
    const fs::path root = workspace_.base() / "project";
    fs::create_directories(root);
    {
      std::ofstream env(root / ".env", std::ios::binary);
      env << "# generated for the benchmark\n";
      for (int i = 0; i < kKeys; ++i) env << "KEY_" << i << "=initial-value-" << i << "\n";
    }
    CommandReply imported =
        workspace_.call("import_project", "{\"rootPath\":" + bench::json_text(root.string()) + "}");
    if (!imported.ok) return;
    project_id_ = bench::first_text_member(imported.json, "id");
    // Every entry's id, in the order of the detail.
    const std::string marker = "\"masked_value\"";
    for (std::size_t at = imported.json.find(marker); at != std::string::npos;
         at = imported.json.find(marker, at + 1)) {
      const std::size_t object = imported.json.rfind("{\"id\":\"", at);
      entry_ids_.push_back(bench::first_text_member(std::string_view(imported.json).substr(object), "id"));
    }
    ready_ = !project_id_.empty() && entry_ids_.size() == static_cast<std::size_t>(kKeys);
  }

  // The call-th update (counted from 0), cycling through the keys.
  CommandReply update(int call) {
    const std::string& entry = entry_ids_[static_cast<std::size_t>(call) % entry_ids_.size()];
    const std::string value = "updated-value-" + std::to_string(call);
    return workspace_.call("update_env_value", "{\"request\":{\"entry_id\":" + bench::json_text(entry) +
                                                   ",\"value\":" + bench::json_text(value) + "}}");
  }

  CommandReply detail() {
    return workspace_.call("get_project_detail", "{\"projectId\":" + bench::json_text(project_id_) + "}");
  }
  bool ready() const { return ready_; }

 private:
  bench::CommandWorkspace workspace_;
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
    CommandReply reply = workspace->update(call);
    seconds.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    if (!reply.ok) {
      state.SkipWithError(reply.json.c_str());
      break;
    }
    benchmark::DoNotOptimize(reply.json.data());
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

// get_project_detail of that project once 1,000 edits left their snapshots.
void BM_ProjectDetailAfter1000Snapshots(benchmark::State& state) {
  static EditsWorkspace workspace;
  static const bool edited = [] {
    for (int call = 0; call < kCalls && workspace.ready(); ++call) {
      if (!workspace.update(call).ok) return false;
    }
    return workspace.ready();
  }();
  if (!edited) {
    state.SkipWithError("the benchmark workspace could not be set up");
    return;
  }
  for (auto _ : state) {
    CommandReply reply = workspace.detail();
    if (!reply.ok) {
      state.SkipWithError(reply.json.c_str());
      break;
    }
    benchmark::DoNotOptimize(reply.json.data());
  }
}
BENCHMARK(BM_ProjectDetailAfter1000Snapshots)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace keyloft
