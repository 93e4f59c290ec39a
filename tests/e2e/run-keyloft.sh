#!/bin/sh
# The program as WebKitWebDriver starts it for the end-to-end tests: runs
# KEYLOFT_BINARY with the driver's arguments and keeps its exit code in
# KEYLOFT_EXIT_FILE, which the tests read once the window was closed. With
# KEYLOFT_CPUS (a taskset list such as "0") the program and the processes it
# starts (the page's web process among them) run on those cores only, as on
# a busy machine.
if [ -n "${KEYLOFT_CPUS:-}" ]; then
  taskset -c "$KEYLOFT_CPUS" "$KEYLOFT_BINARY" "$@"
else
  "$KEYLOFT_BINARY" "$@"
fi
code=$?
# Written aside and renamed, so that a reader never finds the file still empty.
# A test that has closed its window removes the file's folder without waiting
# for this script, which then has nowhere to write and nobody to tell.
if [ -n "${KEYLOFT_EXIT_FILE:-}" ]; then
  { echo "$code" >"$KEYLOFT_EXIT_FILE.part" && mv "$KEYLOFT_EXIT_FILE.part" "$KEYLOFT_EXIT_FILE"; } 2>/dev/null
fi
exit "$code"
