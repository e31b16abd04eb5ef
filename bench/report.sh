#!/usr/bin/env bash
# Builds the benchmarks in BUILD_DIR (default build), runs each once, each
# figure beside its baseline, and writes the table to BUILD_DIR/bench-report.md
# (and prints it).
#
#   bench/report.sh [BUILD_DIR]
#
# Figures that compare two measurements take both in the same run, so that
# the machine's load of the moment weighs on both alike. The windowed
# program's figures come from bench/gui_bench.sh where it exists and the
# build has the windows; otherwise they show "not built".
#
# Exit status: 0 when every benchmark ran to its end and every goal was met;
# 1 when a benchmark failed (it crashed, or found its work not done) or a
# goal was missed (the table is written all the same); 2 when the build
# lacks a benchmark.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
# The drivers are built only when asked for (KORVANE_BENCH): ask for them in
# this build, and bring it up to date.
build=${1:-build}
cmake -S "$here/.." -B "$build" -DKORVANE_BENCH=ON >/dev/null
cmake --build "$build" -j "$(nproc 2>/dev/null || echo 2)" >&2
build=$(cd "$build" && pwd)
out="$build/bench-report.md"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

for f in "$build/bench/target_run_bench" "$build/bench/port_scan_bench" "$build/bench/stop_bench" "$build/tools/fake-pic32prog"; do
  [ -x "$f" ] || { echo "not built: $f" >&2; exit 2; }
done

failed=()   # the benchmarks that did not run to their end

# run NAME OUTFILE COMMAND...: runs a benchmark; its output goes to OUTFILE,
# and a failure is noted (and shown) without stopping the others.
run() {
  local name=$1 file=$2
  shift 2
  echo "running the $name benchmark..." >&2
  if ! "$@" >"$file" 2>"$file.err"; then
    failed+=("$name")
    echo "the $name benchmark failed:" >&2
    cat "$file" "$file.err" >&2
  fi
}

figure() {  # figure FILE NAME: the value of "figure NAME VALUE" in FILE
  awk -v n="$2" '$1 == "figure" && $2 == n { print $3 }' "$1"
}
met() {  # met EXPRESSION: "yes" or "no" by awk; "no" also when a figure is missing
  awk "BEGIN { print (($1) ? \"yes\" : \"no\") }" 2>/dev/null || echo no
}
ratio() {  # ratio A B: A / B with two decimals, empty when either is missing
  if [ -n "$1" ] && [ -n "$2" ]; then
    awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b }'
  fi
}

run tool-run "$work/run.txt" "$build/bench/target_run_bench" "$build/tools/fake-pic32prog"
run "port list" "$work/scan.txt" "$build/bench/port_scan_bench"
stopRan=""
if [ -x "$build/tools/micromite-sim" ] && [ -x "$build/bench/stop_bench" ]; then
  run stop "$work/stop.txt" "$build/bench/stop_bench" "$build/tools/fake-pic32prog" "$build/tools/micromite-sim"
  stopRan=yes
fi
pacing=""
if [ -x "$build/tools/micromite-sim" ] && [ -x "$build/korvane" ]; then
  run "upload pacing" "$work/pacing.txt" "$here/upload_pacing.sh" "$build"
  pacing=$(sed -n 's/.*ratio \([0-9.]*\).*/\1/p' "$work/pacing.txt")
  pacingMs=$(sed -n 's/.*measured \([0-9.]*\) ms.*/\1/p' "$work/pacing.txt")
  pacingBase=$(sed -n 's/.*expected \([0-9]*\) ms.*/\1/p' "$work/pacing.txt")
fi
gui=""
if [ -x "$here/gui_bench.sh" ] && [ -x "$build/bench/log_refresh_bench" ]; then
  run window "$work/gui.txt" "$here/gui_bench.sh" "$build"
  gui=$(cat "$work/gui.txt")
fi
gui_value() {  # gui_value PREFIX: the first number after PREFIX in the GUI figures
  printf '%s\n' "$gui" | awk -v p="$1" 'index($0, p) == 1 { s = substr($0, length(p) + 1); if (match(s, /[0-9]+(\.[0-9]+)?/)) { print substr(s, RSTART, RLENGTH); exit } }'
}

