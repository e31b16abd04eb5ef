/*
 * Turns a Windows error code into a PlatformError. A switch sorts the known codes into a few
 * reasons, and the system's own text for the code becomes the message after it is trimmed and
 * converted to UTF-8. LastSystemError applies this to the calling thread's last error.
 */
#include "platform/error.h"

#include <windows.h>

#include "platform/text.h"

namespace {
std::string SystemMessage(DWORD code) {
  wchar_t* text = nullptr;
  const DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                     FORMAT_MESSAGE_IGNORE_INSERTS,
                                 nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  // When the system has no text for the code (n is 0), the message falls back to "error " plus the
  // number, so code 9999 gives "error 9999".
  std::wstring message = n && text ? std::wstring(text, n) : L"error " + std::to_wstring(code);
  if (text) LocalFree(text);
  // Trailing line breaks, spaces and periods are dropped, so a text ending in ".\r\n" loses all
  // three and can sit inside a longer sentence.
  while (!message.empty() && (message.back() == L'\r' || message.back() == L'\n' || message.back() == L' ' ||
                              message.back() == L'.'))
    message.pop_back();
  return WideToUtf8(message);
}
}  // namespace

PlatformError SystemError(long code) {
  using Reason = PlatformError::Reason;
  PlatformError error;
  switch (static_cast<DWORD>(code)) {
    case ERROR_FILE_NOT_FOUND: case ERROR_PATH_NOT_FOUND: case ERROR_INVALID_NAME: case ERROR_BAD_NETPATH:
    case ERROR_INVALID_DRIVE:
      error.reason = Reason::NotFound;
      break;
    case ERROR_ACCESS_DENIED: case ERROR_WRITE_PROTECT:
      error.reason = Reason::AccessDenied;
      break;
    case ERROR_SHARING_VIOLATION: case ERROR_LOCK_VIOLATION: case ERROR_BUSY:
      error.reason = Reason::Busy;
      break;
    case ERROR_NOT_SUPPORTED: case ERROR_INVALID_FUNCTION: case ERROR_INVALID_PARAMETER:
    case ERROR_DIRECTORY:
      error.reason = Reason::NotSupported;
      break;
    // Any code not listed above, 0 included, maps to Failed.
    default:
      error.reason = Reason::Failed;
      break;
  }
  error.message = SystemMessage(static_cast<DWORD>(code));
  return error;
}

PlatformError LastSystemError() { return SystemError(static_cast<long>(GetLastError())); }
