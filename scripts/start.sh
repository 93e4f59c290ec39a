#!/usr/bin/env bash
# Sets up what is missing, builds Keyloft and starts it.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
bash scripts/setup.sh
build="build/release"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKEYLOFT_BENCH=OFF
cmake --build "$build" -j "$(nproc)"
if [[ -x "$build/keyloft" ]]; then
  exec "$build/keyloft" "$@"
fi
echo "keyloft: the desktop window is not built yet; starting the command harness keyloft-invoke." >&2
echo "keyloft: type one command a line as NAME<TAB>ARGS (for example: workspace_status)." >&2
exec "$build/keyloft-invoke" "$@"
