#include "platform/clock.h"

#include <windows.h>
#include <mmsystem.h>

namespace {
bool g_periodRaised = false;
}

int64_t WallClockMs() {
  FILETIME ft;
  GetSystemTimeAsFileTime(&ft);
  const uint64_t ticks = (static_cast<uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
  // 100 ns ticks since 1601; 1970 is 11644473600 s later.
  return static_cast<int64_t>(ticks / 10000) - 11644473600000LL;
}

int64_t MonotonicMs() {
  static LARGE_INTEGER frequency = [] {
    LARGE_INTEGER f;
    QueryPerformanceFrequency(&f);
    return f;
  }();
  LARGE_INTEGER now;
  QueryPerformanceCounter(&now);
  return static_cast<int64_t>(now.QuadPart / frequency.QuadPart * 1000 +
                              now.QuadPart % frequency.QuadPart * 1000 / frequency.QuadPart);
}

void SleepMs(int64_t ms) {
  if (!g_periodRaised) {
    timeBeginPeriod(1);
    g_periodRaised = true;
  }
  // Sleep takes a 32-bit count; split absurdly long waits.
  while (ms > 0) {
    const DWORD chunk = ms > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<DWORD>(ms);
    Sleep(chunk);
    ms -= chunk;
  }
}
