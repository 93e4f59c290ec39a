#!/usr/bin/env bash
# Start-up benchmark (not run by CI): for Keyloft, the time from the process
# start to its first screen drawn (the unlock screen, shown once the core has
# answered the page's first workspace_status) and the memory of all its
# processes (web view helpers included) then; the same two figures for a
# minimal GTK + WebKitGTK program that loads an empty page, measured in the
# same run on the same private Xvfb display.
#
#   bash bench/startup_bench.sh [RUNS] [PATH/TO/keyloft] [NAME=BINARY ...]   (default 5; medians are shown)
#
# Without a program, the interface and a release build are made first. More
# builds to compare in the same run follow as NAME=BINARY, each name starting
# with its kind (keyloft-before=PATH/TO/older/keyloft).
# Results are also written to bench-results/startup.json.
set -euo pipefail
# A desktop session has a session bus and an unlocked keyring, and so does
# this run. Without a bus, the web process of a program that WebDriver drives
# starts a bus of its own (dbus-launch) while the page loads, to read the
# proxy settings for the driver's inspector connection: a cost of the
# harness, not one a user waits for.
if [[ -z "${DBUS_SESSION_BUS_ADDRESS:-}" ]] && command -v dbus-run-session >/dev/null &&
  command -v gnome-keyring-daemon >/dev/null; then
  here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
  exec dbus-run-session -- bash "$here/scripts/with-keyring.sh" bash "$here/bench/startup_bench.sh" "$@"
fi
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
runs="${1:-5}"
binary="${2:-}"
# The measured process is found by its program's real path.
others=()
for other in "${@:3}"; do others+=("${other%%=*}=$(realpath "${other#*=}")"); done
cd "$root"

# shellcheck source=lib/ui-bench.sh
source bench/lib/ui-bench.sh
ui_bench_program startup_bench "$binary"
binary="$ui_bench_binary"

# A private display and fresh data folders for this run (the first start of
# each program creates its files).
window_env_start startup_bench "$binary" "$root/bench-results"
scratch="$window_env_scratch"

# The baseline, built here only, with the same optimisation as the release.
cc -O2 -o "$scratch/minimal-webview" bench/minimal_webview.c $(pkg-config --cflags --libs gtk+-3.0 webkit2gtk-4.1)

mkdir -p bench-results
node bench/startup_bench.mjs "$runs" "keyloft=$binary" "${others[@]}" "minimal-webview=$scratch/minimal-webview" |
  tee "$scratch/out.txt"
tail -n 1 "$scratch/out.txt" >bench-results/startup.json
