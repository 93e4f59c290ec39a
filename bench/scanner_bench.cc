// Speed of the folder scanner on a large project tree, next to the same walk
// done by find(1) with the same pruning, measured in the same run.
#include <benchmark/benchmark.h>
#include <stdio.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "fixtures.h"
#include "modules/projects/scanner.h"

namespace keyloft {
namespace {

namespace fs = std::filesystem;

// 100 groups of 100 folders: the group folder, 89 folders below it, and a
// node_modules folder with 9 packages that the walk prunes. Ten files per
// folder, five of each group's files being env files outside node_modules.
constexpr int kGroups = 100;
constexpr int kPlainFoldersPerGroup = 89;
constexpr int kPackagesPerGroup = 9;
constexpr int kFilesPerFolder = 10;
constexpr int kEnvFilesPerGroup = 5;
constexpr int kTreeFiles = kGroups * (1 + kPlainFoldersPerGroup + 1 + kPackagesPerGroup) * kFilesPerFolder;
constexpr int kEnvFiles = kGroups * kEnvFilesPerGroup;
static_assert(kTreeFiles == 100'000 && kEnvFiles == 500);

// The generated tree, made on first use and removed when the program ends.
class BenchTree {
 public:
  static const BenchTree& get() {
    static BenchTree tree;
    return tree;
  }
  const std::string& root() const { return root_; }

 private:
  BenchTree() {
    root_ = (scratch_.path() / "project").string();
    for (int g = 0; g < kGroups; ++g) {
      const fs::path group = fs::path(root_) / ("group" + std::to_string(g));
      fill(group, true, "x");
      for (int f = 0; f < kPlainFoldersPerGroup; ++f) {
        // Some depth, so the walk is not one wide folder.
        const fs::path folder = group / ("part" + std::to_string(f % 9)) / ("leaf" + std::to_string(f));
        fill(folder, f < kEnvFilesPerGroup - 1, "y");
      }
      for (int p = 0; p < kPackagesPerGroup; ++p) {
        fill(group / "node_modules" / ("pkg" + std::to_string(p)), true, "z");
      }
      fill(group / "node_modules", false, "w");
    }
  }

  // Makes `folder` with kFilesPerFolder files, one of them an env file when asked.
  static void fill(const fs::path& folder, bool with_env_file, const char* stem) {
    fs::create_directories(folder);
    for (int i = 0; i < kFilesPerFolder; ++i) {
      const bool env = with_env_file && i == 0;
      std::ofstream(folder / (env ? std::string(".env.local") : stem + std::to_string(i) + ".txt"))
          << (env ? "API_KEY=secret\nEMPTY=\n" : "");
    }
  }

  bench::ScratchFolder scratch_{"scan-bench"};
  std::string root_;
};

void BM_ScanProjectFolder(benchmark::State& state) {
  const BenchTree& tree = BenchTree::get();
  for (auto _ : state) {
    Result<std::vector<ScannedEnvFile>> scan = scan_project_folder(tree.root());
    if (!scan.ok() || scan->size() != static_cast<std::size_t>(kEnvFiles)) {
      state.SkipWithError("scan did not find the expected env files");
      break;
    }
    benchmark::DoNotOptimize(scan->data());
  }
  state.counters["files_per_second"] =
      benchmark::Counter(static_cast<double>(kTreeFiles), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_ScanProjectFolder)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_FindWithSamePruning(benchmark::State& state) {
  const BenchTree& tree = BenchTree::get();
  const std::string command =
      "find '" + tree.root() +
      "' \\( -name .git -o -name dist -o -name .next -o -name .nuxt -o -name vendor"
      " -o -name build -o -name node_modules \\) -prune -o -name '.env*' -type f -print";
  for (auto _ : state) {
    FILE* output = ::popen(command.c_str(), "r");
    if (output == nullptr) {
      state.SkipWithError("find could not be started");
      break;
    }
    char line[4096];
    int lines = 0;
    while (::fgets(line, sizeof line, output) != nullptr) ++lines;
    if (::pclose(output) != 0 || lines != kEnvFiles) {
      state.SkipWithError("find did not list the expected env files");
      break;
    }
  }
  state.counters["files_per_second"] =
      benchmark::Counter(static_cast<double>(kTreeFiles), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_FindWithSamePruning)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same walk by fd, with the same pruning, hidden and ignored files
// included as the scanner includes them; fd picks its own thread count.
void BM_FdWithSamePruning(benchmark::State& state) {
  const BenchTree& tree = BenchTree::get();
  const std::string command =
      "fdfind --hidden --no-ignore --type f --glob '.env*'"
      " -E .git -E dist -E .next -E .nuxt -E vendor -E build -E node_modules . '" +
      tree.root() + "' 2>/dev/null";
  for (auto _ : state) {
    FILE* output = ::popen(command.c_str(), "r");
    if (output == nullptr) {
      state.SkipWithError("fdfind could not be started");
      break;
    }
    char line[4096];
    int lines = 0;
    while (::fgets(line, sizeof line, output) != nullptr) ++lines;
    if (::pclose(output) != 0 || lines != kEnvFiles) {
      state.SkipWithError("fdfind did not list the expected env files (is fd-find installed?)");
      break;
    }
  }
  state.counters["files_per_second"] =
      benchmark::Counter(static_cast<double>(kTreeFiles), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_FdWithSamePruning)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace keyloft
