// How long the folder watcher takes to start on a large project tree (a
// watch for each of 20,000 folders) and to be released again, next to
// find(1) listing the same folders in the same run; how long a project
// watcher takes to be released while it compares a tree of 100,000 env files
// with what is stored, next to that whole comparison; and the first
// get_project_detail of a project whose node_modules holds 25,000 folders,
// the command that starts the watcher, as the caller waits for it.
#include <benchmark/benchmark.h>
#include <sys/stat.h>
#include <time.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "command_host.h"
#include "fixtures.h"
#include "lib/headless_host.h"
#include "modules/watcher/project_watcher.h"
#include "platform/credential_store.h"
#include "platform/folder_watcher.h"

namespace keyloft {
namespace {

namespace fs = std::filesystem;

// 100 groups of 200 folders: the group folder, 9 part folders with 20 leaf
// folders each, and a node_modules folder with 9 packages (watched like any
// other). Two files in every folder.
constexpr bench::GroupedTree kShape{.groups = 100, .parts = 9, .leaves = 9 * 20, .packages = 9};
constexpr int kFilesPerFolder = 2;
static_assert(kShape.folders() == 20'000);
// The root and every folder below it.
constexpr std::size_t kExpectedWatches = 1 + kShape.folders();

// The generated tree, made on first use and removed when the program ends.
const bench::ScratchTree& watched_tree() {
  static const bench::ScratchTree tree("watch-bench", kShape,
                                       [](const fs::path& folder, bench::TreeFolder, int) {
                                         std::ofstream(folder / ".env") << "KEY=value\n";
                                         for (int i = 1; i < kFilesPerFolder; ++i)
                                           std::ofstream(folder / ("file" + std::to_string(i) + ".txt"));
                                       });
  return tree;
}

void BM_StartFolderWatcher(benchmark::State& state) {
  const bench::ScratchTree& tree = watched_tree();
  for (auto _ : state) {
    Result<std::unique_ptr<FolderWatcher>> watcher =
        FolderWatcher::start(tree.root(), [](Result<FolderEvent>) {});
    if (!watcher.ok() || !(*watcher)->wait_for_first_walk(std::chrono::seconds(60)) ||
        (*watcher)->watch_count() != kExpectedWatches) {
      state.SkipWithError("the watcher did not watch every folder");
      break;
    }
    state.PauseTiming();
    watcher->reset();
    state.ResumeTiming();
  }
  state.counters["folders_per_second"] = benchmark::Counter(static_cast<double>(kExpectedWatches),
                                                            benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_StartFolderWatcher)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ReleaseFolderWatcher(benchmark::State& state) {
  const bench::ScratchTree& tree = watched_tree();
  for (auto _ : state) {
    state.PauseTiming();
    Result<std::unique_ptr<FolderWatcher>> watcher =
        FolderWatcher::start(tree.root(), [](Result<FolderEvent>) {});
    if (!watcher.ok()) {
      state.SkipWithError("the watcher could not start");
      break;
    }
    state.ResumeTiming();
    watcher->reset();
  }
}
BENCHMARK(BM_ReleaseFolderWatcher)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same walk without watches: what the start costs beyond visiting the tree.
void BM_FindFolders(benchmark::State& state) {
  const bench::ScratchTree& tree = watched_tree();
  const std::string command = "find '" + tree.root().string() + "' -type d";
  for (auto _ : state) {
    if (bench::count_output_lines(command) != std::optional<std::size_t>(kExpectedWatches)) {
      state.SkipWithError("find did not list every folder");
      break;
    }
  }
}
BENCHMARK(BM_FindFolders)->Unit(benchmark::kMillisecond)->UseRealTime();

// 100 folders of 1,000 env files each, none of them stored: the comparison
// that a project watcher starts once its first walk is done hashes them all
// unless its release stops it.
constexpr int kEnvFolders = 100;
constexpr int kEnvFilesPerFolder = 1000;
static_assert(kEnvFolders * kEnvFilesPerFolder == 100'000);

// The tree, made on first use and removed when the program ends.
class EnvFileTree {
 public:
  static const fs::path& root() {
    static const EnvFileTree tree;
    return tree.scratch_.path();
  }

 private:
  EnvFileTree() : scratch_("env-tree-bench") {
    for (int folder = 0; folder < kEnvFolders; ++folder) {
      const fs::path at = scratch_.path() / ("f" + std::to_string(folder));
      fs::create_directories(at);
      for (int file = 0; file < kEnvFilesPerFolder; ++file) {
        std::ofstream(at / (".env." + std::to_string(file)), std::ios::binary) << "A=1\n";
      }
    }
    // A watcher's first walk reports every file written since its start
    // began, by the coarse clock that file times are read from: past the
    // last one, it reports none, so that a release does not wait for the
    // forwarding thread to go through 100,000 changes.
    const fs::path last = scratch_.path() / ("f" + std::to_string(kEnvFolders - 1)) /
                          (".env." + std::to_string(kEnvFilesPerFolder - 1));
    struct stat written {};
    if (::stat(last.c_str(), &written) != 0) return;
    struct timespec now {};
    do {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      ::clock_gettime(CLOCK_REALTIME_COARSE, &now);
    } while (now.tv_sec < written.st_ctim.tv_sec ||
             (now.tv_sec == written.st_ctim.tv_sec && now.tv_nsec <= written.st_ctim.tv_nsec));
  }
  bench::ScratchFolder scratch_;
};

// From well into the comparison, which starts at the end of the first walk
// and takes far longer than the pause before the release, until the release
// returns with both threads of the watcher ended.
void BM_ReleaseProjectWatcherWhileComparing(benchmark::State& state) {
  const fs::path& root = EnvFileTree::root();
  HeadlessHost host(bench::discarding_stream(), make_memory_credential_store(), false);
  for (auto _ : state) {
    state.PauseTiming();
    Result<std::shared_ptr<ProjectWatcher>> watcher = ProjectWatcher::start(host, "p-1", root, {});
    if (!watcher.ok() || !(*watcher)->wait_for_first_walk(std::chrono::seconds(60))) {
      state.SkipWithError("the watcher did not watch every folder");
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    state.ResumeTiming();
    watcher->reset();
  }
}
// Each start, untimed, looks at every file of the tree: a few releases tell enough.
BENCHMARK(BM_ReleaseProjectWatcherWhileComparing)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(10);

// The whole comparison of the same tree, which a release that did not stop
// it would wait for.
void BM_CompareEnvFileTree(benchmark::State& state) {
  const fs::path& root = EnvFileTree::root();
  const std::vector<StoredEnvFile> stored;
  for (auto _ : state) {
    if (!first_unstored_change(root, stored)) {
      state.SkipWithError("the comparison told no difference");
      break;
    }
  }
}
BENCHMARK(BM_CompareEnvFileTree)->Unit(benchmark::kMillisecond)->UseRealTime();

// A project of one .env (its own 50 keys) whose node_modules holds 500
// packages of 50 folders each, a file in every folder, and a small project
// beside it, both imported.
constexpr int kPackages = 500;
constexpr int kFoldersPerPackage = 50;
static_assert(kPackages * kFoldersPerPackage == 25'000);

class NodeModulesWorkspace {
 public:
  static NodeModulesWorkspace& get() {
    static NodeModulesWorkspace workspace;
    return workspace;
  }
  bench::CommandWorkspace& commands() { return workspace_; }
  const std::string& big_args() const { return big_args_; }
  const std::string& small_args() const { return small_args_; }
  bool ready() const { return !big_args_.empty() && !small_args_.empty(); }

 private:
  NodeModulesWorkspace() : workspace_("node-modules-bench") {
    const fs::path big = workspace_.base() / "big";
    const fs::path small = workspace_.base() / "small";
    fs::create_directories(small);
    std::ofstream(small / ".env") << "KEY=value\n";
    fs::create_directories(big);
    std::ofstream(big / ".env") << keyloft::bench::plain_env_file(50, 1);
    for (int p = 0; p < kPackages; ++p) {
      const fs::path package = big / "node_modules" / ("pkg" + std::to_string(p));
      for (int f = 0; f < kFoldersPerPackage; ++f) {
        const fs::path folder =
            f == 0 ? package : package / ("part" + std::to_string(f % 7)) / ("d" + std::to_string(f));
        fs::create_directories(folder);
        std::ofstream(folder / "index.js") << "module.exports = {};\n";
      }
    }
    big_args_ = import_and_args(big);
    small_args_ = import_and_args(small);
  }

  std::string import_and_args(const fs::path& root) {
    CommandReply reply =
        workspace_.call("import_project", "{\"rootPath\":" + bench::json_text(root.string()) + "}");
    if (!reply.ok) return "";
    return "{\"projectId\":" + bench::json_text(bench::first_text_member(reply.json, "id")) + "}";
  }

  bench::CommandWorkspace workspace_;
  std::string big_args_;
  std::string small_args_;
};

void BM_FirstProjectDetailWithNodeModules(benchmark::State& state) {
  NodeModulesWorkspace& workspace = NodeModulesWorkspace::get();
  if (!workspace.ready()) {
    state.SkipWithError("the benchmark workspace could not be set up");
    return;
  }
  for (auto _ : state) {
    // Another project's detail first, untimed, so that each timed call
    // is the first for the big project and starts its watcher.
    state.PauseTiming();
    const bool switched = workspace.commands().call("get_project_detail", workspace.small_args()).ok;
    state.ResumeTiming();
    CommandReply reply = workspace.commands().call("get_project_detail", workspace.big_args());
    if (!switched || !reply.ok) {
      state.SkipWithError("get_project_detail failed");
      break;
    }
    benchmark::DoNotOptimize(reply.json.data());
  }
}
BENCHMARK(BM_FirstProjectDetailWithNodeModules)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace keyloft
