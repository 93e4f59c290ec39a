#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (ASan + UBSan) and runs each one for
# a bounded time (FUZZ_SECONDS, default 20) on its seed corpus, if any.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
seconds="${FUZZ_SECONDS:-20}"
build="build/fuzz"
CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DKEYLOFT_FUZZ=ON -DKEYLOFT_SANITIZE=ON -DKEYLOFT_BENCH=OFF >/dev/null
cmake --build "$build" -j "$(nproc)" --target fuzzers
shopt -s nullglob
for target in "$build"/*_fuzz; do
  name="$(basename "$target")"
  corpus="$(mktemp -d)"
  seeds=()
  [[ -d "tests/fuzz/$name" ]] && seeds=("tests/fuzz/$name")
  echo "fuzz: $name for ${seconds}s"
  log="$corpus.log"
  status=0
  "$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=4096 -print_final_stats=1 \
    "$corpus" "${seeds[@]}" >"$log" 2>&1 || status=$?
  tail -n 12 "$log"
  rm -rf "$corpus" "$log"
  if [[ "$status" != 0 ]]; then
    echo "fuzz: $name found a failure" >&2
    exit 1
  fi
done
