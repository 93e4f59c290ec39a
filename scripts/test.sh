#!/usr/bin/env bash
# Sets up what is missing, builds the core and its tests with AddressSanitizer
# and UndefinedBehaviorSanitizer (warnings are errors), and runs every test.
# The credential-store tests get a private D-Bus session with a keyring; the
# end-to-end tests get a private Xvfb display.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
bash scripts/setup.sh
# The include graph of src/ points down only; cheap, so it goes first.
bash scripts/check-layers
# The desktop program embeds the built interface, so the interface is built first.
if [[ -d ui ]]; then (cd ui && npm run build); fi

jobs="$(nproc)"
build="build/test"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DKEYLOFT_SANITIZE=ON -DKEYLOFT_WERROR=ON -DKEYLOFT_BENCH=OFF
cmake --build "$build" -j "$jobs"

bash scripts/fuzz.sh

export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
# The interface tests include the contract with the core, sent through keyloft-invoke.
export KEYLOFT_INVOKE="$root/$build/keyloft-invoke"
(cd ui && npm test)

# The real window under Xvfb, driven by WebKitWebDriver.
bash scripts/e2e.sh "$build/keyloft"
dbus-run-session -- bash scripts/with-keyring.sh \
  ctest --test-dir "$build" --output-on-failure -j "$jobs" --timeout 600
