#include "platform/clock.h"

#include <atomic>
#include <cerrno>
#include <ctime>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <unistd.h>

#include "platform/wake_posix.h"

int64_t MonotonicMs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

int64_t WallClockMs() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

void SleepMs(int64_t ms) {
  if (ms <= 0) return;
  // An absolute deadline, so signals that interrupt the sleep never shorten
  // or stretch the wait.
  timespec deadline{};
  clock_gettime(CLOCK_MONOTONIC, &deadline);
  deadline.tv_sec += static_cast<time_t>(ms / 1000);
  deadline.tv_nsec += static_cast<long>((ms % 1000) * 1000000);
  if (deadline.tv_nsec >= 1000000000L) {
    deadline.tv_sec += 1;
    deadline.tv_nsec -= 1000000000L;
  }
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr) == EINTR) {
  }
}

namespace {
// The self-pipe: a byte in it is a wake-up no wait has used yet. Made before
// any wait or wake-up needs it; the signal handler only writes to it.
std::atomic<int> wakeRead{-1}, wakeWrite{-1};
std::once_flag wakeMade;

void MakeWakePipe() {
  std::call_once(wakeMade, [] {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return;
    wakeRead.store(fds[0]);
    wakeWrite.store(fds[1]);
  });
}
}  // namespace

int WakeDescriptor() {
  MakeWakePipe();
  return wakeRead.load();
}

void TakeWake() {
  const int fd = wakeRead.load();
  if (fd < 0) return;
  char sink[64];
  while (read(fd, sink, sizeof sink) > 0) {
  }
}

void WakeWaits() {
  const int fd = wakeWrite.load();
  if (fd < 0) return;  // no wait has ever begun: none to end
  const int saved = errno;
  const char one = 1;
  // A full pipe already holds a wake-up.
  [[maybe_unused]] const ssize_t n = write(fd, &one, 1);
  errno = saved;
}

void ClearWake() { TakeWake(); }

bool SleepUnlessWoken(int64_t ms) {
  const int fd = WakeDescriptor();
  if (fd < 0) {
    SleepMs(ms);
    return false;
  }
  // An absolute deadline to the nanosecond, as SleepMs keeps: a wait that
  // signals interrupt, or that begins late in a millisecond, is not stretched.
  timespec deadline{};
  clock_gettime(CLOCK_MONOTONIC, &deadline);
  if (ms > 0) {
    deadline.tv_sec += static_cast<time_t>(ms / 1000);
    deadline.tv_nsec += static_cast<long>((ms % 1000) * 1000000);
    if (deadline.tv_nsec >= 1000000000L) {
      deadline.tv_sec += 1;
      deadline.tv_nsec -= 1000000000L;
    }
  }
  for (;;) {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    timespec left{deadline.tv_sec - now.tv_sec, deadline.tv_nsec - now.tv_nsec};
    if (left.tv_nsec < 0) {
      left.tv_sec -= 1;
      left.tv_nsec += 1000000000L;
    }
    if (left.tv_sec < 0) left = timespec{0, 0};
    pollfd p{fd, POLLIN, 0};
    const int r = ppoll(&p, 1, &left, nullptr);
    if (r > 0) {
      TakeWake();
      return true;
    }
    if (r == 0) return false;
    if (errno != EINTR) {  // the poll itself failed: sleep plainly
      while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr) == EINTR) {
      }
      return false;
    }
    // Interrupted by a signal: its handler may have woken us; poll again.
  }
}
