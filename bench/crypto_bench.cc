// Cost of the workspace cryptography: the key derivation that every unlock,
// workspace creation and bundle export or import pays once, and the per-value
// work that every scan and edit pays per entry.
#include <benchmark/benchmark.h>
#include <stdio.h>

#include <string>

#include "modules/workspace/crypto.h"

namespace keyloft {
namespace {

void BM_DeriveKey(benchmark::State& state) {
  const std::string salt = *new_salt_base64();
  for (auto _ : state) {
    Result<SecretBuffer> key = derive_key("correct horse battery staple", salt);
    benchmark::DoNotOptimize(key);
  }
}
BENCHMARK(BM_DeriveKey)->Unit(benchmark::kMillisecond)->UseRealTime();

// The Argon2 reference program with the workspace's parameters (Argon2id,
// two passes, 19,456 KiB, one lane, 32 bytes), started once per derivation.
void BM_Argon2Program(benchmark::State& state) {
  const std::string command =
      "printf %s 'correct horse battery staple' | argon2 keyloftbenchsalt -id -t 2 -k 19456 -p 1 -l 32 -r";
  for (auto _ : state) {
    FILE* output = ::popen(command.c_str(), "r");
    if (output == nullptr) {
      state.SkipWithError("argon2 could not be started");
      break;
    }
    char line[256];
    const bool read = ::fgets(line, sizeof line, output) != nullptr;
    if (::pclose(output) != 0 || !read) {
      state.SkipWithError("argon2 failed (is the argon2 package installed?)");
      break;
    }
  }
}
BENCHMARK(BM_Argon2Program)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_EncryptDecryptValue(benchmark::State& state) {
  const SecretBuffer key(std::string(32, 'k'));
  const std::string value(static_cast<std::size_t>(state.range(0)), 'v');
  const std::string ad = entry_associated_data("3f0c2a4e-9d1b-4c8e-a2f7-5b6d8e9f0a1b",
                                               "7a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d", "DATABASE_URL");
  for (auto _ : state) {
    Result<EncryptedValue> record = encrypt_value(key, value, ad);
    Result<SecretBuffer> plain = decrypt_value(key, *record);
    benchmark::DoNotOptimize(plain);
  }
}
BENCHMARK(BM_EncryptDecryptValue)->Arg(32)->Arg(4096);

void BM_HashContent(benchmark::State& state) {
  const std::string content(static_cast<std::size_t>(state.range(0)), 'x');
  for (auto _ : state) benchmark::DoNotOptimize(hash_content(content));
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_HashContent)->Arg(1 << 10)->Arg(1 << 20);

}  // namespace
}  // namespace keyloft
