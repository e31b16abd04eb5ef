# Cross-building the Windows program on Linux with MinGW-w64:
#   cmake -S . -B build-win -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
# The compilers of the posix thread model where they are installed (Debian:
# x86_64-w64-mingw32-g++-posix): GoogleTest needs std::mutex, which those of
# the win32 model lack. The program and its tests are built with the same
# compilers. -DKORVANE_MINGW_THREADS=win32 or =posix picks one model.
set(KORVANE_MINGW_THREADS "" CACHE STRING "MinGW-w64 thread model of the compilers: \"\" (posix where installed), win32 or posix")
set(_korvane_mingw_suffix "")
if(KORVANE_MINGW_THREADS)
  set(_korvane_mingw_suffix -${KORVANE_MINGW_THREADS})
else()
  find_program(_korvane_mingw_posix_cxx x86_64-w64-mingw32-g++-posix)
  if(_korvane_mingw_posix_cxx)
    set(_korvane_mingw_suffix -posix)
  endif()
endif()
set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc${_korvane_mingw_suffix})
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++${_korvane_mingw_suffix})
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)
set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)

# Tests of the Windows build run under Wine (ctest uses this for add_test).
if(NOT CMAKE_CROSSCOMPILING_EMULATOR)
  if(EXISTS /usr/lib/wine/wine64)
    set(CMAKE_CROSSCOMPILING_EMULATOR /usr/lib/wine/wine64)
  else()
    find_program(KORVANE_WINE64 wine64)
    if(KORVANE_WINE64)
      set(CMAKE_CROSSCOMPILING_EMULATOR ${KORVANE_WINE64})
    endif()
  endif()
endif()
