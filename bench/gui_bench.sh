#!/bin/sh
# Figures of the windowed program: log refresh time at 100 and 100000 lines,
# time from start to the main window shown, resident memory then, and how
# often an idle main window wakes up.
# Usage: bench/gui_bench.sh [BUILD_DIR]   (runs itself on a virtual X server without a display)
set -eu
build=${1:-build}
build=$(cd "$build" && pwd)
if [ -z "${DISPLAY:-}" ]; then
  exec "$(dirname "$0")/../scripts/with-display.sh" "$0" "$build"
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

"$build/bench/log_refresh_bench" "$work/refresh.inf"

# Start to window: from the fork to the window being mapped, best of 5.
best=""
rss=""
for i in 1 2 3 4 5; do
  t0=$(date +%s%N)
  "$build/korvane" --settings "$work/start.inf" >/dev/null 2>&1 &
  pid=$!
  id=""
  while [ -z "$id" ]; do
    id=$(xdotool search --onlyvisible --name '^Korvane!$' 2>/dev/null | head -n1 || true)
    if [ -z "$id" ] && [ $(( $(date +%s%N) - t0 )) -gt 30000000000 ]; then
      echo "no main window within 30 s" >&2
      kill "$pid" 2>/dev/null || true
      wait "$pid" 2>/dev/null || true
      exit 1
    fi
  done
  t1=$(date +%s%N)
  ms=$(( (t1 - t0) / 1000000 ))
  if [ -z "$best" ] || [ "$ms" -lt "$best" ]; then best=$ms; fi
  sleep 0.3
  rss=$(awk '/^VmRSS/ {print $2}' "/proc/$pid/status")
  "$build/tools/x-close-window" "$id"
  wait "$pid" || true
done
echo "start to main window:   $best ms (best of 5)"
echo "resident memory shown:  $((rss / 1024)).$(( (rss % 1024) * 10 / 1024 )) MB ($rss kB)"

# Idle wake-ups: the context switches of every thread of an idle main window
# over 10 s, beside those of a sleeping process counted over the same 10 s.
switches() {  # switches PID: voluntary + involuntary context switches of all its threads
  cat /proc/"$1"/task/*/status 2>/dev/null | awk '/^(voluntary|nonvoluntary)_ctxt_switches/ { n += $2 } END { print n + 0 }'
}
KORVANE_DEVICE_ROOT="$work" "$build/korvane" --settings "$work/idle.inf" >/dev/null 2>&1 &
pid=$!
sleep 30 &
sleeper=$!
id=""
t0=$(date +%s)
while [ -z "$id" ]; do
  id=$(xdotool search --onlyvisible --name '^Korvane!$' 2>/dev/null | head -n1 || true)
  if [ -z "$id" ] && [ $(( $(date +%s) - t0 )) -gt 30 ]; then
    echo "no main window within 30 s" >&2
    kill "$pid" "$sleeper" 2>/dev/null || true
    exit 1
  fi
done
sleep 2  # the start's own work done
a=$(switches "$pid"); b=$(switches "$sleeper")
sleep 10
a2=$(switches "$pid"); b2=$(switches "$sleeper")
alive=yes
kill -0 "$pid" 2>/dev/null || alive=no
"$build/tools/x-close-window" "$id" || true
wait "$pid" || true
kill "$sleeper" 2>/dev/null || true
wait "$sleeper" 2>/dev/null || true
if [ "$alive" != yes ]; then
  echo "the idle window went away while it was counted" >&2
  exit 1
fi
echo "idle wake-ups per second: $(awk -v d=$((a2 - a)) 'BEGIN { printf "%.1f", d / 10 }') (a sleeping process: $(awk -v d=$((b2 - b)) 'BEGIN { printf "%.1f", d / 10 }'))"
