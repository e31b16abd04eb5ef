#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <regex>

#include "platform/paths.h"
#include "platform/process.h"
#include "programming/target_run.h"
#include "ui/output_log.h"
#include "settings/settings.h"
#include "test_support.h"

namespace {

// ---- the interpreter of the tool's output --------------------------------

std::vector<std::string> Interpret(const std::vector<std::string>& reads) {
  LogFixture log;
  ToolOutputReader reader;
  AppendLogLine("");
  for (const std::string& r : reads) reader.Take(r.data(), r.size());
  return log.lines();
}

TEST(ToolOutput, CharactersBecomeLogLines) {
  struct Case {
    const char* name;
    std::string bytes;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"CR LF ends a line", "abc\r\ndef\r\n", {"abc", "def", ""}},
      {"a lone LF ends a line too", "x\ny\n", {"x", "y", ""}},
      {"CR rewrites start new lines", "10%\r20%\r", {"10%", "20%", ""}},
      {"LF CR is two line ends", "a\n\rb", {"a", "", "b"}},
      {"backspace erases", "ab\bc", {"ac"}},
      {"backspace on an empty line", "\b\bx", {"x"}},
      {"trailing backspace leaves the log line", "ab\b", {"ab"}},
      {"progress bar", "...\b\b\b###", {"###"}},
      {"partly overwritten bar", "....\b\b\b\b##", {"##"}},
      {"NUL cuts the read", std::string("a\0b", 3), {"a"}},
#ifdef _WIN32
      // The tool's bytes are in the ANSI code page (Windows-1252 here).
      {"ANSI bytes become UTF-8", "caf\xE9 \xFF\n", {"caf\xC3\xA9 \xC3\xBF", ""}},
      {"backspace erases a whole character", "r\xE9\bx", {"rx"}},
#else
      {"backspace erases a whole UTF-8 character", "r\xC3\xA9\bx", {"rx"}},
      // The log holds valid UTF-8: each byte that is no part of a character
      // becomes U+FFFD.
      {"invalid bytes become U+FFFD", "\xFF\xFE\n", {"\xEF\xBF\xBD\xEF\xBF\xBD", ""}},
      {"a lead byte without its continuation", "a\xC3z\n", {"a\xEF\xBF\xBDz", ""}},
      {"an overlong form", "\xC0\xAF!", {"\xEF\xBF\xBD\xEF\xBF\xBD!"}},
      {"a surrogate", "\xED\xA0\x80.", {"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD."}},
      {"four-byte characters pass", "\xF0\x9F\x99\x82", {"\xF0\x9F\x99\x82"}},
#endif
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Interpret({c.bytes}), c.lines);
  }
}

TEST(ToolOutput, SplitReadsGiveTheSameLogAsOneRead) {
  const std::string bytes =
      "Program flash: ....\b\b\b\b###\r\n\r\nVerify: r\xC3\xA9 done\r\nx\ny\r\xE2\x82\xAC \xF0\x9F\x99\x82\xFF.";
  const std::vector<std::string> whole = Interpret({bytes});
  for (size_t cut = 1; cut < bytes.size(); ++cut) {
    SCOPED_TRACE(cut);
    EXPECT_EQ(Interpret({bytes.substr(0, cut), bytes.substr(cut)}), whole);
  }
  std::vector<std::string> bytewise;
  for (char c : bytes) bytewise.emplace_back(1, c);
  EXPECT_EQ(Interpret(bytewise), whole);
}

TEST(ToolOutput, SecondsText) {
  const std::pair<int32_t, const char*> cases[] = {
      {0, "0.000"}, {500, "0.500"}, {1005, "1.005"}, {12345, "12.345"}, {65432, "65.432"}};
  for (const auto& [ms, text] : cases) EXPECT_EQ(SecondsText(ms), text) << ms;
}

// ---- the run, with the fake tool as a real child process ------------------

class TargetRunTest : public ::testing::Test {
 protected:
  FakeToolRun tool;
  LogFixture log;
  std::vector<std::string> Run(const std::string& script, const std::string& hex = "/hex/app.hex") {
    return tool.Run(script, hex);
  }
};

const char* const kNoTargetHint =
    "Hint: Check the PGD/PGC/MCLR wires, the pins in Configure, and the target's power.";

