// Why a call to the OS failed, told the same way by every service: a small
// closed reason the program can act on, and the OS's own message for people.
#pragma once
#include <string>

struct PlatformError {
  enum class Reason {
    NoError,       // no failure
    NotFound,      // no such file, folder, port or program
    AccessDenied,  // not permitted
    Busy,          // held by another program (or another open of this one)
    NotSupported,  // the object can't do this: no terminal, not a plain file, a setting refused
    Failed,        // any other failure
  };
  Reason reason = Reason::NoError;
  std::string message;  // the OS's text ("No such file or directory"); may be ""

  bool Failed() const { return reason != Reason::NoError; }
};

// "not found", "access denied", "in use", "not supported", "failed" ("" for NoError).
const char* ReasonText(PlatformError::Reason reason);

// The reason and, when there is one, the OS's message: "not found (No such
// file or directory)".
std::string Describe(const PlatformError& error);

// The calling thread's last OS failure (errno, or GetLastError on Windows).
PlatformError LastSystemError();

// A failure for an OS error code (an errno value, or a Windows error code).
PlatformError SystemError(long code);
