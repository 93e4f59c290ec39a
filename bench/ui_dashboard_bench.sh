#!/usr/bin/env bash
# Dashboard benchmark (not run by CI): through the real window on a private
# Xvfb display, with one env file of 5,000 keys: the time from choosing the
# file to the painted entry table, and from a keystroke in the key filter to
# the painted rows.
#
#   bash bench/ui_dashboard_bench.sh [RUNS] [PATH/TO/keyloft]
#
# Without a program, the interface and a release build are made first.
# Results are also written to bench-results/ui_dashboard.json.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
runs="${1:-5}"
cd "$root"

if [[ -n "${2:-}" ]]; then
  binary="$(realpath "$2")"
else
  bash scripts/setup.sh
  (cd ui && npm run build)
  cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DKEYLOFT_BENCH=OFF >/dev/null
  cmake --build build/release -j2 --target keyloft
  binary="$root/build/release/keyloft"
fi

e2e="$root/tests/e2e"
if [[ ! -d "$e2e/node_modules" ]]; then (cd "$e2e" && npm ci --no-audit --no-fund); fi

scratch="$(mktemp -d)"
xvfb_pid=""
cleanup() {
  if [[ -n "$xvfb_pid" ]]; then kill "$xvfb_pid" 2>/dev/null || true; wait "$xvfb_pid" 2>/dev/null || true; fi
  rm -rf "$scratch"
}
trap cleanup EXIT

Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$scratch/display" 2>/dev/null &
xvfb_pid=$!
for _ in $(seq 100); do [[ -s "$scratch/display" ]] && break; sleep 0.1; done
[[ -s "$scratch/display" ]] || { echo "ui_dashboard_bench: Xvfb did not start" >&2; exit 1; }
export DISPLAY=":$(tr -d '[:space:]' <"$scratch/display")"
mkdir -p "$scratch/cache" "$scratch/config" "$scratch/runtime"
chmod 700 "$scratch/runtime"
export XDG_CACHE_HOME="$scratch/cache" XDG_CONFIG_HOME="$scratch/config" XDG_RUNTIME_DIR="$scratch/runtime"
export KEYLOFT_BINARY="$binary" KEYLOFT_UI_DIST="$root/ui/dist" KEYLOFT_ARTIFACTS="$root/bench-results"

mkdir -p bench-results
node bench/ui_dashboard_bench.mjs "$runs" | tee "$scratch/out.txt"
tail -n 1 "$scratch/out.txt" >bench-results/ui_dashboard.json
