// Throughput of the env-file parser on large generated files.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

#include "fixtures.h"
#include "shared/env_parser/env_parser.h"

namespace {

constexpr std::size_t kTargetBytes = 1 << 20;

void BM_ParseEnvText(benchmark::State& state) {
  const std::string text = keyloft::bench::env_file_1mb();
  for (auto _ : state) {
    keyloft::ParsedEnvFile parsed = keyloft::parse_env_text(text);
    benchmark::DoNotOptimize(parsed);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_ParseEnvText);

// One huge line made to stress every per-line step at once: white space to
// trim at both ends, nested quotes to strip, and spaces that almost start an
// inline comment. The time should stay in line with the file above.
void BM_ParseOneHugeLine(benchmark::State& state) {
  const std::size_t quarter = kTargetBytes / 4;
  std::string text = std::string(quarter, ' ') + "KEY=";
  for (std::size_t i = 0; i < quarter / 2; ++i) text += (i % 2 == 0) ? '\'' : '"';
  for (std::size_t i = 0; i < quarter / 2; ++i) text += " x";
  for (std::size_t i = 0; i < quarter / 2; ++i) text += (i % 2 == 0) ? '"' : '\'';
  text += std::string(quarter, '\t');
  for (auto _ : state) {
    keyloft::ParsedEnvFile parsed = keyloft::parse_env_text(text);
    benchmark::DoNotOptimize(parsed);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_ParseOneHugeLine);

}  // namespace
