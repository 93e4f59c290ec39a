// Speed of the encrypted bundle on a large project: 500 env files of 50 keys
// each, exported to a bundle file and imported back ("replace", so every
// round stores the same amount). Each side pays one Argon2id derivation and
// one AES-256-GCM operation per value; the database is a file, as in use.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "fixtures.h"
#include "modules/bundles/bundle_file.h"
#include "modules/bundles/bundle_import.h"
#include "modules/database/connection.h"
#include "modules/database/schema.h"
#include "modules/projects/scan_persister.h"
#include "modules/projects/scanner.h"
#include "modules/workspace/crypto.h"

namespace keyloft {
namespace {

namespace fs = std::filesystem;

constexpr int kEnvFiles = 500;
constexpr int kKeysPerFile = 50;

// The stored project, made on first use; its folder goes when the program ends.
class BenchWorkspace {
 public:
  static BenchWorkspace& get() {
    static BenchWorkspace workspace;
    return workspace;
  }

  Connection& db() { return *db_; }
  const SecretBuffer& key() const { return key_; }
  const std::string& bundle_path() const { return bundle_path_; }
  static constexpr const char* kProjectId = "7d3c1f0e-5b2a-4c8d-9e6f-0a1b2c3d4e5f";

 private:
  BenchWorkspace() {
    const fs::path& base = scratch_.path();
    const std::string root = (base / "project").string();
    fs::create_directories(root);
    bundle_path_ = (base / "project.bundle").string();
    db_ = std::move(open_workspace_database(base / "keyloft.sqlite3")).value();

    std::vector<ScannedEnvFile> files;
    for (int f = 0; f < kEnvFiles; ++f) {
      std::string text;
      for (int k = 0; k < kKeysPerFile; ++k) {
        text += "SERVICE_" + std::to_string(k) + "_TOKEN=tok-" + std::to_string(f) + "-" + std::to_string(k) +
                "-0123456789abcdef0123456789abcdef\n";
      }
      const std::string path = "services/app" + std::to_string(f) + "/.env";
      files.push_back({path, environment_name_for_path(path), hash_content(text), parse_env_text(text),
                       "2024-01-01T00:00:00+00:00"});
    }
    if (!persist_scan(*db_, key_, root, kProjectId, files).ok()) std::abort();
  }

  // Declared first, so the database closes before its folder is removed.
  bench::ScratchFolder scratch_{"bundle-bench"};
  std::string bundle_path_;
  std::unique_ptr<Connection> db_;
  SecretBuffer key_ = SecretBuffer(std::string(32, 'k'));
};

void BM_ExportBundle(benchmark::State& state) {
  BenchWorkspace& workspace = BenchWorkspace::get();
  const ExportBundleRequest request{BenchWorkspace::kProjectId, workspace.bundle_path(),
                                    SecretBuffer("bench pw")};
  for (auto _ : state) {
    if (!export_bundle(workspace.db(), workspace.key(), request).ok()) state.SkipWithError("export failed");
  }
  state.counters["values"] = kEnvFiles * kKeysPerFile;
}
BENCHMARK(BM_ExportBundle)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_ImportBundle(benchmark::State& state) {
  BenchWorkspace& workspace = BenchWorkspace::get();
  if (!export_bundle(workspace.db(), workspace.key(),
                     {BenchWorkspace::kProjectId, workspace.bundle_path(), SecretBuffer("bench pw")})
           .ok()) {
    state.SkipWithError("export failed");
    return;
  }
  const ImportBundleRequest request{workspace.bundle_path(), SecretBuffer("bench pw"), "replace"};
  for (auto _ : state) {
    Result<BundleImportSummary> summary = import_bundle(workspace.db(), workspace.key(), request);
    if (!summary.ok()) state.SkipWithError("import failed");
    benchmark::DoNotOptimize(summary);
  }
  state.counters["values"] = kEnvFiles * kKeysPerFile;
}
BENCHMARK(BM_ImportBundle)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace
}  // namespace keyloft