TEST_F(TargetRunTest, OutputAndStatusLines) {
  struct Case {
    const char* name;
    std::string script;
    std::vector<std::string> lines;
    bool failed;
  };
  const Case cases[] = {
      {"success", "out abc\\r\\ndef\\r\\n\nexit 0", {"abc", "def", "", "Success!"}, false},
      {"exit 1", "out x\\n\nexit 1", {"x", "", "Error code: 1"}, true},
#ifdef _WIN32
      // All 32 bits of the exit code count.
      {"exit -1", "err \\nNo target found.\\n\nexit -1", {"", "No target found.", "", "Error code: -1", kNoTargetHint}, true},
#else
      {"exit -1", "err \\nNo target found.\\n\nexit -1", {"", "No target found.", "", "Error code: 255", kNoTargetHint}, true},
#endif
      {"stderr and stdout in the order written",
       "out Adapter: \nerr oops\\n\nout next\\n\nexit 0", {"Adapter: oops", "next", "", "Success!"}, false},
      {"no output", "exit 0", {"", "Success!"}, false},
#ifdef _WIN32
      {"access violation", "out x\ncrash", {"x", "Error code: -1073741819"}, true},
#else
      {"killed by a signal", "out x\ncrash", {"x", "Error code: 139"}, true},
#endif
      {"output after a pause", "sleep 300\nout late\\n", {"late", "", "Success!"}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProcedureFailed = false;
    EXPECT_EQ(Run(c.script), c.lines);
    EXPECT_EQ(ProcedureFailed, c.failed);
  }
}

TEST_F(TargetRunTest, ManyBytesArriveWholeAndInOrder) {
  // 3000 lines of 20 characters: far more than one read takes.
  const std::vector<std::string> lines = Run("repeat 3000 0123456789abcdefghi\\n\nexit 0");
  ASSERT_EQ(lines.size(), 3002u);
  for (size_t i = 0; i < 3000; ++i) ASSERT_EQ(lines[i], "0123456789abcdefghi") << i;
  EXPECT_EQ(lines[3001], "Success!");
}

TEST_F(TargetRunTest, OutputStillInThePipeWhenTheToolEndsIsRead) {
  // The tool writes and ends at once; everything must be read before the status line.
  const std::vector<std::string> lines = Run("repeat 20000 ab\\r\nexit 3");
  ASSERT_EQ(lines.size(), 20002u);
  EXPECT_EQ(lines[19999], "ab");
  EXPECT_EQ(lines[20001], "Error code: 3");
}

TEST_F(TargetRunTest, TheToolGetsItsArgumentsAndOnlyThePipe) {
  Settings.ComPort = "/dev/ttyUSB0";
#ifdef _WIN32
  // Blanks, quotes, and backslashes before a quote and at the end: one
  // argument all the same, by the rules the tool's C runtime reads it with.
  const std::string hex = "/my hex\\\\\"odd\" x\\\\";
#else
  const std::string hex = "/my hex/\"odd\" fil\xC3\xA9.hex";
#endif
  Run("fds\nexit 0", hex);
  const std::string record = tool.Record();
  EXPECT_NE(record.find("arg: -d\narg: ascii:/dev/ttyUSB0\narg: " + hex + "\n"), std::string::npos) << record;
  EXPECT_NE(record.find("cwd: " + CurrentFolder().substr(0, CurrentFolder().size() - 1) + "\n"), std::string::npos)
      << record;
#ifndef _WIN32
  ExpectOnlyThePipe(record);
#endif
}

TEST_F(TargetRunTest, AMissingToolIsReported) {
  TempFolder empty;
  const std::string path = std::getenv("PATH") ? std::getenv("PATH") : "";
  setenv("PATH", empty.path.c_str(), 1);
  ProgramDirectory = empty.path;
  const std::vector<std::string> lines = Run("exit 0");
  setenv("PATH", path.c_str(), 1);
  ASSERT_EQ(lines.size(), 1u);
#ifdef _WIN32
  EXPECT_EQ(lines[0].rfind("Could not start pic32prog.exe: ", 0), 0u) << lines[0];
#else
  EXPECT_EQ(lines[0], "Could not start pic32prog: No such file or directory");
#endif
  EXPECT_TRUE(ProcedureFailed);
}

TEST_F(TargetRunTest, TheToolIsFoundOnThePathWhenNotBesideTheProgram) {
  TempFolder empty;
  const std::string path = std::getenv("PATH") ? std::getenv("PATH") : "";
  setenv("PATH", (empty.path + kPathListSeparator + tool.dir.path).c_str(), 1);
  ProgramDirectory = empty.path;
  const std::vector<std::string> lines = Run("out ok\\n");
  setenv("PATH", path.c_str(), 1);
  EXPECT_EQ(lines, (std::vector<std::string>{"ok", "", "Success!"}));
}

#ifndef _WIN32
// A parent may start the program with SIGCHLD ignored; the tool's status is
// then gone before it can be read. That is never taken for success.
TEST_F(TargetRunTest, AnExitStatusThatCantBeReadIsNoSuccess) {
  struct IgnoredChildSignal {
    struct sigaction old {};
    IgnoredChildSignal() {
      struct sigaction ignore {};
      ignore.sa_handler = SIG_IGN;
      sigaction(SIGCHLD, &ignore, &old);
    }
    ~IgnoredChildSignal() { sigaction(SIGCHLD, &old, nullptr); }
  } ignored;
  for (const char* code : {"0", "3"}) {
    SCOPED_TRACE(code);
    ProcedureFailed = false;
    const std::vector<std::string> lines = Run(std::string("out done\\n\nexit ") + code);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], "done");
    EXPECT_EQ(lines[2], "Error code: -1");
    EXPECT_TRUE(ProcedureFailed);
  }
}

