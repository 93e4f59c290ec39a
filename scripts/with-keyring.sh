#!/usr/bin/env bash
# Runs a command inside the current D-Bus session with an unlocked
# gnome-keyring serving the Secret Service, in a throw-away HOME, and stops
# the keyring afterwards.
set -euo pipefail
keyring_home="$(mktemp -d)"
trap 'kill "${GNOME_KEYRING_PID:-}" 2>/dev/null || true; rm -rf "$keyring_home"' EXIT
mkdir -p "$keyring_home/.local/share/keyrings"
eval "$(printf 'keyloft-test' | HOME="$keyring_home" gnome-keyring-daemon --unlock --components=secrets)"
# The daemon answers above before it has taken the Secret Service's name on
# the bus, so a quick command would find no service there (and a call could
# have D-Bus start a second daemon in the real HOME): wait for the name.
gdbus wait --session --timeout 60 org.freedesktop.secrets
export GNOME_KEYRING_CONTROL GNOME_KEYRING_PID KEYLOFT_KEYRING_AVAILABLE=1
"$@"
