// How long a command waits while the comparison of every project (an unlock,
// Refresh) rescans a project whose tree holds 150,000 folders: the project's
// .env changes, a run is asked for as Refresh asks, and list_projects is
// called beside it, as the window reads the list, until its reply shows the
// rescanned file. The time of an iteration is the longest any one of those
// calls waited.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "command_host.h"
#include "fixtures.h"

namespace keyloft {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// 500 groups of 300 folders that the scanner walks (the group folder, 9 part
// folders and 290 leaf folders in them) and an empty node_modules folder it
// prunes; a file in every walked folder, an env file at the root only.
constexpr bench::GroupedTree kShape{.groups = 500, .parts = 9, .leaves = 290, .packages = 0};
constexpr int kWalkedFolders = kShape.groups * (1 + kShape.parts + kShape.leaves);
static_assert(kWalkedFolders == 150'000);

// As often as a page that polls might ask, and rarely enough that the
// calls leave the lock to the run between them.
constexpr auto kBetweenCalls = std::chrono::milliseconds(2);
// Far beyond any run: a run that never shows its rescan ends the benchmark.
constexpr auto kRunLimit = std::chrono::minutes(5);

class LargeTreeWorkspace {
 public:
  static LargeTreeWorkspace& get() {
    static LargeTreeWorkspace workspace;
    return workspace;
  }
  bench::CommandWorkspace& commands() { return workspace_; }
  const fs::path& env_file() const { return env_file_; }
  bool ready() const { return ready_; }

 private:
  LargeTreeWorkspace()
      : workspace_("comparison-bench"),
        tree_("comparison-bench-tree", kShape,
              [](const fs::path& folder, bench::TreeFolder kind, int) {
                if (kind != bench::TreeFolder::node_modules) std::ofstream(folder / "index.js") << "x\n";
              }),
        env_file_(tree_.root() / ".env") {
    std::ofstream(env_file_) << bench::plain_env_file(50, 0);
    workspace_.install_project_comparison();
    ready_ =
        workspace_.call("import_project", "{\"rootPath\":" + bench::json_text(tree_.root().string()) + "}")
            .ok;
  }

  bench::CommandWorkspace workspace_;
  bench::ScratchTree tree_;
  fs::path env_file_;
  bool ready_ = false;
};

void BM_ListProjectsBesideARunThatRescansALargeTree(benchmark::State& state) {
  LargeTreeWorkspace& workspace = LargeTreeWorkspace::get();
  if (!workspace.ready()) {
    state.SkipWithError("the benchmark workspace could not be set up");
    return;
  }
  int keys = 50;
  double calls = 0;
  for (auto _ : state) {
    // Another key count each time, which the list shows once the run stored it.
    keys = keys == 50 ? 51 : 50;
    std::ofstream(workspace.env_file(), std::ios::trunc) << bench::plain_env_file(keys, keys);
    const std::string rescanned = "\"key_count\":" + std::to_string(keys) + ",";
    if (!workspace.commands().call("rescan_changed_projects", "{}").ok) {
      state.SkipWithError("rescan_changed_projects failed");
      break;
    }
    const Clock::time_point asked = Clock::now();
    Clock::duration longest{};
    bool shown = false;
    while (!shown && Clock::now() - asked < kRunLimit) {
      const Clock::time_point start = Clock::now();
      CommandReply reply = workspace.commands().call("list_projects", "{}");
      longest = std::max(longest, Clock::now() - start);
      ++calls;
      if (!reply.ok) break;
      shown = reply.json.find(rescanned) != std::string::npos;
      if (!shown) std::this_thread::sleep_for(kBetweenCalls);
    }
    if (!shown) {
      state.SkipWithError("the run did not rescan the project");
      break;
    }
    state.SetIterationTime(std::chrono::duration<double>(longest).count());
  }
  state.counters["calls_per_run"] = benchmark::Counter(calls, benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_ListProjectsBesideARunThatRescansALargeTree)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(5);

}  // namespace
}  // namespace keyloft