silent=$(figure "$work/run.txt" silent_cpu_s)
silentBase=$(figure "$work/run.txt" silent_wait_cpu_s)
intake=$(figure "$work/run.txt" intake_mib_s)
intakeRaw=$(figure "$work/run.txt" intake_raw_mib_s)
intakeRatio=$(figure "$work/run.txt" intake_ratio)
listTtys=$(figure "$work/scan.txt" list_ttys)
listMs=$(figure "$work/scan.txt" list_ms)
listCpu=$(figure "$work/scan.txt" list_cpu_ms)
procFds=$(figure "$work/scan.txt" process_descriptors)
probeMs=$(figure "$work/scan.txt" probe_ms)
listSpeedup=$(figure "$work/scan.txt" list_speedup)
probeAllMs=$(figure "$work/scan.txt" probe_all_ms)
listSpeedupAll=$(figure "$work/scan.txt" list_speedup_all)
openClose=$(figure "$work/scan.txt" open_close_ms)
openBare=$(figure "$work/scan.txt" open_close_bare_ms)
openRatio=$(figure "$work/scan.txt" open_close_ratio)
small=$(gui_value "refresh, 100 lines:")
large=$(gui_value "refresh, 100000 lines:")
start=$(gui_value "start to main window:")
rss=$(gui_value "resident memory shown:")
idle=$(gui_value "idle wake-ups per second:")
idleBase=$(printf '%s\n' "$gui" | sed -n 's/.*a sleeping process: \([0-9.]*\).*/\1/p')
stopObey="" stopObeyBase="" stopIgnore="" stopIgnoreBase="" failFast="" failFastBase=""
if [ -n "$stopRan" ]; then
  stopObey=$(figure "$work/stop.txt" stop_obeying_s)
  stopObeyBase=$(figure "$work/stop.txt" stop_obeying_base_s)
  stopIgnore=$(figure "$work/stop.txt" stop_ignoring_s)
  stopIgnoreBase=$(figure "$work/stop.txt" stop_ignoring_base_s)
  failFast=$(figure "$work/stop.txt" fail_fast_s)
  failFastBase=$(figure "$work/stop.txt" fail_fast_base_s)
fi

