// Speed of the folder scanner on a large project tree, next to the same walk
// done by find(1) with the same pruning, measured in the same run.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "fixtures.h"
#include "modules/projects/scanner.h"

namespace keyloft {
namespace {

namespace fs = std::filesystem;

// 100 groups of 100 folders: the group folder, 89 folders below it (in 9
// part folders that hold no file), and a node_modules folder with 9 packages
// that the walk prunes. Ten files per folder, five of each group's files
// being env files outside node_modules.
constexpr bench::GroupedTree kShape{.groups = 100, .parts = 9, .leaves = 89, .packages = 9};
constexpr int kFilesPerFolder = 10;
constexpr int kEnvFilesPerGroup = 5;
constexpr int kTreeFiles = (kShape.folders() - kShape.groups * kShape.parts) * kFilesPerFolder;
constexpr int kEnvFiles = kShape.groups * kEnvFilesPerGroup;
static_assert(kTreeFiles == 100'000 && kEnvFiles == 500);

// Writes kFilesPerFolder files into `folder`, one of them an env file when asked.
void fill(const fs::path& folder, bool with_env_file, const char* stem) {
  for (int i = 0; i < kFilesPerFolder; ++i) {
    const bool env = with_env_file && i == 0;
    std::ofstream(folder / (env ? std::string(".env.local") : stem + std::to_string(i) + ".txt"))
        << (env ? "API_KEY=secret\nEMPTY=\n" : "");
  }
}

// The generated tree, made on first use and removed when the program ends.
const bench::ScratchTree& bench_tree() {
  static const bench::ScratchTree tree("scan-bench", kShape,
                                       [](const fs::path& folder, bench::TreeFolder kind, int number) {
                                         switch (kind) {
                                           case bench::TreeFolder::group: fill(folder, true, "x"); break;
                                           case bench::TreeFolder::part: break;
                                           case bench::TreeFolder::leaf:
                                             fill(folder, number < kEnvFilesPerGroup - 1, "y");
                                             break;
                                           case bench::TreeFolder::node_modules:
                                             fill(folder, false, "w");
                                             break;
                                           case bench::TreeFolder::package: fill(folder, true, "z"); break;
                                         }
                                       });
  return tree;
}

void BM_ScanProjectFolder(benchmark::State& state) {
  const bench::ScratchTree& tree = bench_tree();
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
  const bench::ScratchTree& tree = bench_tree();
  const std::string command =
      "find '" + tree.root().string() +
      "' \\( -name .git -o -name dist -o -name .next -o -name .nuxt -o -name vendor"
      " -o -name build -o -name node_modules \\) -prune -o -name '.env*' -type f -print";
  for (auto _ : state) {
    if (bench::count_output_lines(command) != std::optional<std::size_t>(kEnvFiles)) {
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
  const bench::ScratchTree& tree = bench_tree();
  const std::string command =
      "fdfind --hidden --no-ignore --type f --glob '.env*'"
      " -E .git -E dist -E .next -E .nuxt -E vendor -E build -E node_modules . '" +
      tree.root().string() + "' 2>/dev/null";
  for (auto _ : state) {
    if (bench::count_output_lines(command) != std::optional<std::size_t>(kEnvFiles)) {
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
