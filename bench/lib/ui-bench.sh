# Sourced by the interface benchmarks (bench/ui_*_bench.sh): takes the given
# program or makes the interface and a release build, then runs one
# benchmark script through the real window on a private display.

source "$(dirname "${BASH_SOURCE[0]}")/../../scripts/lib/window-env.sh"

# ui_bench_program LABEL [PATH/TO/keyloft]
# Sets ui_bench_binary to the given program, or, without one, makes the
# interface and a release build and takes its program.
ui_bench_program() {
  local label="$1" binary="${2:-}"
  local root="$window_env_root"
  cd "$root"
  if [[ -n "$binary" ]]; then
    ui_bench_binary="$(realpath "$binary")"
    return
  fi
  bash scripts/setup.sh
  source scripts/lib/build.sh
  build_ui "$label"
  cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DKEYLOFT_BENCH=OFF >/dev/null
  # The machine is shared: two jobs, as for every build here.
  cmake --build build/release -j2 --target keyloft
  ui_bench_binary="$root/build/release/keyloft"
}

# ui_bench_run NAME RUNS [PATH/TO/keyloft]
# Runs bench/NAME_bench.mjs and keeps its last line, the results, in
# bench-results/NAME.json.
ui_bench_run() {
  local name="$1" runs="$2"
  local root="$window_env_root"
  ui_bench_program bench "${3:-}"
  local binary="$ui_bench_binary"

  window_env_node_modules
  window_env_start "${name}_bench" "$binary" "$root/bench-results"
  mkdir -p bench-results
  node "bench/${name}_bench.mjs" "$runs" | tee "$window_env_scratch/out.txt"
  tail -n 1 "$window_env_scratch/out.txt" >"bench-results/$name.json"
}
