// Cost of the workspace cryptography: the key derivation that every unlock,
// workspace creation and bundle export or import pays once, and the per-value
// work that every scan and edit pays per entry.
#include <benchmark/benchmark.h>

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
BENCHMARK(BM_DeriveKey)->Unit(benchmark::kMillisecond);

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
