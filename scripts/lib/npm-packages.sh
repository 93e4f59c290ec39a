# Sourced by scripts/setup.sh and scripts/lib/window-env.sh: one folder's npm
# packages, installed from its lock file only when needed.

# npm_packages LABEL NAME FOLDER: installs FOLDER's npm packages from its lock
# file unless they were installed from the same lock file and package.json
# (a stamp in node_modules keeps their hash), saying so in one line that
# starts with LABEL and calls the packages NAME.
npm_packages() {
  local label="$1" name="$2" folder="$3"
  [[ -f "$folder/package-lock.json" ]] || return 0
  local stamp="$folder/node_modules/.keyloft-installed-from"
  local wanted
  wanted="$(cat "$folder/package-lock.json" "$folder/package.json" | sha256sum | cut -d' ' -f1)"
  if [[ -f "$stamp" && "$(cat "$stamp")" == "$wanted" ]]; then
    echo "$label: $name: up to date with its lock file"
    return 0
  fi
  echo "$label: $name: installing from the lock file (npm ci)"
  # npm's warnings are about the packages' own upkeep, nothing to act on
  # here; its errors still show.
  (cd "$folder" && npm ci --no-audit --no-fund --loglevel=error)
  echo "$wanted" >"$stamp"
}
