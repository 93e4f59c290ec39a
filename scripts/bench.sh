#!/usr/bin/env bash
# Builds the benchmarks in Release, installs the peer programs (bench/setup.sh),
# runs Keyloft's benchmarks and the peers on the same generated files, and
# the first workspace_status of keyloft-invoke against a keyring of its own,
# and prints one table: Keyloft's figure, the peer's from the same run, the
# ratio, the target.
#
#   bash scripts/bench.sh [--no-window] [-- GOOGLE-BENCHMARK-ARGUMENTS]
#
# RUNS (default 5) sets the repetitions whose medians are shown; PEER_RUNS
# (default RUNS) the runs of node's dotenv, DOTENVX_RUNS (default PEER_RUNS)
# those of `dotenvx encrypt`, which takes minutes per run over the 500 files.
# The window rows (bench/startup_bench.sh and bench/ui_dashboard_bench.sh, on
# a private Xvfb display) run too unless --no-window is given.
# The raw figures are kept in bench-results/.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
runs="${RUNS:-5}"
peer_runs="${PEER_RUNS:-$runs}"
dotenvx_runs="${DOTENVX_RUNS:-$peer_runs}"
window=1
extra=()
while (($#)); do
  case "$1" in
    --window) window=1 ;;
    --no-window) window=0 ;;
    --) shift; extra=("$@"); break ;;
    *) extra+=("$1") ;;
  esac
  shift
done

bash scripts/setup.sh
bash bench/setup.sh
# The window rows time the interface built into the program.
if ((window)); then
  source scripts/lib/build.sh
  build_ui bench >&2
fi
build="build/bench"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKEYLOFT_BENCH=ON
targets=(keyloft_bench keyloft-invoke)
if ((window)); then targets+=(keyloft); fi
# The machine is shared: two jobs, as for every build here.
cmake --build "$build" -j 2 --target "${targets[@]}"

results="bench-results"
mkdir -p "$results"
fixtures="$(mktemp -d)"
trap 'rm -rf "$fixtures"' EXIT
"$build/keyloft_bench" --write-fixtures "$fixtures"

echo "bench: Keyloft ($runs repetitions)" >&2
"$build/keyloft_bench" --benchmark_repetitions="$runs" --benchmark_report_aggregates_only=true \
  --benchmark_out="$results/keyloft.json" --benchmark_out_format=json ${extra[@]+"${extra[@]}"} >&2

echo "bench: node's dotenv ($peer_runs runs), dotenvx encrypt ($dotenvx_runs runs)" >&2
parse="$(node bench/peers/dotenv_parse.mjs "$fixtures/env-1mb.env" "$peer_runs")"
encrypt="$(node bench/peers/dotenvx_encrypt.mjs "$fixtures/large-project" "$dotenvx_runs" 2>/dev/null)"
# The first workspace_status needs the Secret Service: a D-Bus session of its
# own with an unlocked keyring, as the credential-store tests have.
first_status=null
if command -v dbus-run-session >/dev/null && command -v gnome-keyring-daemon >/dev/null; then
  echo "bench: the first workspace_status of keyloft-invoke ($runs runs)" >&2
  first_status="$(dbus-run-session -- bash scripts/with-keyring.sh \
    node bench/first_status.mjs "$build/keyloft-invoke" "$runs" 2>/dev/null | tail -n 1)"
fi
printf '{"dotenv_parse":%s,"dotenvx_encrypt":%s,"first_workspace_status":%s}\n' "$parse" "$encrypt" \
  "$first_status" >"$results/peers.json"

screens=()
if ((window)); then
  bash bench/startup_bench.sh "$runs" "$build/keyloft" >&2
  bash bench/ui_dashboard_bench.sh "$runs" "$build/keyloft" >&2
  screens=("$results/startup.json" "$results/ui_dashboard.json")
fi
node bench/report.mjs "$results/keyloft.json" "$results/peers.json" ${screens[@]+"${screens[@]}"} | tee "$results/table.md"
