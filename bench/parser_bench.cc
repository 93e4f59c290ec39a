// Throughput of the env-file parser on large generated files.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

#include "shared/env_parser/env_parser.h"

namespace {

constexpr std::size_t kTargetBytes = 1 << 20;

// About 1 MB of the lines real env files hold: plain, exported, quoted and
// commented values, comments, blanks, placeholders, CRLF endings, repeats and
// the odd broken line. Deterministic, so runs compare.
std::string generate_env_file() {
  std::string text;
  text.reserve(kTargetBytes + 256);
  std::uint32_t state = 12345;
  auto next = [&state] {
    state = state * 1103515245u + 12345u;
    return state >> 8;
  };
  for (std::size_t i = 0; text.size() < kTargetBytes; ++i) {
    const std::string key = "SERVICE_" + std::to_string(i) + "_TOKEN";
    switch (next() % 20) {
      case 0: text += "# settings for service " + std::to_string(i) + "\n"; break;
      case 1: text += "\n"; break;
      case 2:
        text += "export " + key + "=\"quoted value with spaces " + std::to_string(next()) + "\"\n";
        break;
      case 3: text += key + "='single' # inline comment\n"; break;
      case 4: text += key + "=changeme\r\n"; break;
      case 5:
        text += "  " + key + " = https://user:pass@example.com/db?x=" + std::to_string(next()) + "  \n";
        break;
      case 6: text += "not a key value line\n"; break;
      case 7: text += "SERVICE_" + std::to_string(i / 2) + "_TOKEN=repeated\n"; break;
      default: text += key + "=sk_live_" + std::to_string(next()) + std::to_string(next()) + "\n"; break;
    }
  }
  return text;
}

void BM_ParseEnvText(benchmark::State& state) {
  const std::string text = generate_env_file();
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
