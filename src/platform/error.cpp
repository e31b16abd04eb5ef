/*
 * Turns a PlatformError into text: the reason's fixed phrase, then the OS message in parentheses
 * when there is one, so NoError without a message gives "".
 */
#include "platform/error.h"

const char* ReasonText(PlatformError::Reason reason) {
  switch (reason) {
    case PlatformError::Reason::NoError: return "";
    case PlatformError::Reason::NotFound: return "not found";
    case PlatformError::Reason::AccessDenied: return "access denied";
    case PlatformError::Reason::Busy: return "in use";
    case PlatformError::Reason::NotSupported: return "not supported";
    case PlatformError::Reason::Failed: break;
  }
  return "failed";
}

std::string Describe(const PlatformError& error) {
  std::string text = ReasonText(error.reason);
  if (!error.message.empty()) text += " (" + error.message + ")";
  return text;
}
