#!/usr/bin/env bash
# Installs what is missing on a Debian 12 machine, builds, and then
#   run          starts Korvane;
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
usage() { echo "usage: $0 run | test [plain|sanitize|fuzz|windows]" >&2; exit 2; }
case "$mode" in
  run) [ $# -le 1 ] || usage ;;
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
