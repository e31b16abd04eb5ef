#include "programming/target_run.h"

#include <cstdio>
#include <cstring>

#include "platform/clock.h"
#include "platform/process.h"
#include "platform/text.h"
#include "programming/progress.h"
#include "settings/settings.h"
#include "ui/output_log.h"

#ifdef _WIN32
const char* ToolFileName() { return "pic32prog.exe"; }
bool ToolHasOwnConsole() { return true; }
#else
const char* ToolFileName() { return "pic32prog"; }
bool ToolHasOwnConsole() { return false; }
#endif

namespace {

constexpr size_t kReadSize = 5000;
constexpr int64_t kRepaintMs = 1000;

// Length of the last character of `s` in bytes: a whole UTF-8 sequence when
// the tail holds one, otherwise a single byte.
size_t LastCharLength(const std::string& s) {
  const size_t n = s.size();
  size_t k = 1;
  while (k < 4 && k < n && (static_cast<unsigned char>(s[n - k]) & 0xC0) == 0x80) ++k;
  const unsigned char lead = static_cast<unsigned char>(s[n - k]);
  const size_t expected = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
  return (k > 1 && expected == k) ? k : 1;
}

}  // namespace

void ToolOutputReader::Take(const char* bytes, size_t k) {
  const void* nul = std::memchr(bytes, 0, k);
  if (nul) k = static_cast<size_t>(static_cast<const char*>(nul) - bytes);
  std::string piece = carry;
  piece.append(bytes, k);
  const size_t unfinished = UnfinishedCharacterLength(piece);
  carry.assign(piece, piece.size() - unfinished, unfinished);
  piece.resize(piece.size() - unfinished);
  decoded = AnsiToUtf8(piece);
  Interpret();
}

void ToolOutputReader::Finish() {
  if (carry.empty()) return;
  decoded = AnsiToUtf8(carry);
  carry.clear();
  Interpret();
}

void ToolOutputReader::Interpret() {
  auto flush = [this] {
    if (dirty) {
      ReplaceLastLogLineTail(shown, pending.data() + shown, pending.size() - shown);
      shown = pending.size();
      dirty = false;
    }
  };
  const char* p = decoded.data();
  const char* end = p + decoded.size();
  while (p < end) {
    const char c = *p;
    if (c == '\r' || c == '\n') {
      const bool secondOfPair = c == '\n' && afterCr;
      afterCr = c == '\r';
      if (secondOfPair) {
        ++p;
        continue;
      }
      flush();
      pending.clear();
      shown = 0;
      AppendLogLine("");
      ++p;
    } else if (c == '\b') {
      afterCr = false;
      flush();
      if (!pending.empty()) {
        pending.resize(pending.size() - LastCharLength(pending));
        if (shown > pending.size()) shown = pending.size();
      }
      ++p;
    } else {
      afterCr = false;
      // A run of ordinary characters goes in at once.
      const char* q = p;
      while (q < end && *q != '\r' && *q != '\n' && *q != '\b') ++q;
      pending.append(p, static_cast<size_t>(q - p));
      dirty = true;
      p = q;
    }
  }
  flush();
}

std::string TargetParameterString(const std::string& hexPath) {
  return "-d ascii:" + Settings.ComPort + " \"" + hexPath + "\"";
}

std::string SecondsText(int32_t elapsedMs) {
  const float seconds = static_cast<float>(elapsedMs) / 1000.0f;
  char text[64];
  std::snprintf(text, sizeof text, "%.3f", static_cast<double>(seconds));
  return text;
}

int32_t RunToolIntoLog(ChildProcess* child) {
  ToolOutputReader reader;
  ToolProgressParser progress;
  char buffer[kReadSize];
  int64_t tR = MonotonicMs();
  AppendLogLine("");
  int32_t exitCode = 0;
  for (;;) {
    if (!ChildIsRunning(child)) {
      reader.Finish();
      exitCode = ChildExitCode(child);
      if (exitCode != 0) {
        AppendLogLine("Error code: " + std::to_string(exitCode));
        ProcedureFailed = true;
      } else {
        AppendLogLine("Success!");
      }
      ChildClose(child);
      break;
    }
    const size_t n = ChildBytesWaiting(child);
    if (n == 0) {
      // Nothing to read: sleep on the pipe until output comes, the tool
      // ends, or the next repaint is due, and not a moment more often.
      const int64_t untilRepaint = kRepaintMs - (MonotonicMs() - tR);
      ChildAwait(child, static_cast<int>(untilRepaint > 1 ? untilRepaint : 1));
    } else {
      const size_t k = ChildRead(child, buffer, n < kReadSize ? n : kReadSize);
      reader.Take(buffer, k);
      progress.Take(buffer, k);
    }
    // Repaint at most once a second while output flows, and at least once a
    // second while the tool is silent, so the window never freezes.
    if (MonotonicMs() - tR > kRepaintMs) {
      tR = MonotonicMs();
      RefreshLog();
    }
  }
  return exitCode;
}

int32_t RunTool(const std::vector<std::string>& args, const std::string& workDir, bool ownConsole,
                bool quoteLastArgument) {
  ChildOptions options;
  options.file = ToolFileName();
  options.args = args;
  options.workDir = workDir;
  options.preferredFolder = ProgramDirectory;
  options.captureOutput = !ownConsole;
  options.quoteLastArgument = quoteLastArgument;
  PlatformError error;
  int32_t exitCode = -1;
  if (ownConsole) {
    exitCode = RunChildInOwnConsole(options, error);
    if (!error.Failed() && exitCode != 0) {
      AppendLogLine("Error code: " + std::to_string(exitCode));
      ProcedureFailed = true;
    }
  } else if (ChildProcess* child = StartChild(options, error)) {
    exitCode = RunToolIntoLog(child);
  }
  if (error.Failed()) {
    AppendLogLine(std::string("Could not start ") + ToolFileName() + ": " + error.message);
    ProcedureFailed = true;
    return -1;
  }
  return exitCode;
}

void RunTargetProgrammer(const std::string& hexPath) {
  const std::string parameters = TargetParameterString(hexPath);
  SleepMs(500);
  const int64_t t0 = MonotonicMs();
  AppendLogLine(parameters);
  RefreshLog();

  // The HEX path is quoted on the tool's command line as the parameter line
  // above shows it.
  RunTool({"-d", "ascii:" + Settings.ComPort, hexPath}, "", false, true);
  const int64_t t1 = MonotonicMs();
  AppendLogLine("Programming completed in " + SecondsText(static_cast<int32_t>(t1 - t0)) + " seconds");
}
