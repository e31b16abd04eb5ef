#!/usr/bin/env bash
# Installs what is missing on a Debian 12 machine, builds, and then
#   run          starts Korvane;
#   demo         starts Korvane wired to a simulated Micromite master and a
#                stand-in programming tool, with settings of its own
#                (build/demo/), so it can program without hardware;
#   test [STAGE] runs the tests of one stage, or of every stage in turn:
#     plain      every test of the plain build;
#     sanitize   the same with AddressSanitizer and UndefinedBehaviorSanitizer;
#     fuzz       a short run of each fuzz target;
#     windows    the Windows build: korvane.exe, its unit and window tests
#                and the check of its DLLs under Wine, and korvane.exe
#                driven from the Linux tests.
set -euo pipefail
cd "$(dirname "$0")/.."

stages=(plain sanitize fuzz windows)
mode=${1:-}
stage=${2:-}
usage() { echo "usage: $0 run | demo | test [plain|sanitize|fuzz|windows]" >&2; exit 2; }
case "$mode" in
  run|demo) [ $# -le 1 ] || usage ;;
  test)
    [ $# -le 2 ] || usage
    if [ -n "$stage" ]; then
      case " ${stages[*]} " in
        *" $stage "*) stages=("$stage") ;;
        *) usage ;;
      esac
    fi
    ;;
  *) usage ;;
esac
jobs=$(nproc 2>/dev/null || echo 2)

# fluid: FLTK's CMake files refuse to load without it.
packages=(build-essential cmake libgtest-dev libfltk1.3-dev fluid fonts-dejavu-core)
if [ "$mode" = test ]; then
  packages+=(xvfb xauth xdotool x11-utils imagemagick openbox g++-mingw-w64-x86-64 clang-14 libclang-rt-14-dev wine wine64)
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo=sudo
  echo "Installing: ${missing[*]}"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

build() {  # build DIR [cmake options...]
  local dir=$1
  shift
  cmake -S . -B "$dir" "$@" >/dev/null
  cmake --build "$dir" -j "$jobs"
}

if [ "$mode" = run ]; then
  build build
  exec ./build/korvane
fi

if [ "$mode" = demo ]; then
  build build
  demo=$PWD/build/demo
  mkdir -p "$demo"
  # The simulated master on a pseudo-terminal, at the speed the settings of
  # an earlier demo left it (Program Master switches it to 115200); it goes
  # when the window closes.
  speed=38400
  [ -e "$demo/Korvane.inf" ] && speed=$(grep -a 'uM SerialSpeed' "$demo/Korvane.inf" | tr -dc 0-9)
  rm -f "$demo/port"
  ./build/tools/micromite-sim --link "$demo/port" --log "$demo/sim.log" --speed "${speed:-38400}" >/dev/null &
  sim=$!
  trap 'kill $sim 2>/dev/null; wait $sim 2>/dev/null || true' EXIT
  for _ in $(seq 50); do [ -e "$demo/port" ] && break; sleep 0.1; done
  # The stand-in tool, found on PATH, and a run slow enough to watch.
  ln -sf "$PWD/build/tools/fake-pic32prog" "$demo/pic32prog"
  {
    echo 'out Programmer for Microchip PIC32 microcontrollers, Version 2.0.220\n'
    echo 'out     Copyright: (C) 2011-2015 ...\n\n'
    printf 'out       Adapter: '; echo
    for _ in 1 2 3; do echo 'sleep 250'; echo 'out .'; done
    echo 'out \b\b\b OK1 OK2 - ascii ICSP v1E\n'
    echo 'out     Processor: MX170F256B\n'
    echo 'out  Flash memory: 256 kbytes\n'
    echo 'sleep 300'
    echo 'out         Erase: (20mS) done\n'
    echo 'out    Loading PE: 1 2 3 4 (LDR) 5 6 7a (PE) 7b 8 v0301\n'
    bar() {  # bar LABEL N HASHES TAIL
      printf 'out %s: %s\n' "$1" "$(printf '%*s' "$2" '' | tr ' ' .)"
      printf 'out %s\n' "$(printf '\\b%.0s' $(seq "$2"))"
      for _ in $(seq "$3"); do echo 'sleep 120'; echo 'out #'; done
      echo "out $4"
    }
    bar 'Program flash' 30 30 '# done\n'
    bar ' Program boot' 3 2 '# done      \n'
    bar ' Verify flash' 30 30 ' done\n'
    bar '  Verify boot' 3 3 ' done       \n'
    echo 'out  Program rate: 2345 bytes per second\n'
    echo 'exit 0'
  } > "$demo/tool-script.txt"
  # Settings of its own: a Micromite master on the simulated port.
  if [ ! -e "$demo/Korvane.inf" ]; then
    printf '[micromite]\r\nuM SerialSpeed = 38400\r\nLineDelay = 100\r\n[General]\r\nMaster Device = micromite\r\nHEX Folder = %s/\r\nHEX File = blink.hex\r\ncomport = %s\r\n[Recent Files]\r\nFile1 = %s\r\n' \
      "$demo" "$demo/port" "$demo/blink.hex" > "$demo/Korvane.inf"
  fi
  # A stand-in master program (the real one comes with the tool) and a HEX file.
  printf "' programmer stand-in\r\nPGD = 3 : PGC = 2 : MCLR = 4\r\nPRINT \"ready\"\r\nDO : LOOP\r\n" > "$demo/pic32prog.bas"
  [ -e "$demo/blink.hex" ] || printf ':020000040000FA\n:00000001FF\n' > "$demo/blink.hex"
  echo "Demo: the master is simulated on $demo/port (its log: $demo/sim.log);"
  echo "Program Master first, then Program again (F5) programs $demo/blink.hex."
  PATH="$demo:$PATH" FAKE_PIC32PROG_SCRIPT="$demo/tool-script.txt" ./build/korvane --settings "$demo/Korvane.inf"
  exit $?
