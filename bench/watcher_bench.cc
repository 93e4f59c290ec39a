// How long the folder watcher takes to start on a large project tree (a
// watch for each of 20,000 folders) and to be released again, next to
// find(1) listing the same folders in the same run.
#include <benchmark/benchmark.h>
#include <stdio.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "platform/folder_watcher.h"

namespace keyloft {
namespace {

namespace fs = std::filesystem;

// 100 groups of 200 folders: the group folder, 9 part folders with 20 leaf
// folders each, and a node_modules folder with 9 packages (watched like any
// other). Two files in every folder.
constexpr int kGroups = 100;
constexpr int kPartsPerGroup = 9;
constexpr int kLeavesPerPart = 20;
constexpr int kPackagesPerGroup = 9;
constexpr int kFilesPerFolder = 2;
constexpr int kTreeFolders = kGroups * (1 + kPartsPerGroup * (1 + kLeavesPerPart) + 1 + kPackagesPerGroup);
static_assert(kTreeFolders == 20'000);
// The root and every folder below it.
constexpr std::size_t kExpectedWatches = 1 + kTreeFolders;

// The generated tree, made on first use and removed when the program ends.
class WatchedTree {
 public:
  static const WatchedTree& get() {
    static WatchedTree tree;
    return tree;
  }
  const fs::path& root() const { return root_; }

  ~WatchedTree() {
    std::error_code ignored;
    fs::remove_all(base_, ignored);
  }

 private:
  WatchedTree() {
    std::string pattern = (fs::temp_directory_path() / "keyloft-watch-bench-XXXXXX").string();
    base_ = ::mkdtemp(pattern.data());
    root_ = base_ / "project";
    for (int g = 0; g < kGroups; ++g) {
      const fs::path group = root_ / ("group" + std::to_string(g));
      fill(group);
      for (int p = 0; p < kPartsPerGroup; ++p) {
        const fs::path part = group / ("part" + std::to_string(p));
        fill(part);
        for (int l = 0; l < kLeavesPerPart; ++l) fill(part / ("leaf" + std::to_string(l)));
      }
      for (int p = 0; p < kPackagesPerGroup; ++p) fill(group / "node_modules" / ("pkg" + std::to_string(p)));
      fill(group / "node_modules");
    }
  }

  static void fill(const fs::path& folder) {
    fs::create_directories(folder);
    std::ofstream(folder / ".env") << "KEY=value\n";
    for (int i = 1; i < kFilesPerFolder; ++i) std::ofstream(folder / ("file" + std::to_string(i) + ".txt"));
  }

  fs::path base_;
  fs::path root_;
};

void BM_StartFolderWatcher(benchmark::State& state) {
  const WatchedTree& tree = WatchedTree::get();
  for (auto _ : state) {
    Result<std::unique_ptr<FolderWatcher>> watcher =
        FolderWatcher::start(tree.root(), [](Result<FolderEvent>) {});
    if (!watcher.ok() || (*watcher)->watch_count() != kExpectedWatches) {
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
  const WatchedTree& tree = WatchedTree::get();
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
  const WatchedTree& tree = WatchedTree::get();
  const std::string command = "find '" + tree.root().string() + "' -type d";
  for (auto _ : state) {
    FILE* output = ::popen(command.c_str(), "r");
    if (output == nullptr) {
      state.SkipWithError("find could not be started");
      break;
    }
    char line[4096];
    std::size_t lines = 0;
    while (::fgets(line, sizeof line, output) != nullptr) ++lines;
    if (::pclose(output) != 0 || lines != kExpectedWatches) {
      state.SkipWithError("find did not list every folder");
      break;
    }
  }
}
BENCHMARK(BM_FindFolders)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace keyloft
