// Figures of the tool run: the CPU the program uses while the tool is
// silent, and how fast the tool's output is taken into the log.
//
//   target_run_bench FAKE_TOOL
#include <algorithm>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/process.h"
#include "programming/target_run.h"
#include "settings/settings.h"
#include "ui/output_log.h"

namespace {

double CpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

std::string g_dir;

// The fake tool plays `script` from now on.
void UseScript(const std::string& script) {
  const std::string scriptPath = g_dir + "/script";
  std::ofstream(scriptPath, std::ios::binary | std::ios::trunc) << script;
  setenv("FAKE_PIC32PROG_SCRIPT", scriptPath.c_str(), 1);
}

// Runs the fake tool with `script`, its output taken into the log; returns
// the wall time in seconds.
double RunScript(const std::string& fakeTool, const std::string& script) {
  UseScript(script);
  OutputLog.lines.clear();
  ChildOptions options;
  options.file = fakeTool;
  options.captureOutput = true;
  PlatformError error;
  const int64_t t0 = MonotonicMs();
  ChildProcess* child = StartChild(options, error);
  if (!child) {
    std::fprintf(stderr, "can't start %s: %s\n", fakeTool.c_str(), error.message.c_str());
    std::exit(1);
  }
  RunToolIntoLog(child);
  return (MonotonicMs() - t0) / 1000.0;
}

// The same tool and script, its output read from the pipe and thrown away:
// what the pipe alone costs. Reads to the end of the output, after the tool
// has ended too; `bytes` gets the number of bytes read. Returns the wall
// time in seconds.
double ReadRaw(const std::string& fakeTool, const std::string& script, long long& bytes) {
  UseScript(script);
  ChildOptions options;
  options.file = fakeTool;
  options.captureOutput = true;
  PlatformError error;
  bytes = 0;
  const int64_t t0 = MonotonicMs();
  ChildProcess* child = StartChild(options, error);
  if (!child) {
    std::fprintf(stderr, "can't start %s: %s\n", fakeTool.c_str(), error.message.c_str());
    std::exit(1);
  }
  static char buffer[5000];
  for (;;) {
    const size_t n = ChildBytesWaiting(child);
    if (n > 0) {
      bytes += static_cast<long long>(ChildRead(child, buffer, n < sizeof buffer ? n : sizeof buffer));
    } else if (ChildIsRunning(child)) {
      ChildAwait(child, 10);
    } else if (ChildBytesWaiting(child) == 0) {
      break;  // ended, and nothing left in the pipe
    }
  }
  ChildExitCode(child);
  ChildClose(child);
  return (MonotonicMs() - t0) / 1000.0;
}

// Stops the benchmark when a run did not do its whole work: its figure
// would measure something else.
void Require(bool done, const char* what) {
  if (!done) {
    std::fprintf(stderr, "target_run_bench: %s\n", what);
    std::exit(1);
  }
}

// The log after a run of the tool that ended with 0: `expected`, the lines
// the tool's output made (the last one unended), then "Success!".
bool LogHolds(const std::vector<std::string>& expected) {
  const LogLines& log = OutputLog.lines;
  if (log.size() != expected.size() + 1) return false;
  for (size_t i = 0; i < expected.size(); ++i)
    if (log[i] != expected[i]) return false;
  return log[expected.size()] == "Success!";
}

// The same for `count` equal lines, each ended, without a copy of each.
bool LogHoldsRepeated(const std::string& line, size_t count) {
  const LogLines& log = OutputLog.lines;
  if (log.size() != count + 2) return false;
  for (size_t i = 0; i < count; ++i)
    if (log[i] != line) return false;
  return log[count].empty() && log[count + 1] == "Success!";
}

// A tool that is only waited for, its output not taken: the CPU of the
// plainest wait.
double WaitOnly(const std::string& fakeTool, const std::string& script) {
  UseScript(script);
  ChildOptions options;
  options.file = fakeTool;
  PlatformError error;
  const int64_t t0 = MonotonicMs();
  RunChildInOwnConsole(options, error);
  return (MonotonicMs() - t0) / 1000.0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s FAKE_TOOL\n", argv[0]);
    return 2;
  }
  const std::string fake = argv[1];
  char pattern[] = "/tmp/korvane-bench-XXXXXX";
  g_dir = mkdtemp(pattern);
  Settings = SettingsRecord();

