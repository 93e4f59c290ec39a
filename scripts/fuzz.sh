#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (ASan + UBSan) and runs each one for
# a bounded time (FUZZ_SECONDS, default 20) on its seed corpus, if any. As
# many run at once as there are cores, each on one core, so a run takes no
# less fuzzing and less waiting.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
seconds="${FUZZ_SECONDS:-20}"
build="build/fuzz"
CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DKEYLOFT_FUZZ=ON -DKEYLOFT_SANITIZE=ON -DKEYLOFT_BENCH=OFF -DKEYLOFT_DESKTOP=OFF >/dev/null
cmake --build "$build" -j "$(nproc)" --target fuzzers

scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
# fuzz_one TARGET: runs one target into $scratch/NAME.log, its exit status
# into $scratch/NAME.status.
fuzz_one() {
  local target="$1" name
  name="$(basename "$target")"
  local corpus="$scratch/$name.corpus" seeds=() status=0
  mkdir -p "$corpus"
  [[ -d "tests/fuzz/$name" ]] && seeds=("tests/fuzz/$name")
  "$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=4096 -print_final_stats=1 \
    "$corpus" "${seeds[@]}" >"$scratch/$name.log" 2>&1 || status=$?
  echo "$status" >"$scratch/$name.status"
}

# The targets are named after their sources (src/**/NAME_fuzz.cc), so a run
# that finds none, or misses the program of one, fails instead of passing
# with nothing fuzzed.
mapfile -t sources < <(find src -name '*_fuzz.cc' | sort)
if ((${#sources[@]} == 0)); then
  echo "fuzz: no fuzz target to run: there is no src/**/*_fuzz.cc" >&2
  exit 1
fi
targets=()
for source in "${sources[@]}"; do
  target="$build/$(basename "$source" .cc)"
  if [[ ! -x "$target" ]]; then
    echo "fuzz: $source was not built: $target is missing after building the fuzzers target" >&2
    exit 1
  fi
  targets+=("$target")
done
running=0
for target in "${targets[@]}"; do
  if ((running >= $(nproc))); then
    wait -n
    running=$((running - 1))
  fi
  echo "fuzz: $(basename "$target") for ${seconds}s"
  fuzz_one "$target" &
  running=$((running + 1))
done
wait

failed=0
for target in "${targets[@]}"; do
  name="$(basename "$target")"
  if [[ "$(cat "$scratch/$name.status")" == 0 ]]; then
    echo "fuzz: $name"
    tail -n 12 "$scratch/$name.log"
  else
    # The whole log: the failing input and where it failed.
    cat "$scratch/$name.log"
    echo "fuzz: $name found a failure" >&2
    failed=1
  fi
done
exit "$failed"
