#!/usr/bin/env bash
# Sets up what is missing and runs every test: the C++ tests built with
# AddressSanitizer and UndefinedBehaviorSanitizer, the fuzz targets for a
# bounded time, the interface tests (and their contract with the core), the
# hardening of the Release programs, and the end-to-end tests against the
# Release program that users run. Warnings are errors in every build, and
# the C++ sources must be formatted as .clang-format says.
# The credential-store tests get a private D-Bus session with a keyring; the
# end-to-end tests get a private Xvfb display.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
jobs="$(nproc)"
build="build/test"
# The include graph of src/ points down only; cheap, so it goes first.
bash scripts/check-layers
# The sanitizer build: the core, its tests and the harness (the desktop
# program is tested as released, below). It needs neither the npm packages
# nor the interface, so it is built while they are set up, which is mostly
# waiting on the disk and the network.
SETUP_LABEL=test bash scripts/setup.sh debian
bash scripts/check-format
echo "test: C++ tests: building them with the sanitizers in $build, while the interface is set up"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DKEYLOFT_SANITIZE=ON -DKEYLOFT_WERROR=ON -DKEYLOFT_BENCH=OFF -DKEYLOFT_DESKTOP=OFF >/dev/null
# Ninja itself, which stops what it started when it is stopped.
ninja -C "$build" -j "$jobs" &
sanitizer_build=$!
trap 'kill "$sanitizer_build" 2>/dev/null || true' EXIT
SETUP_LABEL=test bash scripts/setup.sh npm
source scripts/lib/build.sh
# The desktop program embeds the built interface, so the interface is built first.
build_ui test
wait "$sanitizer_build"
trap - EXIT

# The Release programs: the desktop program for the end-to-end tests (with
# its test build for the self-update test, which carries the test's feed and
# key), and both programs that users run checked for their hardening.
build_release_configure test -DKEYLOFT_WERROR=ON
build_release test keyloft keyloft-update-test keyloft-invoke
echo "test: hardening of the Release programs"
bash scripts/check-hardening build/release/keyloft build/release/keyloft-invoke

echo "test: fuzz targets"
bash scripts/fuzz.sh

export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
# The interface tests include the contract with the core, sent through the
# sanitizer build of keyloft-invoke.
echo "test: interface lint (ESLint over ui/src)"
(cd ui && npm run --silent lint)
echo "test: interface tests"
export KEYLOFT_INVOKE="$root/$build/keyloft-invoke"
(cd ui && npm test)

# The real window under Xvfb, driven by WebKitWebDriver.
echo "test: end-to-end tests against build/release/keyloft"
bash scripts/e2e.sh build/release/keyloft
echo "test: C++ tests"
# A build that found no test would otherwise pass with nothing run.
dbus-run-session -- bash scripts/with-keyring.sh \
  ctest --test-dir "$build" --output-on-failure --no-tests=error -j "$jobs" --timeout 600
