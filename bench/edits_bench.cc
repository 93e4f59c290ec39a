// Speed of the value update, the edit the interface sends most: 1,000
// successive update_env_value calls on one 200-key env file, each a whole
// transaction with encryption, the guarded read, the atomic rewrite, the
// new hash, a version snapshot of the file and the project detail.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "modules/database/connection.h"
#include "modules/database/schema.h"
#include "modules/projects/import.h"
#include "modules/variables/service/entry_values.h"
#include "modules/workspace/crypto.h"
#include "shared/secret_buffer.h"

namespace keyloft {
namespace {

namespace fs = std::filesystem;

constexpr int kKeys = 200;
constexpr int kCalls = 1'000;

// A workspace database and one imported project with a 200-key .env, made
// once and removed when the program ends. The key is a fixed test key: no
// passphrase derivation is measured here.
class BenchWorkspace {
 public:
  static BenchWorkspace& get() {
    static BenchWorkspace workspace;
    return workspace;
  }
  Connection& connection() { return *connection_; }
  const SecretBuffer& key() const { return key_; }
  const std::vector<std::string>& entry_ids() const { return entry_ids_; }
  bool ready() const { return ready_; }

  ~BenchWorkspace() {
    connection_.reset();
    std::error_code ignored;
    fs::remove_all(base_, ignored);
  }

 private:
  BenchWorkspace() : key_(std::string(kWorkspaceKeyBytes, '\x5a')) {
    std::string pattern = (fs::temp_directory_path() / "keyloft-edits-bench-XXXXXX").string();
    base_ = ::mkdtemp(pattern.data());
    const fs::path root = base_ / "project";
    fs::create_directories(root);
    {
      std::ofstream env(root / ".env", std::ios::binary);
      env << "# generated for the benchmark\n";
      for (int i = 0; i < kKeys; ++i) env << "KEY_" << i << "=initial-value-" << i << "\n";
    }
    auto opened = open_workspace_database(base_ / "keyloft.sqlite3");
    if (!opened.ok()) return;
    connection_ = std::move(opened).value();
    auto detail = import_project_folder(*connection_, key_, fs::canonical(root).string());
    if (!detail.ok() || detail->env_files.size() != 1) return;
    for (const MaskedEnvEntry& entry : detail->env_files[0].entries) entry_ids_.push_back(entry.id);
    ready_ = entry_ids_.size() == static_cast<std::size_t>(kKeys);
  }

  fs::path base_;
  SecretBuffer key_;
  std::unique_ptr<Connection> connection_;
  std::vector<std::string> entry_ids_;
  bool ready_ = false;
};

void BM_UpdateEnvValue(benchmark::State& state) {
  BenchWorkspace& workspace = BenchWorkspace::get();
  if (!workspace.ready()) {
    state.SkipWithError("the benchmark workspace could not be set up");
    return;
  }
  std::size_t call = 0;
  for (auto _ : state) {
    const std::size_t index = call % workspace.entry_ids().size();
    UpdateEnvValueRequest request{workspace.entry_ids()[index],
                                  SecretBuffer("updated-value-" + std::to_string(call))};
    Result<ProjectDetail> detail = update_env_value(workspace.connection(), workspace.key(), request);
    if (!detail.ok()) {
      state.SkipWithError(detail.error().display().c_str());
      break;
    }
    benchmark::DoNotOptimize(detail->env_files.data());
    ++call;
  }
  state.counters["calls_per_second"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_UpdateEnvValue)->Iterations(kCalls)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace keyloft
