#!/usr/bin/env bash
# Sets up what is missing, builds the interface and Keyloft, and starts it.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
bash scripts/setup.sh
# The program embeds the built interface, so the interface is built first.
if [[ -d ui ]]; then (cd ui && npm run build); fi
build="build/release"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKEYLOFT_BENCH=OFF
# Read in full first: grep -q would stop reading early and fail the pipe.
targets="$(ninja -C "$build" -t targets all)"
if ! grep -q '^keyloft:' <<<"$targets"; then
  echo "keyloft: the desktop program cannot be built (GTK 3 and WebKitGTK 4.1 are needed; see scripts/packages.txt)" >&2
  exit 1
fi
# Only the program: the tests and benchmarks are built by scripts/test.sh.
cmake --build "$build" -j "$(nproc)" --target keyloft
exec "$build/keyloft" "$@"
