#!/usr/bin/env bash
# Start-up benchmark (not run by CI): for Keyloft, the time from the process
# start to the first workspace_status reply of its loaded page and the memory
# of all its processes (web view helpers included) once the page has loaded;
# the same two figures for a minimal GTK + WebKitGTK program that loads an
# empty page, measured in the same run on the same private Xvfb display.
#
#   bash bench/startup_bench.sh [RUNS]      (default 5; medians are shown)
#
# Results are also written to bench-results/startup.json.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
runs="${1:-5}"
cd "$root"

bash scripts/setup.sh
source scripts/lib/build.sh
build_ui startup_bench
build="build/release"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKEYLOFT_BENCH=OFF >/dev/null
# The machine is shared: two jobs, as for every build here.
cmake --build "$build" -j 2 --target keyloft

# shellcheck source=../scripts/lib/window-env.sh
source scripts/lib/window-env.sh
# A private display and fresh data folders for this run (the first start of
# each program creates its files).
window_env_start startup_bench "$root/$build/keyloft" "$root/bench-results"
scratch="$window_env_scratch"

# The baseline, built here only, with the same optimisation as the release.
cc -O2 -o "$scratch/minimal-webview" bench/minimal_webview.c $(pkg-config --cflags --libs gtk+-3.0 webkit2gtk-4.1)

mkdir -p bench-results
node bench/startup_bench.mjs "$runs" "keyloft=$root/$build/keyloft" "minimal-webview=$scratch/minimal-webview" |
  tee "$scratch/out.txt"
tail -n 1 "$scratch/out.txt" >bench-results/startup.json
