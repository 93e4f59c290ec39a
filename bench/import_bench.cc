// The import, list, search and rescan commands as the caller waits for them:
// each through the dispatcher with its reply text. The import rows store
// every value encrypted; the others run in a workspace of 200 stored
// projects of 500 entries each, whose key names are partly shared by every
// project and partly the project's own (see write_stored_project).
#include <benchmark/benchmark.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "command_host.h"
#include "fixtures.h"
#include "modules/projects/import.h"
#include "modules/projects/rescan.h"

namespace keyloft {
namespace {

namespace fs = std::filesystem;
using bench::CommandWorkspace;

std::string import_args(const fs::path& path, const char* kind) {
  return "{\"request\":{\"path\":" + bench::json_text(path.string()) + ",\"kind\":\"" + kind + "\"}}";
}

// Runs the call and fails the benchmark when it is not answered ok.
bool call_ok(benchmark::State& state, CommandWorkspace& workspace, std::string_view name,
             const std::string& args, std::size_t* reply_bytes = nullptr) {
  CommandReply reply = workspace.call(name, args);
  if (!reply.ok) {
    state.SkipWithError(reply.json.c_str());
    return false;
  }
  if (reply_bytes != nullptr) *reply_bytes = reply.json.size();
  benchmark::DoNotOptimize(reply.json.data());
  return true;
}

// Imports `root` afresh on every iteration with `args`, deleting the stored
// copy untimed.
void import_repeatedly(benchmark::State& state, CommandWorkspace& workspace, const fs::path& root,
                       const std::string& args) {
  std::size_t reply_bytes = 0;
  for (auto _ : state) {
    state.PauseTiming();
    if (auto stored = find_project_by_root(workspace.db(), root.string()); stored.ok() && *stored) {
      (void)delete_project(workspace.db(), **stored);
    }
    state.ResumeTiming();
    if (!call_ok(state, workspace, "import_target", args, &reply_bytes)) break;
  }
  state.counters["reply_mb"] = static_cast<double>(reply_bytes) / 1e6;
}

// 500 files of 50 keys in 100 folders; the files share their key names.
void BM_ImportLargeProject(benchmark::State& state) {
  static CommandWorkspace workspace("import-bench");
  static const fs::path root = [] {
    bench::write_large_project(workspace.base() / "large");
    return workspace.base() / "large";
  }();
  import_repeatedly(state, workspace, root, import_args(root, "folder"));
  state.counters["entries"] = bench::kLargeEnvFiles * bench::kKeysPerLargeFile;
}
BENCHMARK(BM_ImportLargeProject)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

// One .env of 100,000 keys, chosen as a single file.
void BM_ImportHugeEnvFile(benchmark::State& state) {
  static CommandWorkspace workspace("import-bench");
  static const fs::path root = [] {
    bench::write_huge_env_project(workspace.base() / "huge");
    return workspace.base() / "huge";
  }();
  import_repeatedly(state, workspace, root, import_args(root / ".env", "env_file"));
  state.counters["entries"] = bench::kHugeFileKeys;
}
BENCHMARK(BM_ImportHugeEnvFile)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

// 200 stored projects of 500 entries; made once.
CommandWorkspace& stored_projects_workspace() {
  static CommandWorkspace workspace("stored-bench");
  static const bool filled = [] {
    for (int p = 0; p < bench::kStoredProjects; ++p) {
      const fs::path root = workspace.base() / ("project" + std::to_string(p));
      bench::write_stored_project(root, p);
      CommandReply reply = workspace.call("import_target", import_args(root, "folder"));
      if (!reply.ok) throw std::runtime_error(reply.json);
    }
    return true;
  }();
  (void)filled;
  return workspace;
}

// The interface reads the project list again after each write, so each
// timed list follows an untimed value edit, in another project each time,
// which changes the counts the list can keep from one call to the next.
void BM_ListProjectsOf200(benchmark::State& state) {
  CommandWorkspace& workspace = stored_projects_workspace();
  std::vector<std::string> entry_ids;
  {
    auto query = workspace.db().prepare(
        "SELECT MIN(e.id) FROM env_entries e JOIN env_files f ON e.env_file_id = f.id GROUP BY f.project_id");
    while (query.ok()) {
      Result<bool> row = query->step();
      if (!row.ok() || !*row) break;
      Result<std::string> id = query->text(0);
      if (id.ok()) entry_ids.push_back(std::move(id).value());
    }
  }
  if (entry_ids.size() != static_cast<std::size_t>(bench::kStoredProjects)) {
    state.SkipWithError("no entry to edit in every project");
    return;
  }
  std::size_t edit = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const std::string& entry = entry_ids[edit % entry_ids.size()];
    const bool edited = call_ok(state, workspace, "update_env_value",
                                "{\"request\":{\"entry_id\":" + bench::json_text(entry) +
                                    ",\"value\":\"edited-" + std::to_string(edit) + "\"}}");
    ++edit;
    state.ResumeTiming();
    if (!edited || !call_ok(state, workspace, "list_projects", "{}")) break;
  }
}
BENCHMARK(BM_ListProjectsOf200)->Unit(benchmark::kMillisecond)->UseRealTime();

// range(0) is the number of hits the query finds.
void BM_SearchKeysAmong200(benchmark::State& state) {
  CommandWorkspace& workspace = stored_projects_workspace();
  const auto hits = static_cast<std::size_t>(state.range(0));
  const char* query = hits == 2200  ? bench::kQueryWith2200Hits
                      : hits == 100 ? bench::kQueryWith100Hits
                                    : bench::kQueryWithNoHit;
  const std::string args = "{\"query\":" + bench::json_text(query) + "}";
  {
    CommandReply reply = workspace.call("search_env_keys", args);
    std::size_t found = 0;
    for (std::size_t at = reply.json.find("\"project_id\""); at != std::string::npos;
         at = reply.json.find("\"project_id\"", at + 1)) {
      ++found;
    }
    if (!reply.ok || found != hits) {
      state.SkipWithError("the query did not find its hits");
      return;
    }
  }
  for (auto _ : state) {
    if (!call_ok(state, workspace, "search_env_keys", args)) break;
  }
}
BENCHMARK(BM_SearchKeysAmong200)->Arg(2200)->Arg(100)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_RescanStoredProjectUnchanged(benchmark::State& state) {
  CommandWorkspace& workspace = stored_projects_workspace();
  auto stored = find_project_by_root(workspace.db(), (workspace.base() / "project100").string());
  if (!stored.ok() || !*stored) {
    state.SkipWithError("no stored project");
    return;
  }
  const std::string args = "{\"projectId\":" + bench::json_text(**stored) + "}";
  for (auto _ : state) {
    if (!call_ok(state, workspace, "rescan_project", args)) break;
  }
}
BENCHMARK(BM_RescanStoredProjectUnchanged)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace keyloft
