// The POSIX side of the wake-up for waits (platform/clock.h), for the
// platform's own waits that poll descriptors of their own.
#pragma once

// The descriptor that is readable while a wake-up waits; -1 when none could
// be made.
int WakeDescriptor();
// Uses up the wake-up that waits.
void TakeWake();
