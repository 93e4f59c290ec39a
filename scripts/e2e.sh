#!/usr/bin/env bash
# Runs the end-to-end tests of tests/e2e: the real program in a real window
# on a private Xvfb display, driven by WebKitWebDriver, with a fresh data
# folder. Screenshots are kept in test-artifacts/.
#
#   bash scripts/e2e.sh PATH/TO/keyloft [FILE.test.mjs...]
#
# Every test file of tests/e2e runs unless some are named (by their names
# in tests/e2e).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
binary="$(realpath "${1:?usage: scripts/e2e.sh PATH/TO/keyloft [FILE.test.mjs...]}")"
shift
cd "$root"

source "$root/scripts/lib/window-env.sh"
window_env_node_modules
window_env_start e2e "$binary" "$root/test-artifacts"

# The program under test may carry the sanitizers of the test build; its
# GUI libraries are not instrumented, so leaks are not looked for there.
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"
# A test that hangs fails after ten minutes, rather than holding up the run
# until it is stopped from outside.
(
  cd tests/e2e
  files=("$@")
  [[ ${#files[@]} -gt 0 ]] || files=(*.test.mjs)
  node --test --test-concurrency=1 --test-timeout=600000 "${files[@]}"
)
