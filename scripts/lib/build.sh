# Sourced by scripts/start.sh and scripts/test.sh: the interface build and the
# Release build of the programs, each done only when something changed, so
# that a second run with nothing changed goes straight on.

build_root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"

# The hash of everything the interface build reads: the files under ui/
# (its installed packages and its output aside), the Node.js that runs the
# build and the crash-report endpoint that the build puts into the page.
build_ui_inputs_hash() {
  (
    cd "$build_root/ui"
    find . \( -path ./node_modules -o -path ./dist \) -prune -o -type f -print0 |
      LC_ALL=C sort -z | xargs -0 sha256sum
    node --version
    printf 'KEYLOFT_SENTRY_DSN=%s\n' "${KEYLOFT_SENTRY_DSN:-}"
  ) | sha256sum | cut -d' ' -f1
}

build_ui_output_hash() {
  (cd "$build_root/ui/dist" && find . -type f -print0 | LC_ALL=C sort -z | xargs -0 sha256sum) |
    sha256sum | cut -d' ' -f1
}

# build_ui LABEL: builds ui/ into ui/dist unless the stamp says that ui/dist
# was built from exactly these inputs and is unchanged since. An unneeded
# build would also cost a recompile and relink of the program, which embeds
# ui/dist. LABEL prefixes the one line that says what is done.
build_ui() {
  local label="$1"
  local stamp="$build_root/build/ui.stamp"
  local inputs
  inputs="$(build_ui_inputs_hash)"
  if [[ -f "$build_root/ui/dist/index.html" && -f "$stamp" ]] &&
    [[ "$(cat "$stamp")" == "$inputs $(build_ui_output_hash)" ]]; then
    echo "$label: interface: up to date (nothing under ui/ changed since ui/dist was built)"
    return
  fi
  echo "$label: interface: building ui/ into ui/dist (type check, then bundle)"
  rm -f "$stamp"
  (cd "$build_root/ui" && npm run --silent build -- --logLevel warn)
  mkdir -p "$build_root/build"
  echo "$inputs $(build_ui_output_hash)" >"$stamp"
}

# build_release_configure LABEL [OPTION...]: configures the Release build in
# build/release (the programs that users run, hardened) with the given cmake
# options, saying so in one line; cmake's own output is shown on failure only.
build_release_configure() {
  local label="$1"
  shift
  echo "$label: program: configuring the Release build in build/release"
  local log
  log="$(mktemp)"
  if ! cmake -S "$build_root" -B "$build_root/build/release" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DKEYLOFT_BENCH=OFF "$@" >"$log" 2>&1; then
    cat "$log" >&2
    rm -f "$log"
    return 1
  fi
  rm -f "$log"
}

# build_release LABEL TARGET...: builds the targets in build/release,
# configured on its first use; after that CMake's and Ninja's own checks
# rebuild only what changed.
build_release() {
  local label="$1"
  shift
  [[ -f "$build_root/build/release/build.ninja" ]] || build_release_configure "$label"
  echo "$label: program: building $* in build/release (only what changed)"
  cmake --build "$build_root/build/release" -j "$(nproc)" --target "$@"
}
