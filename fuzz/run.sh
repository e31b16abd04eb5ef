#!/usr/bin/env bash
# Runs every fuzz target (or the ones named) for SECONDS each (default 60),
# starting from the corpus in fuzz/corpus/<target>; findings land in
# build-fuzz/findings.
#   fuzz/run.sh [SECONDS] [TARGET...]      e.g. fuzz/run.sh 600 settings_fuzz
#
# Before a target is fuzzed, every input kept in its corpus (the seeds, and
# the findings of earlier runs kept once mended) is run once, and so is every
# finding an earlier run left in build-fuzz/findings: one that passes now is
# copied into the corpus (commit it, so that it is replayed from then on) and
# leaves the findings; one that still fails fails the run.
#
# A named target that was not built, no target at all, a fuzzer that ends
# in error, a crash, a leak, a run out of memory or a hung input fails the
# run, after every target has had its turn. An input that was only slow (on
# a loaded machine that says little) is kept in the findings and reported.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
shift || true
export CC=clang-14 CXX=clang++-14
cmake -S . -B build-fuzz -DKORVANE_FUZZ=ON -DKORVANE_GUI=OFF -DKORVANE_TESTS=OFF >/dev/null
cmake --build build-fuzz -j "$(nproc)" >/dev/null
findings=build-fuzz/findings
mkdir -p "$findings"
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for t in build-fuzz/fuzz/*_fuzz; do
    [ -x "$t" ] && targets+=("$(basename "$t")")
  done
  if [ ${#targets[@]} -eq 0 ]; then
    echo "no fuzz target was built in build-fuzz/fuzz" >&2
    exit 1
  fi
fi
failed=0
for name in "${targets[@]}"; do
  target=build-fuzz/fuzz/$name
  if [ ! -x "$target" ]; then
    echo "$name: no such fuzz target (not built in build-fuzz/fuzz)" >&2
    failed=1
    continue
  fi
  corpus=fuzz/corpus/${name%_fuzz}
  work=build-fuzz/corpus/${name%_fuzz}
  mkdir -p "$corpus" "$work"

  # The corpus, each input once.
  kept=()
  for f in "$corpus"/*; do
    [ -f "$f" ] && kept+=("$f")
  done
  echo "== $name, ${#kept[@]} kept inputs replayed"
  if [ ${#kept[@]} -gt 0 ] && ! "$target" -timeout=30 "${kept[@]}" >"$work.replay.log" 2>&1; then
    grep -E '^(Running:|==[0-9]+==|SUMMARY)' "$work.replay.log" | tail -n 5 || true
    echo "$name: an input kept in $corpus fails again (see $work.replay.log)" >&2
    failed=1
    continue
  fi

  # The findings of earlier runs.
  for f in "$findings/$name"-{crash,leak,oom,timeout}-*; do
    [ -f "$f" ] || continue
    if "$target" -timeout=30 "$f" >"$work.replay.log" 2>&1; then
      cp "$f" "$corpus/finding-$(basename "$f" | sed 's/.*-//')"
      rm "$f"
      echo "$name: $(basename "$f") passes now; kept in $corpus" >&2
    else
      echo "$name: $f still fails" >&2
      failed=1
    fi
  done
  if ls "$findings/$name"-{crash,leak,oom,timeout}-* >/dev/null 2>&1; then
    continue  # mend those first: new findings would only repeat them
  fi

  echo "== $name, ${seconds}s"
  status=0
  "$target" -max_total_time="$seconds" -timeout=30 -print_final_stats=1 \
    -artifact_prefix="$findings/$name"- "$work" "$corpus" >"$work.log" 2>&1 || status=$?
  grep -E '^(stat::number_of_executed_units|stat::peak_rss_mb|==[0-9]+==|SUMMARY|Done)' "$work.log" || true
  if [ $status -ne 0 ]; then
    echo "$name: the fuzzer ended with status $status (see $work.log)" >&2
    failed=1
  fi
  for kind in crash leak oom timeout; do
    if ls "$findings/$name-$kind"-* >/dev/null 2>&1; then
      echo "$name: $kind findings in $findings" >&2
      failed=1
    fi
  done
  if ls "$findings/$name"-slow-unit-* >/dev/null 2>&1; then
    echo "$name: slow inputs (not failures) in $findings" >&2
  fi
done
exit $failed
