# Sourced by the scripts that drive the real window (scripts/e2e.sh and the
# interface benchmarks): the test driver's node modules, and a private Xvfb
# display with fresh data, cache, config and runtime folders, so that a run
# neither sees nor touches the user's own session or workspace.

window_env_root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"

# shellcheck source=npm-packages.sh
source "$window_env_root/scripts/lib/npm-packages.sh"

# Installs tests/e2e's node modules when they are missing or not those of its lock file.
window_env_node_modules() {
  npm_packages window "test driver packages (tests/e2e/)" "$window_env_root/tests/e2e"
}

# window_env_start NAME BINARY ARTIFACTS
# Makes a scratch folder ($window_env_scratch, removed on exit with the
# display), starts Xvfb on a free display and exports DISPLAY, the XDG
# folders and what tests/e2e/window.mjs reads. NAME prefixes the messages.
window_env_start() {
  local name="$1" binary="$2" artifacts="$3"
  window_env_scratch="$(mktemp -d)"
  window_env_xvfb_pid=""
  trap window_env_cleanup EXIT

  local scratch="$window_env_scratch"
  # Xvfb picks a free display itself and writes its number to the file.
  Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$scratch/display" 2>"$scratch/xvfb.log" &
  window_env_xvfb_pid=$!
  for _ in $(seq 100); do
    [[ -s "$scratch/display" ]] && break
    kill -0 "$window_env_xvfb_pid" 2>/dev/null || { cat "$scratch/xvfb.log" >&2; echo "$name: Xvfb did not start" >&2; exit 1; }
    sleep 0.1
  done
  [[ -s "$scratch/display" ]] || { echo "$name: Xvfb gave no display" >&2; exit 1; }

  mkdir -p "$scratch/data" "$scratch/cache" "$scratch/config" "$scratch/runtime"
  chmod 700 "$scratch/runtime"
  export DISPLAY=":$(tr -d '[:space:]' <"$scratch/display")"
  export XDG_DATA_HOME="$scratch/data" XDG_CACHE_HOME="$scratch/cache" XDG_CONFIG_HOME="$scratch/config"
  export XDG_RUNTIME_DIR="$scratch/runtime"
  export KEYLOFT_BINARY="$binary" KEYLOFT_UI_DIST="$window_env_root/ui/dist" KEYLOFT_ARTIFACTS="$artifacts"
}

window_env_cleanup() {
  if [[ -n "${window_env_xvfb_pid:-}" ]]; then
    kill "$window_env_xvfb_pid" 2>/dev/null || true
    wait "$window_env_xvfb_pid" 2>/dev/null || true
  fi
  rm -rf "${window_env_scratch:-}"
}