  // 1. A tool that says nothing for 5 s, beside the same tool only waited
  //    for. One short run of each kind first, so that neither figure
  //    carries the process's first-time costs (loading, the first spawn);
  //    then three of each, taken in turn, and the least CPU of each kind, so
  //    that a moment's load elsewhere weighs on neither.
  RunScript(fake, "exit 0");
  WaitOnly(fake, "exit 0");
  double silentCpu = 1e9, waitCpu = 1e9;
  for (int round = 0; round < 3; ++round) {
    const double cpu0 = CpuSeconds();
    const double silentWall = RunScript(fake, "sleep 5000\nexit 0");
    silentCpu = std::min(silentCpu, CpuSeconds() - cpu0);
    Require(silentWall >= 5.0 && LogHolds({""}), "the silent tool did not run its 5 s to a success");
    const double cpu1 = CpuSeconds();
    const double waitWall = WaitOnly(fake, "sleep 5000\nexit 0");
    waitCpu = std::min(waitCpu, CpuSeconds() - cpu1);
    Require(waitWall >= 5.0, "the tool only waited for did not run its 5 s");
  }
  std::printf("silent tool, 5 s: %.4f s CPU (least of 3)\n", silentCpu);
  std::printf("silent tool, only waited for: %.4f s CPU (least of 3)\n", waitCpu);

  // 2. 50 MiB of output in 64-byte lines, beside the same bytes read from
  //    the pipe and dropped, and as one line of progress characters with
  //    backspaces. A run with no output is taken off each.
  const long long mib = 50;
  const long long total = mib * 1048576;
  const long long lineCount = total / 64;
  const std::string text(62, 'x');
  const std::string lineScript = "repeat " + std::to_string(lineCount) + " " + text + "\\r\\n\nexit 0";
  const double empty = RunScript(fake, "exit 0");
  Require(LogHolds({""}), "the tool with no output did not end in success");
  const double lines = RunScript(fake, lineScript);
  Require(LogHoldsRepeated(text, static_cast<size_t>(lineCount)), "the log lacks lines of the 50 MiB");
  const long long units = total / 8;
  const double progress = RunScript(fake, "repeat " + std::to_string(units) + " ...\\b\\b\\b##\nexit 0");
  // Each unit leaves "##": three dots, three erased, two marks.
  Require(LogHolds({std::string(static_cast<size_t>(units) * 2, '#')}), "the progress line is not whole");
  OutputLog.lines.clear();
  long long rawBytes = 0;
  const double raw = ReadRaw(fake, lineScript, rawBytes);
  Require(rawBytes == total, "the pipe read did not get every byte");

  const double intake = mib / (lines - empty);
  const double intakeRaw = mib / (raw - empty);
  std::printf("log intake, %lld MiB in lines of 64 bytes: %.0f MiB/s (goal: at least 100 MiB/s)\n", mib, intake);
  std::printf("the same bytes read from the pipe only: %.0f MiB/s; intake / pipe: %.2f\n", intakeRaw,
              intake / intakeRaw);
  std::printf("log intake, %lld MiB of progress characters on one line: %.0f MiB/s\n", mib, mib / (progress - empty));
  std::printf("start and end of a run with no output: %.3f s\n", empty);
  std::printf("figure silent_cpu_s %.4f\n", silentCpu);
  std::printf("figure silent_wait_cpu_s %.4f\n", waitCpu);
  std::printf("figure intake_mib_s %.1f\n", intake);
  std::printf("figure intake_raw_mib_s %.1f\n", intakeRaw);
  std::printf("figure intake_ratio %.3f\n", intake / intakeRaw);
  const std::string rm = "rm -rf " + g_dir;
  return std::system(rm.c_str()) == 0 ? 0 : 1;
}
