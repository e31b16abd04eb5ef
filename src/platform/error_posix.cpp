/*
 * Maps POSIX errno codes to the shared reasons, keeping strerror's text as the message; any code
 * not listed becomes Failed.
 */
#include "platform/error.h"

#include <cerrno>
#include <cstring>

PlatformError SystemError(long code) {
  using Reason = PlatformError::Reason;
  PlatformError error;
  switch (code) {
    // Missing devices and paths through a non-folder all become NotFound, which
    // MasterNotFoundReason shows as a port not present.
    case ENOENT: case ENODEV: case ENXIO: case ENOTDIR:
      error.reason = Reason::NotFound;
      break;
    case EACCES: case EPERM: case EROFS:
      error.reason = Reason::AccessDenied;
      break;
    case EBUSY: case EWOULDBLOCK: case ETXTBSY:
      error.reason = Reason::Busy;
      break;
    case ENOTTY: case EINVAL: case EISDIR: case ENOTSUP:
      error.reason = Reason::NotSupported;
      break;
    default:
      error.reason = Reason::Failed;
      break;
  }
  error.message = std::strerror(static_cast<int>(code));
  return error;
}

PlatformError LastSystemError() { return SystemError(errno); }
