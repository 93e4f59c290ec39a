#!/usr/bin/env bash
# Installs what Keyloft needs on a Debian 12 machine: the packages of
# scripts/packages.txt that are missing (apt-get update once, only when
# something is missing), then the interface's npm packages from its lock file
# (only when the lock file or package.json changed since they were installed).
# Says in one line per step what it does; SETUP_LABEL (default "setup")
# starts each line.
#
#   bash scripts/setup.sh [debian | npm]     (both steps when none is named)
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(dirname "$here")"
label="${SETUP_LABEL:-setup}"

debian_packages() {
  local wanted pkg status
  mapfile -t wanted < <(grep -v -E '^\s*(#|$)' "$here/packages.txt")
  # One query for all of them (a package dpkg has never heard of is left out
  # of its answer, and makes it exit non-zero).
  local -A installed=()
  while IFS=$'\t' read -r pkg status; do
    [[ "$status" == "install ok installed" ]] && installed["$pkg"]=1
  done < <(dpkg-query -W -f='${Package}\t${Status}\n' "${wanted[@]}" 2>/dev/null || true)
  local missing=()
  for pkg in "${wanted[@]}"; do
    [[ -n "${installed[$pkg]:-}" ]] || missing+=("$pkg")
  done
  # The machine image normally brings Node.js with npm; else Debian's.
  command -v npm >/dev/null 2>&1 || missing+=(nodejs npm)
  if ((${#missing[@]} == 0)); then
    echo "$label: Debian packages: all ${#wanted[@]} of scripts/packages.txt are installed"
    return
  fi
  echo "$label: Debian packages: installing ${missing[*]} (some minutes on a new machine)"
  # apt's own notes on the way (debconf deferring its questions, and the
  # like) read like failures and are not; its output is shown when it fails.
  local log
  log="$(mktemp)"
  export DEBIAN_FRONTEND=noninteractive
  if ! { apt-get update -q && apt-get install -y -q --no-install-recommends "${missing[@]}"; } >"$log" 2>&1; then
    cat "$log" >&2
    rm -f "$log"
    echo "$label: Debian packages: apt-get failed (its output is above)" >&2
    return 1
  fi
  rm -f "$log"
}

case "${1:-all}" in
  all | debian | npm) ;;
  *) echo "usage: scripts/setup.sh [debian | npm]" >&2; exit 2 ;;
esac
[[ "${1:-all}" == npm ]] || debian_packages
if [[ "${1:-all}" != debian && -d "$root/ui" ]]; then
  source "$here/lib/npm-packages.sh"
  npm_packages "$label" "interface packages (ui/)" "$root/ui"
fi
