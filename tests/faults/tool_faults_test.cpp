// The tool misbehaving: killed by a signal, silent for long, printing tens of
// megabytes, NUL and invalid bytes, or only on standard error. Each case
// names the outcome it expects.
//
// Elsewhere: target_run_test.cpp covers a tool killed right after a partial
// line, a missing tool and the arguments and descriptors of a plain run;
// args_faults_test.cpp covers odd paths and descriptors under harder terms.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "platform/paths.h"
#include "programming/target_run.h"
#include "settings/settings.h"
#include "test_support.h"
#include "ui/output_log.h"

#if defined(__SANITIZE_ADDRESS__)
#define KORVANE_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KORVANE_ASAN 1
#endif
#endif

namespace {

// A view that keeps no text: it counts lines and notes when each refresh
// came, so that a huge log costs the test nothing of its own.
class TimedLogView : public LogView {
 public:
  std::vector<std::chrono::steady_clock::time_point> refreshes;
  size_t lines = 0;
  void Clear() override { lines = 0; }
  void DropLinesFrom(size_t index) override {
    if (index < lines) lines = index;
  }
  void AddLine(const std::string&) override { ++lines; }
  size_t LineCount() override { return lines; }
  void ShowEnd() override { refreshes.push_back(std::chrono::steady_clock::now()); }
  void Focus() override {}
  void WorkOffEvents() override {}
};

// Resident and peak resident memory of this process, in bytes.
long long StatusBytes(const char* key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(key, 0) == 0) return std::atoll(line.c_str() + std::string(key).size()) * 1024;
  return -1;
}

class ToolFaultTest : public ::testing::Test {
 protected:
  FakeToolRun tool;
  TimedLogView view;
  void SetUp() override {
    Settings = SettingsRecord();
    OutputLog.lines.clear();
    AttachLogView(&view);
  }
  void TearDown() override {
    AttachLogView(nullptr);
    OutputLog.lines.clear();
  }
  // Runs the target run with a tool script; afterwards the log holds the
  // parameter line, the tool's lines, the status and the completion line.
  void Run(const std::string& script) { tool.Play(script); }
  // The lines between the parameter line and the completion line.
  std::vector<std::string> ToolLines() const { return tool.Lines(); }
};

const std::string kBad = "\xEF\xBF\xBD";  // U+FFFD, in place of a byte that is no UTF-8

