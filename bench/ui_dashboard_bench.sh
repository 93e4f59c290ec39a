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
source "$(dirname "${BASH_SOURCE[0]}")/lib/ui-bench.sh"
ui_bench_run ui_dashboard "${1:-5}" "${2:-}"
