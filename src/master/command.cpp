#include "master/command.h"

#include <cstring>

#include "master/master_link.h"
#include "platform/text.h"
#include "settings/settings.h"
#include "ui/output_log.h"

namespace {
constexpr int32_t kReplyCapacity = 5120;
}

std::string SendCommand(const std::string& text, int64_t delayMs, bool stoppable) {
  if (delayMs == 0) delayMs = Settings.LineDelay;
  // Bytes go out as they are: the program's text is already the 8-bit text
  // the master reads. A text longer than one write can take goes in pieces.
  size_t sent = 0;
  while (sent < text.size()) {
    const size_t piece = text.size() - sent < (1u << 30) ? text.size() - sent : (1u << 30);
    if (WriteMaster(text.data() + sent, static_cast<int32_t>(piece)) <= 0) break;
    sent += piece;
  }
  // The master gets this long to answer; there is no prompt detection.
  ProcedureWait(delayMs, stoppable);
  char reply[kReplyCapacity];
  const int32_t n = ReadMaster(reply, kReplyCapacity);
  if (n <= 0) return "";
  const void* nul = std::memchr(reply, 0, static_cast<size_t>(n));
  const size_t length = nul ? static_cast<size_t>(static_cast<const char*>(nul) - reply) : static_cast<size_t>(n);
  return std::string(reply, length);
}

// The reply is text of the system's 8-bit code page, as the tool's output
// is; noise from a line at the wrong speed must not reach the log as bytes
// that are no UTF-8.
void LogReply(const std::string& reply) { AppendLogLine(AnsiToUtf8(reply)); }