// Expected outcome of each: the lines shown (all bytes before a NUL of a
// read, each invalid byte as U+FFFD), the status line, and whether
// the run counts as failed.
TEST_F(ToolFaultTest, BadBytesCrashesAndStandardErrorGiveTheirLines) {
  struct Case {
    const char* name;
    std::string script;
    std::vector<std::string> lines;
    bool failed;
  };
  const Case cases[] = {
      // The rest of a read after a NUL is dropped; the line goes on with the
      // next read. The tool writes the second part once the program has read
      // the first, so the two are two reads whatever the scheduling.
      {"NUL inside a read", "out a\\0b\ndrained\nout c\\r\\n", {"ac", "", "Success!"}, false},
      {"NUL first in a read", "out \\0lost\ndrained\nout kept\\r\\n", {"kept", "", "Success!"}, false},
      {"NUL alone", "out \\0\nexit 0", {"", "Success!"}, false},
      // Bytes that are no UTF-8 reach the log as U+FFFD, one each.
      {"invalid bytes", "out \\xff\\xfe\\x80ok\\xc3\\r\\n", {kBad + kBad + kBad + "ok" + kBad, "", "Success!"}, false},
      // A backspace takes a whole UTF-8 character, and the U+FFFD of a broken byte.
      {"backspace over UTF-8 and broken bytes", "out ab\\xc3\\xa9\\b\\xff\\x80\\bc\\r\\n", {"ab" + kBad + "c", "", "Success!"}, false},
      {"only standard error, then failure", "err first\\r\\nsecond\\r\\n\nexit 1",
       {"first", "second", "", "Error code: 1"}, true},
      {"standard error without any line end", "err No target found.\nexit -1",
       {"No target found.", "Error code: 255",
        "Hint: Check the PGD/PGC/MCLR wires, the pins in Configure, and the target's power."},
       true},
      // Killed with much output still in the pipe: every line before the status.
      {"killed with output waiting", "repeat 5000 ab\\r\\n\ncrash",
       [] {
         std::vector<std::string> v(5000, "ab");
         v.push_back("");
         v.push_back("Error code: 139");
         return v;
       }(),
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProcedureFailed = false;
    Run(c.script);
    const std::vector<std::string> lines = ToolLines();
    EXPECT_EQ(lines.size(), c.lines.size());
    if (lines.size() == c.lines.size()) {
      for (size_t i = 0; i < lines.size(); ++i) ASSERT_EQ(Visible(lines[i]), Visible(c.lines[i])) << "line " << i;
    }
    EXPECT_EQ(ProcedureFailed, c.failed);
  }
}

// Expected: a tool silent for 3 s still gets the log repainted about once a
// second (the window stays served), and its lines before and after arrive.
TEST_F(ToolFaultTest, ASilentToolStillGetsTheLogRepaintedEverySecond) {
  const auto t0 = std::chrono::steady_clock::now();
  Run("out before\\r\\n\nsleep 3000\nout after\\r\\n\nexit 0");
  const auto t1 = std::chrono::steady_clock::now();
  EXPECT_EQ(ToolLines(), (std::vector<std::string>{"before", "after", "", "Success!"}));
  ASSERT_GE(view.refreshes.size(), 2u);
  // The longest stretch without a repaint, from the run's start to its end.
  auto last = t0;
  double longest = 0;
  for (const auto& t : view.refreshes) {
    longest = std::max(longest, std::chrono::duration<double, std::milli>(t - last).count());
    last = t;
  }
  longest = std::max(longest, std::chrono::duration<double, std::milli>(t1 - last).count());
  // Once a second by design; two and a half allow for a loaded machine
  // with sanitizers and still catch a missed repaint (the whole 3 s).
  EXPECT_LT(longest, 2500) << view.refreshes.size() << " repaints";
}

// Expected: 50 MiB of output reach the log whole and in order, and the
// memory that takes stays near the size of the text itself.
TEST_F(ToolFaultTest, FiftyMebibytesOfOutputArriveInOrderInBoundedMemory) {
  // Line i: nine digits, a blank, 52 letters, CR LF: 64 bytes.
  const long long count = 50LL * 1048576 / 64;
  const std::string letters(52, 'x');
  OutputLog.lines.clear();
  const long long before = StatusBytes("VmRSS:");
  // Resets the peak resident size to the current one.
  { std::ofstream("/proc/self/clear_refs") << "5"; }
  Run("numbered " + std::to_string(count) + " " + letters + "\\r\\n\nexit 0");
  const long long peak = StatusBytes("VmHWM:");

  const LogLines& log = OutputLog.lines;
  ASSERT_EQ(log.size(), static_cast<size_t>(count) + 4);  // parameter line, "", "Success!", completion
  char expected[80];
  for (long long i = 0; i < count; ++i) {
    std::snprintf(expected, sizeof expected, "%09lld %s", i, letters.c_str());
    ASSERT_EQ(log[static_cast<size_t>(i) + 1], expected) << "line " << i;
  }
  EXPECT_EQ(log[static_cast<size_t>(count) + 1], "");
  EXPECT_EQ(log[static_cast<size_t>(count) + 2], "Success!");
#ifndef KORVANE_ASAN
  // 50 MiB of text and a small record per line; nothing near a second copy
  // of the output.
  const double grewMiB = static_cast<double>(peak - before) / 1048576;
  EXPECT_LT(grewMiB, 80) << "peak " << peak << " before " << before;
  std::printf("[ info ] 50 MiB of output: peak resident memory grew by %.1f MiB\n", grewMiB);
#else
  (void)peak;
  (void)before;
#endif
  OutputLog.lines.clear();
}

// Expected: a tool that closes its output and goes on is waited for without
// spinning, the log still repainted; a tool that leaves a process behind
// holding its output ends the run when it ends itself, not when that
// process lets go of the pipe.
TEST_F(ToolFaultTest, TheRunFollowsTheToolsProcessNotItsPipe) {
  Run("out bye\\r\\n\ncloseout\nsleep 2500\nexit 3");
  EXPECT_EQ(ToolLines(), (std::vector<std::string>{"bye", "", "Error code: 3"}));
  EXPECT_GE(view.refreshes.size(), 3u) << "repainted while the tool ran on without output";

  const auto t0 = std::chrono::steady_clock::now();
  Run("linger 8000\nout done\\r\\n\nexit 0");
  const double took = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
  EXPECT_EQ(ToolLines(), (std::vector<std::string>{"done", "", "Success!"}));
  EXPECT_LT(took, 4000) << "the run waited for the process the tool left behind";
}

}  // namespace
