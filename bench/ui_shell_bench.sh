#!/usr/bin/env bash
# Interface benchmark (not run by CI): through the real window on a private
# Xvfb display, the time from the unlock click to the app shell with 200
# projects, and from a keystroke in the global search to the painted hits at
# 200 projects x 500 keys, each beside the own time of its commands.
#
#   bash bench/ui_shell_bench.sh [RUNS] [PATH/TO/keyloft]
#
# Without a program, the interface and a release build are made first.
# Results are also written to bench-results/ui_shell.json.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib/ui-bench.sh"
ui_bench_run ui_shell "${1:-5}" "${2:-}"
