// Monotonic clock and plain blocking sleeps with millisecond resolution.
#pragma once
#include <cstdint>

// Milliseconds of a monotonic clock with an arbitrary origin.
int64_t MonotonicMs();
// The wall clock: milliseconds since 1970-01-01 UTC. It can jump when the
// system's time is set; use it only to compare with file times.
int64_t WallClockMs();

// Blocks the calling thread for at least `ms` milliseconds (nothing for
// ms <= 0). Serves no window events. The first call raises the system timer
// resolution to 1 ms where the OS needs that.
void SleepMs(int64_t ms);

// A wake-up for the program's waits, so that a stop request ends them at
// once: WakeWaits() ends the SleepUnlessWoken or ChildAwait in progress, or
// the next one when none is. Safe to call from a signal handler, a console
// control handler or another thread.
void WakeWaits();
// Sleeps `ms` milliseconds, or less once WakeWaits() was called (the call is
// then used up). True when woken.
bool SleepUnlessWoken(int64_t ms);
// Drops a wake-up no wait has used yet.
void ClearWake();
