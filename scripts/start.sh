#!/usr/bin/env bash
# Sets up what is missing, builds the interface and Keyloft, and starts it.
# Each step says in one line what it does and skips what is up to date, so a
# second start with nothing changed goes straight to the window.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
SETUP_LABEL=start bash scripts/setup.sh
source scripts/lib/build.sh
# The program embeds the built interface, so the interface is built first.
build_ui start
build_release start keyloft || {
  # A machine without GTK 3 and WebKitGTK 4.1 configures without the program.
  if ! grep -q '^build keyloft:' build/release/build.ninja 2>/dev/null; then
    echo "start: the desktop program cannot be built (GTK 3 and WebKitGTK 4.1 are needed; see scripts/packages.txt)" >&2
  fi
  exit 1
}
echo "start: starting Keyloft (build/release/keyloft); closing its window ends it"
exec build/release/keyloft "$@"
