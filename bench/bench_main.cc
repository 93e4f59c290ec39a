// The benchmark program: Google Benchmark's usual command line, plus
// `--write-fixtures DIR`, which writes the generated inputs for the peer
// programs of scripts/bench.sh and runs nothing.
#include <benchmark/benchmark.h>

#include <cstring>
#include <exception>
#include <iostream>

#include "fixtures.h"
#include "platform/process.h"
#include "shared/random_bytes.h"

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--write-fixtures") == 0) {
    try {
      keyloft::bench::write_fixtures(argv[2]);
    } catch (const std::exception& error) {
      std::cerr << "keyloft_bench: " << error.what() << "\n";
      return 1;
    }
    return 0;
  }
  // As the program's start-up does, so that imports draw ids and nonces as fast.
  keyloft::pool_random_bytes(keyloft::at_fork_in_child);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