// Bytes of a character the tool never finished still reach the log.
TEST_F(TargetRunTest, ACharacterCutOffByTheToolsEndBecomesUFFFD) {
  EXPECT_EQ(Run("out ok \\xE2\\x82\nexit 0"), (std::vector<std::string>{"ok \xEF\xBF\xBD", "Success!"}));
}
#endif

TEST_F(TargetRunTest, TheLogIsRepaintedWhileTheToolIsSilent) {
  Run("sleep 2300\nexit 0");
  // Two repaints of the run, at least: after the parameter line, and once a
  // second while nothing comes.
  EXPECT_GE(log.view.refreshes, 3);
}

// After a failed run, one "Hint: " line for each known message of the tool,
// in the table's order, each once; none after a success or for messages the
// table does not know. "No target found." is what the tool adds to a port
// that did not open or an adapter that never answered: there it explains
// nothing more.
TEST_F(TargetRunTest, AFailedRunExplainsEachKnownToolMessageOnce) {
  const std::string port = "Hint: The port is busy or needs permission.";
  const std::string adapter =
      "Hint: The master is not running the programmer program (Program Master), or the port is wrong.";
  const std::string wiring = "Hint: Check the PGD/PGC/MCLR wires, the pins in Configure, and the target's power.";
  const std::string chip = "Hint: The chip is not supported.";
  const std::string hex = "Hint: The HEX file is damaged.";
  const std::string verify = "Hint: The written data did not verify; check the wiring and power.";
  struct Case {
    const char* name;
    std::string script;
    std::vector<std::string> hints;
  };
  const Case cases[] = {
      {"a silent adapter",
       "out       Adapter: ....\\b\\b\\b\\b::::\nerr \\nNo response from 'ascii ICSP' adapter\\n\\nNo target found.\\n\n"
       "exit -1",
       {adapter}},
      {"no target on the adapter", "err \\nNo target found.\\n\nexit -1", {wiring}},
      {"an unknown chip", "err Unknown CPUID=12345678.\\n\nexit 1", {chip}},
      {"a bad record", "err /hex/app.hex: bad file format\\n\nexit 1", {hex}},
      {"a bad checksum, and a bad record", "err app.hex: bad HEX checksum\\napp.hex: bad file format\\n\nexit 1", {hex}},
      {"a failed verify", "err \\nchecksum failed at 1d000100: returned 1234, expected 5678\\n\nexit -1", {verify}},
      {"a port that won't open (Windows)",
       "err \\\\\\\\.\\\\COM4: Cannot open\\nUnable to configure serial port COM4\\n\\nNo target found.\\n\nexit -1", {port}},
      {"a port that won't open (Linux)",
       "err /dev/ttyUSB0: Device or resource busy\\n\\nNo target found.\\n\nexit -1", {port}},
      {"a missing HEX file is not the port", "err /hex/app.hex: No such file or directory\\n\nexit 1", {}},
      {"a chip and its verify", "err Unknown CPUID=1.\\nchecksum failed at 0\\n\nexit 1", {chip, verify}},
      {"an unknown message", "err something else\\n\nexit 2", {}},
      {"a success says nothing more", "out No target found.\\n\nexit 0", {}},
  };
  Settings.ComPort = "/dev/ttyUSB0";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<std::string> lines = Run(c.script);
    std::vector<std::string> hints;
    size_t status = lines.size();
    for (size_t i = 0; i < lines.size(); ++i) {
      if (lines[i].rfind("Error code: ", 0) == 0 || lines[i] == "Success!") status = i;
      if (lines[i].rfind("Hint: ", 0) == 0) {
        hints.push_back(lines[i]);
        EXPECT_GT(i, status) << "the hints follow the status line";
      }
    }
    EXPECT_EQ(hints, c.hints);
  }
}

}  // namespace
