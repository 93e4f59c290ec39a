// Speed of importing and rescanning (every value encrypted on the way in),
// and latency of the project list, the key search and an unchanged rescan in
// a workspace of 200 stored projects of 500 entries each. Query rows time
// the command body and what the dispatcher does with its result: the reply's
// text, then the zero-filling of every text in the result.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

#include "fixtures.h"
#include "modules/analysis/key_search.h"
#include "modules/database/connection.h"
#include "modules/database/schema.h"
#include "modules/projects/import.h"
#include "modules/projects/project_views.h"
#include "modules/projects/rescan.h"
#include "shared/app_state.h"
#include "shared/json/reply_writer.h"
#include "shared/secret_buffer.h"

namespace keyloft {
namespace {

namespace fs = std::filesystem;
using bench::ScratchFolder;

// A scratch folder with a workspace database.
class BenchWorkspace {
 public:
  BenchWorkspace() : scratch_("import-bench") {
    auto opened = open_workspace_database(scratch_.path() / "keyloft.sqlite3");
    if (!opened.ok()) throw std::runtime_error(opened.error().display());
    state_ = std::make_unique<AppState>(std::move(opened).value());
  }
  ~BenchWorkspace() { state_.reset(); }

  const fs::path& base() const { return scratch_.path(); }
  AppState& state() { return *state_; }
  Connection& db() { return ***state_->database.lock(); }
  const SecretBuffer& key() const { return key_; }

 private:
  ScratchFolder scratch_;
  std::unique_ptr<AppState> state_;
  SecretBuffer key_{std::string(32, '\x5a')};
};

// The dispatcher's steps after a command body: the reply text, then the
// zero-filling of the result's texts.
std::string dispatcher_reply(nlohmann::ordered_json& result) {
  Result<std::string> written = write_reply_json(result);
  wipe_json_strings(result);
  return written.ok() ? std::move(written).value() : std::string();
}

// Imports `root` afresh on every iteration, deleting the stored copy untimed.
void import_repeatedly(benchmark::State& state, BenchWorkspace& workspace, const std::string& root) {
  for (auto _ : state) {
    state.PauseTiming();
    if (auto stored = find_project_by_root(workspace.db(), root); stored.ok() && *stored) {
      (void)delete_project(workspace.db(), **stored);
    }
    state.ResumeTiming();
    auto detail = import_project_folder(workspace.db(), workspace.key(), root);
    if (!detail.ok()) {
      state.SkipWithError(detail.error().display().c_str());
      break;
    }
    benchmark::DoNotOptimize(detail);
  }
}

void BM_ImportLargeProject(benchmark::State& state) {
  static BenchWorkspace workspace;
  static const std::string root = [] {
    bench::write_large_project(workspace.base() / "large");
    return (workspace.base() / "large").string();
  }();
  import_repeatedly(state, workspace, root);
  state.counters["entries"] = bench::kLargeEnvFiles * bench::kKeysPerLargeFile;
}
BENCHMARK(BM_ImportLargeProject)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

void BM_ImportHugeEnvFile(benchmark::State& state) {
  static BenchWorkspace workspace;
  static const std::string root = [] {
    bench::write_huge_env_project(workspace.base() / "huge");
    return (workspace.base() / "huge").string();
  }();
  import_repeatedly(state, workspace, root);
  state.counters["entries"] = bench::kHugeFileKeys;
}
BENCHMARK(BM_ImportHugeEnvFile)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

// 200 stored projects of 500 entries; made once.
BenchWorkspace& stored_projects_workspace() {
  static BenchWorkspace workspace;
  static const bool filled = [] {
    for (int p = 0; p < bench::kStoredProjects; ++p) {
      const fs::path root = workspace.base() / ("project" + std::to_string(p));
      bench::write_stored_project(root, p);
      auto imported = import_project_folder(workspace.db(), workspace.key(), root.string());
      if (!imported.ok()) throw std::runtime_error(imported.error().display());
    }
    return true;
  }();
  (void)filled;
  return workspace;
}

void BM_ListProjectsOf200(benchmark::State& state) {
  BenchWorkspace& workspace = stored_projects_workspace();
  for (auto _ : state) {
    auto listed = list_projects(workspace.state());
    if (!listed.ok() || listed->size() != bench::kStoredProjects) {
      state.SkipWithError("list failed");
      break;
    }
    benchmark::DoNotOptimize(dispatcher_reply(*listed));
  }
}
BENCHMARK(BM_ListProjectsOf200)->Unit(benchmark::kMillisecond)->UseRealTime();

// range(0) is the number of hits the query must find.
void BM_SearchKeysAmong200(benchmark::State& state) {
  BenchWorkspace& workspace = stored_projects_workspace();
  const auto expected = static_cast<std::size_t>(state.range(0));
  const std::string query = expected == 1000 ? bench::kQueryWith1000Hits : bench::kQueryWith11000Hits;
  for (auto _ : state) {
    auto hits = search_env_keys(workspace.db(), query);
    if (!hits.ok() || hits->size() != expected) {
      state.SkipWithError("search failed");
      break;
    }
    nlohmann::ordered_json result = key_search_hits_json(std::move(*hits));
    benchmark::DoNotOptimize(dispatcher_reply(result));
  }
}
BENCHMARK(BM_SearchKeysAmong200)->Arg(1000)->Arg(11000)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_RescanStoredProjectUnchanged(benchmark::State& state) {
  BenchWorkspace& workspace = stored_projects_workspace();
  auto stored = find_project_by_root(workspace.db(), (workspace.base() / "project100").string());
  if (!stored.ok() || !*stored) {
    state.SkipWithError("no stored project");
    return;
  }
  for (auto _ : state) {
    auto summary = rescan_project(workspace.db(), workspace.key(), **stored);
    if (!summary.ok() || summary->unchanged.size() != 5) {
      state.SkipWithError("rescan failed");
      break;
    }
    benchmark::DoNotOptimize(summary);
  }
}
BENCHMARK(BM_RescanStoredProjectUnchanged)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace keyloft
