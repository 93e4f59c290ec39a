#!/usr/bin/env bash
# Installs the programs the benchmarks are measured against: Debian's fd-find
# and argon2 when missing, and the pinned npm packages of bench/package-lock.json.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
missing=()
command -v fdfind >/dev/null || missing+=(fd-find)
command -v argon2 >/dev/null || missing+=(argon2)
if ((${#missing[@]})); then
  apt-get update
  DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${missing[@]}"
fi
if [[ ! -x "$here/node_modules/.bin/dotenvx" || ! -d "$here/node_modules/dotenv" ]]; then
  (cd "$here" && npm ci --no-audit --no-fund)
fi
