#!/usr/bin/env bash
# Builds the benchmarks in a build and prints every figure: bench/run.sh [BUILD_DIR]
set -euo pipefail
build=${1:-build}
# The drivers are built only when asked for (KORVANE_BENCH).
cmake -S "$(dirname "$0")/.." -B "$build" -DKORVANE_BENCH=ON >/dev/null
cmake --build "$build" -j "$(nproc 2>/dev/null || echo 2)" >&2
"$build/bench/target_run_bench" "$build/tools/fake-pic32prog"
"$build/bench/port_scan_bench"
if [ -x "$build/tools/micromite-sim" ]; then
  "$(dirname "$0")/upload_pacing.sh" "$build"
fi
if [ -x "$build/bench/log_refresh_bench" ]; then
  "$(dirname "$0")/gui_bench.sh" "$build"
fi