fi

# Window tests run on a virtual X server of their own.
display=$PWD/scripts/with-display.sh

# Every test of a build.
run_tests() {  # DIR
  (cd "$1" && "$display" ctest --output-on-failure -j "$jobs")
}

stage_plain() {
  build build
  run_tests build
}

stage_sanitize() {
  build build-sanitize -DKORVANE_SANITIZE=ON
  ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 run_tests build-sanitize
}

# Each fuzz target replays its corpus (every past finding is kept there)
# and then explores for a short while.
stage_fuzz() {
  bash fuzz/run.sh "${KORVANE_FUZZ_SECONDS:-30}"
}

stage_windows() {
  # The Windows program: one self-contained korvane.exe.
  build build-windows -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake -DKORVANE_TESTS=OFF -DKORVANE_GUI=ON
  echo "Windows build: build-windows/korvane.exe, build-windows/korvane-cli.exe"
  # The download a user takes: both programs, the README as text and the
  # sample settings, in one folder; nothing else (no pic32prog.exe).
  cmake --build build-windows --target package >/dev/null
  local version zip contents
  version=$(sed -n 's/^project(Korvane VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
  zip=build-windows/korvane-$version-windows-x64.zip
  contents=$(cmake -E tar tf "$zip" | LC_ALL=C sort | tr '\n' ' ')
  local expected="korvane-$version-windows-x64/Korvane.inf.sample korvane-$version-windows-x64/README.txt korvane-$version-windows-x64/korvane-cli.exe korvane-$version-windows-x64/korvane.exe "
  if [ "$contents" != "$expected" ]; then
    echo "$zip holds: $contents" >&2
    echo "expected:  $expected" >&2
    return 1
  fi
  echo "Windows download: $zip"

  # Under Wine, in a prefix of our own: the unit tests and the window tests
  # built for Windows (the Win32 windows in-process) and the check that
  # korvane.exe imports only DLLs every Windows has, then korvane.exe driven
  # from the Linux tests (target runs, COM ports on the Micromite simulator,
  # the main window).
  # The prefix is made before any window can come up; without Mono and Gecko
  # no installer asks for them.
  export WINEPREFIX="${WINEPREFIX:-$PWD/build-windows-tests/wine}" WINEDEBUG=-all
  # Wine turns Linux arguments into Windows text by the locale: with none set
  # a non-ASCII HEX path would not survive the way in.
  export LC_ALL=C.UTF-8
  export WINEDLLOVERRIDES="winemenubuilder.exe=d;mscoree=d;mshtml=d"
  local wine64
  wine64=$(command -v wine64 || echo /usr/lib/wine/wine64)
  mkdir -p "$(dirname "$WINEPREFIX")"  # Wine makes the prefix, not the folders above it
  env -u DISPLAY "$wine64" wineboot --init >/dev/null 2>&1
  # No window manager runs on the test display: Wine draws the frames itself.
  env -u DISPLAY "$wine64" reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /t REG_SZ /d N /f >/dev/null 2>&1
  # The Wine server of those steps has no display, and windows asked of it
  # fail ("no driver could be loaded"): let it end before the tests start
  # theirs on the test display.
  "$(command -v wineserver || echo /usr/lib/wine/wineserver)" -w
  build build-windows-tests -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake -DKORVANE_GUI=ON
  (cd build-windows-tests && "$display" ctest --output-on-failure)
  build build  # the Linux side of the Wine tests
  KORVANE_WINE="$wine64" KORVANE_WINE_EXE="$PWD/build-windows/korvane.exe" KORVANE_WINE_TOOL="$PWD/build-windows/tools/fake-pic32prog.exe" \
    KORVANE_WINE_TESTS="$PWD/build-windows-tests/tests/korvane_tests.exe" \
    "$display" build/tests/korvane_tests --gtest_filter='WineTest.*'
}

for s in "${stages[@]}"; do
  echo "== test stage: $s"
  "stage_$s"
done
