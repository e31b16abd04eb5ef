#include "programming/target_run.h"

#include <cstdio>
#include <cstring>
#include <string_view>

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

namespace {

// How long a tool asked to stop gets to end by itself before it is killed.
constexpr int64_t kStopGraceMs = 2000;
// While a window is served, the tool's pipe is looked at between turns of
// the window's wait: every kWindowSliceMs while output flows, then, the
// longer the tool stays silent, less and less often, down to the
// once-a-second repaint. What comes meanwhile waits in the pipe, and the
// log shows it at the repaint all the same.
constexpr int kWindowSliceMs = 20;

// The known messages of a failed run, each with its explanation. A hint
// that a message makes pointless (no target found on a port that never
// opened or an adapter that never answered) is left out.
struct ToolHint {
  const char* messages[3];
  const char* hint;
};
const ToolHint kToolHints[] = {
    {{"No response from", nullptr, nullptr},
     "The master is not running the programmer program (Program Master), or the port is wrong."},
    {{"No target found", nullptr, nullptr},
     "Check the PGD/PGC/MCLR wires, the pins in Configure, and the target's power."},
    {{"Unknown CPUID", nullptr, nullptr}, "The chip is not supported."},
    {{"bad file format", "bad HEX checksum", nullptr}, "The HEX file is damaged."},
    {{"checksum failed at", nullptr, nullptr}, "The written data did not verify; check the wiring and power."},
    {{"Cannot open", "Unable to configure serial port", nullptr}, "The port is busy or needs permission."},
};
constexpr size_t kAdapterHint = 0, kNoTargetHint = 1, kPortHint = 5;

bool LineHolds(std::string_view line, const ToolHint& h) {
  for (const char* m : h.messages)
    if (m && line.find(m) != std::string_view::npos) return true;
  return false;
}

// The port the tool was given ("-d ascii:PORT"), as the tool names it when
// it can't open it: "PORT: <why>" (on Linux, the system's message).
bool PortComplaint(std::string_view line) {
  const std::string& port = Settings.ComPort;
  return !port.empty() && line.size() > port.size() + 2 && line.compare(0, port.size(), port) == 0 &&
         line.compare(port.size(), 2, ": ") == 0;
}

// One "Hint: " line for each known message among the log lines from `first` on.
void AppendToolHints(size_t first) {
  constexpr size_t n = sizeof kToolHints / sizeof kToolHints[0];
  bool seen[n] = {};
  const size_t end = OutputLog.lines.size();
  for (size_t i = first; i < end; ++i) {
    const std::string_view line = OutputLog.lines[i];
    for (size_t k = 0; k < n; ++k)
      if (!seen[k] && LineHolds(line, kToolHints[k])) seen[k] = true;
    if (!seen[kPortHint] && PortComplaint(line)) seen[kPortHint] = true;
  }
  if (seen[kPortHint] || seen[kAdapterHint]) seen[kNoTargetHint] = false;
  for (size_t k = 0; k < n; ++k)
    if (seen[k]) AppendLogLine(std::string("Hint: ") + kToolHints[k].hint);
}

// Waits for the tool to end; with `captured`, its output goes to the log as
// it comes, and the end is logged as "Success!" or "Error code: N" (without,
// only a failure is logged). A stop request asks the tool to stop, and kills
// it when it has not ended kStopGraceMs later.
int32_t WaitForTool(ChildProcess* child, bool captured) {
  ToolOutputReader reader;
  ToolProgressParser progress;
  char buffer[kReadSize];
  int64_t tR = MonotonicMs();
  if (captured) AppendLogLine("");
  const size_t firstLine = OutputLog.lines.size() - (captured ? 1 : 0);
  int64_t killAt = -1;  // set once the tool was asked to stop
  int windowSlice = kWindowSliceMs;  // grows while the tool is silent
  bool killed = false;
  int32_t exitCode = 0;
  for (;;) {
    if (killAt < 0 && StopRequested()) {
      InterruptChild(child);
      killAt = MonotonicMs() + kStopGraceMs;
    }
    if (killAt >= 0 && !killed && MonotonicMs() >= killAt) {
      KillChild(child);
      killed = true;
    }
    if (!ChildIsRunning(child)) {
      reader.Finish();
      exitCode = ChildExitCode(child);
      if (exitCode != 0) {
        AppendLogLine("Error code: " + std::to_string(exitCode));
        ProcedureFailed = true;
        if (killAt >= 0)
          ReportStopped();
        else if (captured)
          AppendToolHints(firstLine);
      } else {
        if (captured) AppendLogLine("Success!");
        // Stopped too late to matter: the tool had done its work.
      }
      ChildClose(child);
      break;
    }
    const size_t n = ChildBytesWaiting(child);
    if (n == 0) {
      // Nothing to read: sleep on the pipe until output comes, the tool
      // ends, a stop is requested or the next repaint is due, and not a
      // moment more often. A window being served is served meanwhile.
      int64_t wait = kRepaintMs - (MonotonicMs() - tR);
      if (killAt >= 0 && !killed && killAt - MonotonicMs() < wait) wait = killAt - MonotonicMs();
      const int ms = static_cast<int>(wait > 1 ? wait : 1);
      LogView* view = OutputLog.view;
      if (view && view->ServeWindow(ms < windowSlice ? ms : windowSlice)) {
        if (windowSlice < kRepaintMs) windowSlice *= 2;
      } else {
        ChildAwait(child, ms);
      }
    } else {
      windowSlice = kWindowSliceMs;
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

}  // namespace

int32_t RunToolIntoLog(ChildProcess* child) { return WaitForTool(child, true); }

int32_t RunTool(const std::vector<std::string>& args, const std::string& workDir, bool ownConsole,
                bool quoteLastArgument) {
  ChildOptions options;
  options.file = ToolFileName();
  options.args = args;
  options.workDir = workDir;
  options.preferredFolder = ProgramDirectory;
  options.captureOutput = !ownConsole;
  options.ownConsole = ownConsole;
  options.quoteLastArgument = quoteLastArgument;
  PlatformError error;
  ChildProcess* child = StartChild(options, error);
  if (!child) {
    AppendLogLine(std::string("Could not start ") + ToolFileName() + ": " + error.message);
    ProcedureFailed = true;
    return -1;
  }
  return WaitForTool(child, !ownConsole);
}

void RunTargetProgrammer(const std::string& hexPath) {
  const std::string parameters = TargetParameterString(hexPath);
  if (!ProcedureWait(500)) {
    ReportStopped();
    return;
  }
  const int64_t t0 = MonotonicMs();
  AppendLogLine(parameters);
  RefreshLog();

  // The HEX path is quoted on the tool's command line as the parameter line
  // above shows it.
  RunTool({"-d", "ascii:" + Settings.ComPort, hexPath}, "", false, true);
  const int64_t t1 = MonotonicMs();
  AppendLogLine("Programming completed in " + SecondsText(static_cast<int32_t>(t1 - t0)) + " seconds");
}