{
  echo "# Benchmark report"
  echo
  echo "Measured $(date -u '+%Y-%m-%d %H:%M UTC') on $(uname -sm), $(nproc) cores; build: ${build##*/}."
  echo
  echo "| figure | goal | measured | baseline, same run | measured / baseline | met? |"
  echo "|---|---|---|---|---|---|"
  silentRatio=$(ratio "$silent" "$silentBase")
  echo "| CPU while the tool is silent for 5 s (least of 3) | <= 2 x the baseline | ${silent} s | ${silentBase} s (the same tool only waited for, least of 3) | ${silentRatio} | $(met "${silentRatio:-99} <= 2") |"
  echo "| log intake, 50 MiB in 64-byte lines, every line checked | >= 100 MiB/s | ${intake} MiB/s | ${intakeRaw} MiB/s (the same bytes read from the pipe, not interpreted, every byte counted) | ${intakeRatio} | $(met "${intake:-0} >= 100") |"
  if [ -n "$small" ] && [ -n "$large" ]; then
    refreshRatio=$(ratio "$large" "$small")
    echo "| log refresh at 100 000 lines | <= 2 ms, and <= 2 x the baseline | ${large} ms | ${small} ms at 100 lines | ${refreshRatio} | $(met "$large <= 2 && ${refreshRatio:-99} <= 2") |"
  else
    echo "| log refresh at 100 and 100 000 lines | <= 2 ms, <= 2x the 100-line case | not built | | | |"
  fi
  if [ -n "$pacing" ]; then
    echo "| upload pacing (100 lines, LineDelay 100 ms) | >= 1.0 and <= 1.01 x the baseline | ${pacingMs} ms | ${pacingBase} ms (the sum of the waits) | ${pacing} | $(met "$pacing >= 1.0 && $pacing <= 1.01") |"
  elif [ -x "$build/tools/micromite-sim" ]; then
    echo "| upload pacing | >= 1.0 and <= 1.01 x the sum of the waits | failed | | | $(met 0) |"
  else
    echo "| upload pacing | >= 1.0 and <= 1.01 x the sum of the waits | not built | | | |"
  fi
  if [ -n "$start" ]; then
    echo "| start to the first window | (none set) | ${start} ms | | | |"
  else
    echo "| start to the first window | | not built | | | |"
  fi
  if [ -n "$rss" ]; then
    echo "| resident memory once the window is shown | <= 20 MB | ${rss} MB | | | $(met "$rss <= 20") |"
  else
    echo "| resident memory once the window is shown | <= 20 MB | not built | | | |"
  fi
  if [ -n "$idle" ]; then
    echo "| wake-ups per second of an idle main window, over 10 s (context switches) | <= 1 | ${idle} | ${idleBase} (a sleeping process, the same 10 s) | $(ratio "$idle" "$idleBase") | $(met "$idle <= 1") |"
  else
    echo "| wake-ups per second of an idle main window | <= 1 | not built | | | |"
  fi
  if [ -n "$stopRan" ]; then
    echo "| Stop to the end of Program Target, the tool obeying SIGINT (best of 3) | <= 0.1 s | ${stopObey} s | ${stopObeyBase} s (the bare tool from SIGINT to its end) | $(ratio "$stopObey" "$stopObeyBase") | $(met "${stopObey:-99} <= 0.1") |"
    echo "| Stop to the end of Program Target, the tool ignoring SIGINT (best of 3) | <= 2.1 s | ${stopIgnore} s | ${stopIgnoreBase} s (the 2 s grace, then the bare tool from SIGKILL to its end) | $(ratio "$stopIgnore" "$stopIgnoreBase") | $(met "${stopIgnore:-99} <= 2.1") |"
    echo "| a failed run after RUN's wait, the master not answering as a programmer | <= 2.5 s | ${failFast} s | ${failFastBase} s (the tool's own probe of the same master, as before: 500 ms, then 40 tries) | $(ratio "$failFast" "$failFastBase") | $(met "${failFast:-99} <= 2.5") |"
  else
    echo "| Stop to the end of Program Target; a failed run after RUN's wait | <= 0.1 s / 2.1 s; <= 2.5 s | not built | | | |"
  fi
  echo "| port list, ${listTtys} ttys (32 legacy ports without a UART, 2 USB adapters; both found with their ids) | <= 20 ms, and >= 30 x faster than the baseline | ${listMs} ms (${listCpu} ms of CPU; the in-use look walked ${procFds} open descriptors of the machine's processes) | ${probeAllMs} ms (the probe as it was when listing without opening was asked for: every tty with a device opened, set up and closed, 20 ms pause after each) | $(ratio "$listMs" "$probeAllMs") (${listSpeedupAll} x faster) | $(met "${listMs:-99} <= 20 && ${listSpeedupAll:-0} >= 30") |"
  echo "| the same list, against the probe just before it | (none set) | ${listMs} ms | ${probeMs} ms (that probe left the 32 legacy ports out too, so it opened only the 2 adapters) | $(ratio "$listMs" "$probeMs") (${listSpeedup} x faster) | |"
  echo "| one open and close of a device, as the master link does it | <= 5 ms | ${openClose} ms | ${openBare} ms (a bare open and close of the same device) | ${openRatio} | $(met "${openClose:-99} <= 5") |"
} >"$out"
cat "$out"

status=0
if [ ${#failed[@]} -gt 0 ]; then
  echo "failed: ${failed[*]}" >&2
  status=1
fi
missed=$(awk -F'|' 'NF > 2 && $(NF - 1) ~ /^ *no *$/ { print "  " $2 }' "$out")
if [ -n "$missed" ]; then
  printf 'goals missed:\n%s\n' "$missed" >&2
  status=1
fi
exit $status
