// Speed of importing and rescanning a large project (500 env files of 50
// keys each, every value encrypted on the way in), and latency of the project
// list and of one project's detail in a workspace of 200 stored projects.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>

#include "modules/database/connection.h"
#include "modules/database/schema.h"
#include "modules/projects/import.h"
#include "modules/projects/project_views.h"
#include "modules/projects/rescan.h"
#include "shared/app_state.h"
#include "shared/secret_buffer.h"

namespace keyloft {
namespace {

namespace fs = std::filesystem;

constexpr int kLargeEnvFiles = 500;
constexpr int kKeysPerFile = 50;
constexpr int kStoredProjects = 200;
// Each of the stored projects is small but not empty, so the counts and the
// detail have rows to read.
constexpr int kSmallProjectFiles = 3;
constexpr int kSmallProjectKeys = 10;

const char* const kModes[] = {".env", ".env.local", ".env.example", ".env.production", ".env.test"};

void write_env_file(const fs::path& path, int keys, int salt) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path);
  out << "# generated\n";
  for (int k = 0; k < keys; ++k) {
    out << "KEY_" << k << "=value-" << salt << "-" << k << (k % 10 == 0 ? "" : "-secret") << "\n";
  }
}

// A scratch folder with a workspace database, removed when the program ends.
class BenchWorkspace {
 public:
  BenchWorkspace() {
    std::string pattern = (fs::temp_directory_path() / "keyloft-import-bench-XXXXXX").string();
    base_ = fs::canonical(::mkdtemp(pattern.data()));
    auto opened = open_workspace_database(base_ / "keyloft.sqlite3");
    if (!opened.ok()) throw std::runtime_error(opened.error().display());
    state_ = std::make_unique<AppState>(std::move(opened).value());
  }
  ~BenchWorkspace() {
    state_.reset();
    std::error_code ignored;
    fs::remove_all(base_, ignored);
  }

  const fs::path& base() const { return base_; }
  AppState& state() { return *state_; }
  Connection& db() { return ***state_->database.lock(); }
  const SecretBuffer& key() const { return key_; }

 private:
  fs::path base_;
  std::unique_ptr<AppState> state_;
  SecretBuffer key_{std::string(32, '\x5a')};
};

// The large project: 100 folders with five env files each.
BenchWorkspace& large_workspace() {
  static BenchWorkspace workspace;
  static const bool filled = [] {
    for (int i = 0; i < kLargeEnvFiles; ++i) {
      const fs::path folder = workspace.base() / "large" / ("service" + std::to_string(i / 5));
      write_env_file(folder / kModes[i % 5], kKeysPerFile, i);
    }
    return true;
  }();
  (void)filled;
  return workspace;
}

// 200 small projects, stored.
BenchWorkspace& many_projects_workspace() {
  static BenchWorkspace workspace;
  static const bool filled = [] {
    for (int p = 0; p < kStoredProjects; ++p) {
      const fs::path root = workspace.base() / ("project" + std::to_string(p));
      for (int f = 0; f < kSmallProjectFiles; ++f) write_env_file(root / kModes[f], kSmallProjectKeys, p);
      auto imported = import_project_folder(workspace.db(), workspace.key(), root.string());
      if (!imported.ok()) throw std::runtime_error(imported.error().display());
    }
    return true;
  }();
  (void)filled;
  return workspace;
}

void BM_ImportLargeProject(benchmark::State& state) {
  BenchWorkspace& workspace = large_workspace();
  const std::string root = (workspace.base() / "large").string();
  for (auto _ : state) {
    state.PauseTiming();
    if (auto stored = find_project_by_root(workspace.db(), root); stored.ok() && *stored) {
      (void)delete_project(workspace.db(), **stored);
    }
    state.ResumeTiming();
    auto detail = import_project_folder(workspace.db(), workspace.key(), root);
    if (!detail.ok()) state.SkipWithError(detail.error().display().c_str());
    benchmark::DoNotOptimize(detail);
  }
  state.counters["entries"] = kLargeEnvFiles * kKeysPerFile;
}
BENCHMARK(BM_ImportLargeProject)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_RescanLargeProjectUnchanged(benchmark::State& state) {
  BenchWorkspace& workspace = large_workspace();
  const std::string root = (workspace.base() / "large").string();
  auto stored = find_project_by_root(workspace.db(), root);
  std::string project_id;
  if (stored.ok() && *stored) {
    project_id = **stored;
  } else {
    auto detail = import_project_folder(workspace.db(), workspace.key(), root);
    if (!detail.ok()) {
      state.SkipWithError(detail.error().display().c_str());
      return;
    }
    project_id = detail->project.id;
  }
  for (auto _ : state) {
    auto summary = rescan_project(workspace.db(), workspace.key(), project_id);
    if (!summary.ok() || summary->unchanged.size() != kLargeEnvFiles) state.SkipWithError("rescan failed");
    benchmark::DoNotOptimize(summary);
  }
}
BENCHMARK(BM_RescanLargeProjectUnchanged)->Unit(benchmark::kMillisecond)->Iterations(3);

// The command body: lock, query, JSON.
void BM_ListProjectsOf200(benchmark::State& state) {
  BenchWorkspace& workspace = many_projects_workspace();
  for (auto _ : state) {
    auto listed = list_projects(workspace.state());
    if (!listed.ok() || listed->size() != kStoredProjects) state.SkipWithError("list failed");
    benchmark::DoNotOptimize(listed);
  }
}
BENCHMARK(BM_ListProjectsOf200)->Unit(benchmark::kMicrosecond);

// One detail among 200 projects, with its JSON.
void BM_LoadProjectDetailAmong200(benchmark::State& state) {
  BenchWorkspace& workspace = many_projects_workspace();
  auto summaries = list_project_summaries(workspace.db());
  if (!summaries.ok() || summaries->empty()) {
    state.SkipWithError("no projects");
    return;
  }
  const std::string project_id = (*summaries)[summaries->size() / 2].id;
  for (auto _ : state) {
    auto reply = reply_project_detail(load_project_detail(workspace.db(), project_id));
    if (!reply.ok()) state.SkipWithError(reply.error().display().c_str());
    benchmark::DoNotOptimize(reply);
  }
}
BENCHMARK(BM_LoadProjectDetailAmong200)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace keyloft
