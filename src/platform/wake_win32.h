// The Windows side of the wake-up for waits (platform/clock.h), for the
// platform's own waits on handles of their own.
#pragma once

// The event that is set while a wake-up waits (a HANDLE); null when none
// could be made. Waiting on it uses the wake-up up.
void* WakeEventHandle();
