// One exchange with a Micromite's console.
#pragma once
#include <cstdint>
#include <string>

// Writes `text` (nothing when empty), waits `delayMs` (0: LineDelay) and
// returns what has arrived by then, at most 5120 bytes, cut at a NUL, as the
// bytes came; LogReply turns them into text. A stop request ends the wait
// early unless `stoppable` is false (see ProcedureWait).
std::string SendCommand(const std::string& text, int64_t delayMs, bool stoppable = true);

// Appends a reply to the log as one line. The master's bytes are decoded as
// the tool's output is (the log holds valid UTF-8 whatever came over the
// line, noise at a wrong speed included).
void LogReply(const std::string& reply);
