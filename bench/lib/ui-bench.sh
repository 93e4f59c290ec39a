# Sourced by the interface benchmarks (bench/ui_*_bench.sh): takes the given
# program or makes the interface and a release build, then runs one
# benchmark script through the real window on a private display.

source "$(dirname "${BASH_SOURCE[0]}")/../../scripts/lib/window-env.sh"

# ui_bench_run NAME RUNS [PATH/TO/keyloft]
# Runs bench/NAME_bench.mjs and keeps its last line, the results, in
# bench-results/NAME.json.
ui_bench_run() {
  local name="$1" runs="$2" binary="${3:-}"
  local root="$window_env_root"
  cd "$root"
  if [[ -n "$binary" ]]; then
    binary="$(realpath "$binary")"
  else
    bash scripts/setup.sh
    source scripts/lib/build.sh
    build_ui bench
    cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DKEYLOFT_BENCH=OFF >/dev/null
    cmake --build build/release -j2 --target keyloft
    binary="$root/build/release/keyloft"
  fi

  window_env_node_modules
  window_env_start "${name}_bench" "$binary" "$root/bench-results"
  mkdir -p bench-results
  node "bench/${name}_bench.mjs" "$runs" | tee "$window_env_scratch/out.txt"
  tail -n 1 "$window_env_scratch/out.txt" >"bench-results/$name.json"
}
