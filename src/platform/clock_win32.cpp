/*
 * The clock on Windows: the performance counter gives monotonic milliseconds, Sleep gives plain
 * waits, and an auto-reset event is the wake-up that WakeWaits sets and SleepUnlessWoken waits on.
 * Either sleep raises the timer resolution to 1 ms on first use and never lowers it.
 */
#include "platform/clock.h"

#include <windows.h>
#include <mmsystem.h>

#include "platform/wake_win32.h"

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
  // Whole seconds and the remainder are scaled apart so counter times 1000 can't overflow:
  // frequency 10,000,000 and counter 25,000,000 give 2000 + 500 = 2500 ms.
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

namespace {
// An auto-reset event: set, it is a wake-up that the next wait uses up.
HANDLE WakeEvent() {
  static HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  return event;
}
}  // namespace

void* WakeEventHandle() { return WakeEvent(); }

void WakeWaits() {
  if (HANDLE e = WakeEvent()) SetEvent(e);
}

void ClearWake() {
  if (HANDLE e = WakeEvent()) ResetEvent(e);
}

bool SleepUnlessWoken(int64_t ms) {
  HANDLE e = WakeEvent();
  if (!e) {
    SleepMs(ms);
    return false;
  }
  if (!g_periodRaised) {
    timeBeginPeriod(1);
    g_periodRaised = true;
  }
  const int64_t until = MonotonicMs() + (ms > 0 ? ms : 0);
  for (;;) {
    const int64_t left = until - MonotonicMs();
    // Each wait is the time left clamped to 0..0x7FFFFFFF; a set event returns true, and any other
    // return loops until MonotonicMs reaches the deadline.
    const DWORD wait = left <= 0 ? 0 : left > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<DWORD>(left);
    if (WaitForSingleObject(e, wait) == WAIT_OBJECT_0) return true;
    if (MonotonicMs() >= until) return false;
  }
}
