#!/usr/bin/env bash
# Runs the end-to-end tests of tests/e2e: the real program in a real window
# on a private Xvfb display, driven by WebKitWebDriver, with a fresh data
# folder. Screenshots are kept in test-artifacts/.
#
#   bash scripts/e2e.sh PATH/TO/keyloft
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
binary="$(realpath "${1:?usage: scripts/e2e.sh PATH/TO/keyloft}")"
cd "$root"

e2e="$root/tests/e2e"
if [[ ! -d "$e2e/node_modules" || "$e2e/package-lock.json" -nt "$e2e/node_modules/.package-lock.json" ]]; then
  (cd "$e2e" && npm ci --no-audit --no-fund)
fi

scratch="$(mktemp -d)"
xvfb_pid=""
cleanup() {
  if [[ -n "$xvfb_pid" ]]; then kill "$xvfb_pid" 2>/dev/null || true; wait "$xvfb_pid" 2>/dev/null || true; fi
  rm -rf "$scratch"
}
trap cleanup EXIT

# Xvfb picks a free display itself and writes its number to the file.
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$scratch/display" 2>"$scratch/xvfb.log" &
xvfb_pid=$!
for _ in $(seq 100); do
  [[ -s "$scratch/display" ]] && break
  kill -0 "$xvfb_pid" 2>/dev/null || { cat "$scratch/xvfb.log" >&2; echo "e2e: Xvfb did not start" >&2; exit 1; }
  sleep 0.1
done
[[ -s "$scratch/display" ]] || { echo "e2e: Xvfb gave no display" >&2; exit 1; }

mkdir -p "$scratch/data" "$scratch/cache" "$scratch/config" "$scratch/runtime"
chmod 700 "$scratch/runtime"
export DISPLAY=":$(tr -d '[:space:]' <"$scratch/display")"
export XDG_DATA_HOME="$scratch/data" XDG_CACHE_HOME="$scratch/cache" XDG_CONFIG_HOME="$scratch/config"
export XDG_RUNTIME_DIR="$scratch/runtime"
export KEYLOFT_BINARY="$binary" KEYLOFT_UI_DIST="$root/ui/dist" KEYLOFT_ARTIFACTS="$root/test-artifacts"
# The program under test may carry the sanitizers of the test build; its
# GUI libraries are not instrumented, so leaks are not looked for there.
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"
(cd "$e2e" && node --test --test-concurrency=1 *.test.mjs)
