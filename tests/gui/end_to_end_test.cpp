// The real program under the X server, driven with xdotool.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <unistd.h>
#include <vector>

#include "platform/clock.h"
#include "platform/paths.h"
#include "test_support.h"

namespace {

std::string Trim(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ')) s.pop_back();
  return s;
}

// The id of the first window with exactly this title, waiting up to 10 s.
std::string WaitForWindow(const std::string& title) {
  for (int i = 0; i < 100; ++i) {
    const CommandResult r = RunCommand("xdotool search --name " + ShellQuote("^" + title + "$") + " 2>/dev/null");
    const std::string id = Trim(r.out.substr(0, r.out.find('\n')));
    if (!id.empty()) return id;
    SleepMs(100);
  }
  return "";
}

struct Geometry {
  int x = -1, y = -1, w = -1, h = -1;
};
Geometry WindowGeometry(const std::string& id) {
  const CommandResult r = RunCommand("xdotool getwindowgeometry --shell " + id);
  Geometry g;
  std::sscanf(r.out.c_str(), "WINDOW=%*d\nX=%d\nY=%d\nWIDTH=%d\nHEIGHT=%d", &g.x, &g.y, &g.w, &g.h);
  return g;
}

TEST(EndToEnd, StartsConfirmsDeclinesAndSavesOnClose) {
  TempFolder dir;
  const std::string settings = dir.File("Korvane.inf");
  const std::string out = dir.File("out.txt");
  // A HEX argument with blanks reaches the confirmation whole; a second one is ignored.
  // An empty device tree: a USB serial port of the machine would become the
  // port of a first start.
  const std::string command = "KORVANE_DEVICE_ROOT=" + ShellQuote(dir.File("no-devices")) + " " +
                              ShellQuote(KORVANE_BINARY) + " --settings " + ShellQuote(settings) + " " +
                              ShellQuote(dir.path + "my chips/a.hex") + " second.hex >" + out + " 2>&1 & echo $!";
  const std::string pid = Trim(RunCommand(command).out);
  ASSERT_FALSE(pid.empty());

  const std::string main = WaitForWindow("Korvane!");
  ASSERT_FALSE(main.empty()) << ReadFile(out);
  const std::string confirm = WaitForWindow("Confirm, do you want to flash: ");
  ASSERT_FALSE(confirm.empty());
  const Geometry m = WindowGeometry(main);
  EXPECT_EQ(m.x, 200);
  EXPECT_EQ(m.y, 200);
  EXPECT_EQ(m.w, 700);
  EXPECT_EQ(m.h, 287);

  // "No": the box's second button, at its bottom right.
  const Geometry b = WindowGeometry(confirm);
  RunCommand("xdotool mousemove " + std::to_string(b.x + b.w - 56) + " " + std::to_string(b.y + b.h - 28) +
             " click 1");
  for (int i = 0; i < 50 && !Trim(RunCommand("xdotool search --name '^Confirm' 2>/dev/null").out).empty(); ++i)
    SleepMs(100);
  EXPECT_TRUE(Trim(RunCommand("xdotool search --name '^Confirm' 2>/dev/null").out).empty());

  // The close box's request ends the program through its exit sequence.
  ASSERT_EQ(RunCommand(ShellQuote(KORVANE_X_CLOSE) + " " + main).status, 0);
  int status = -1;
  for (int i = 0; i < 100; ++i) {
    const CommandResult r = RunCommand("kill -0 " + pid + " 2>/dev/null");
    if (r.status != 0) break;
    SleepMs(100);
  }
  const CommandResult gone = RunCommand("kill -0 " + pid + " 2>/dev/null");
  EXPECT_NE(gone.status, 0) << "still running";
  (void)status;
  EXPECT_EQ(ReadFile(settings), ReadFile(KORVANE_TEST_DATA "/default-Korvane.inf")) << ReadFile(out);
}

TEST(EndToEnd, WithoutADisplayItSaysSoAndFails) {
  TempFolder dir;
  const CommandResult r = RunCommand("env -u DISPLAY " + ShellQuote(KORVANE_BINARY) + " --settings " +
                                     ShellQuote(dir.File("Korvane.inf")));
  EXPECT_NE(r.status, 0);
  EXPECT_NE(r.err.find("display"), std::string::npos) << r.err;
  EXPECT_EQ(r.status, 1) << "a crash is not a clean failure";
}

// The window tests themselves, started where there is no display: they fail
// and say what they need, instead of crashing.
TEST(EndToEnd, WindowTestsWithoutADisplaySaySoAndFail) {
  const CommandResult r = RunCommand("env -u DISPLAY /proc/" + std::to_string(getpid()) +
                                     "/exe --gtest_filter=MainWindowTest.ResizeMovesOnlyTheLogViewAndTheRowsBelowIt 2>&1");
  EXPECT_EQ(r.status, 1) << "a crash is not a clean failure\n" << r.out;
  EXPECT_NE(r.out.find("The window tests need a display"), std::string::npos) << r.out;
}

}  // namespace

namespace {

// With a window manager the frame lies around the client area: the stored
// position is the frame's, and a window opened with it has its frame there.
TEST(EndToEnd, StoredPositionIsTheFramesUnderAWindowManager) {
  if (RunCommand("command -v openbox").status != 0) GTEST_SKIP() << "no window manager (openbox) installed";
  TempFolder dir;
  WriteFile(dir.File("Korvane.inf"), ReadFile(KORVANE_TEST_DATA "/default-Korvane.inf"));
  const CommandResult r = RunCommand(ShellQuote(KORVANE_TEST_SOURCE "/../../scripts/with-display.sh") + " sh " +
                                     ShellQuote(KORVANE_TEST_SOURCE "/frame_round_trip.sh") +
                                     " " + ShellQuote(KORVANE_BINARY) + " " + ShellQuote(KORVANE_X_CLOSE) + " " +
                                     ShellQuote(dir.path));
  std::vector<std::string> frames;
  size_t at = 0;
  while ((at = r.out.find("frame ", at)) != std::string::npos) {
    frames.push_back(r.out.substr(at, r.out.find('\n', at) - at));
    at += 6;
  }
  ASSERT_EQ(frames.size(), 3u) << r.out << r.err;
  EXPECT_EQ(frames[0], "frame 200 200") << "opened with the default position";
  EXPECT_EQ(frames[2], frames[1]) << "reopened where it was closed";
  const std::string x = frames[1].substr(6, frames[1].find(' ', 6) - 6);
  const std::string y = frames[1].substr(frames[1].find(' ', 6) + 1);
  EXPECT_NE(r.out.find("MainX = " + x + "\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("MainY = " + y + "\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("client 760x300"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("MainW = 760\nMainH = 300"), std::string::npos) << r.out;
}

}  // namespace

namespace {

// Files dragged from a file manager: the real program gets them by X's drag
// and drop, asks the usual question, and programs the first one.
TEST(EndToEnd, AFileDroppedOnTheWindowIsConfirmedAndProgrammed) {
  TempFolder dir;
  InstallFakeTool(dir.path);
  WriteFile(dir.File("Korvane.inf"), "[General]\r\nMaster Device = Arduino\r\ncomport = ttyUSB3\r\n");
  MakeFolders(dir.File("my chips/"));
  const std::string hex = dir.File("my chips/caf\xC3\xA9 50%.hex");
  WriteFile(hex, ":00000001FF\n");
  const std::string out = dir.File("out.txt");
  const std::string pid = Trim(
      RunCommand("env PATH=" + ShellQuote(dir.path + ":/usr/bin:/bin") + " FAKE_PIC32PROG_RECORD=" +
                 ShellQuote(dir.File("record")) + " " + ShellQuote(KORVANE_BINARY) + " --settings " +
                 ShellQuote(dir.File("Korvane.inf")) + " >" + ShellQuote(out) + " 2>&1 & echo $!")
          .out);
  ASSERT_FALSE(pid.empty());
  const std::string main = WaitForWindow("Korvane!");
  ASSERT_FALSE(main.empty()) << ReadFile(out);
  const Geometry m = WindowGeometry(main);
  // Dropped on the log view, which would take dropped text for itself.
  const CommandResult drop = RunCommand(ShellQuote(KORVANE_X_DROP) + " " + main + " " + std::to_string(m.x + 100) +
                                        " " + std::to_string(m.y + 100) + " " + ShellQuote(hex) + " " +
                                        ShellQuote(dir.File("second.hex")));
  EXPECT_EQ(drop.status, 0) << drop.err;
  const std::string confirm = WaitForWindow("Confirm, do you want to flash: ");
  ASSERT_FALSE(confirm.empty()) << ReadFile(out);
  // "Yes", the first button: Enter, with the pointer over the box.
  const Geometry b = WindowGeometry(confirm);
  RunCommand("xdotool mousemove " + std::to_string(b.x + b.w / 2) + " " + std::to_string(b.y + 10) + " key Return");
  WaitUntil([&] { return ReadFile(dir.File("record")).find("cwd: ") != std::string::npos; });
  const std::string record = ReadFile(dir.File("record"));
  EXPECT_NE(record.find("arg: " + hex + "\n"), std::string::npos) << record << ReadFile(out);
  EXPECT_EQ(record.find("second.hex"), std::string::npos) << "only the first file";

  // Closed: during the run that is the question whether to stop it, which
  // Enter answers Yes; after it, the end.
  auto ended = [&] { return RunCommand("kill -0 " + pid + " 2>/dev/null").status != 0; };
  int64_t closeAsked = -1;
  WaitUntil([&] {
    if (ended()) return true;
    const std::string question = Trim(RunCommand("xdotool search --name '^Run in progress$' 2>/dev/null").out);
    if (!question.empty()) {
      RunCommand("xdotool windowfocus --sync " + question.substr(0, question.find('\n')) + " key Return");
    } else if (closeAsked < 0 || MonotonicMs() - closeAsked >= 1000) {
      // Asked again when a request met the moment between run and loop.
      RunCommand(ShellQuote(KORVANE_X_CLOSE) + " " + main);
      closeAsked = MonotonicMs();
    }
    return false;
  });
  EXPECT_NE(RunCommand("kill -0 " + pid + " 2>/dev/null").status, 0) << "still running";
  RunCommand("kill " + pid + " 2>/dev/null");
  EXPECT_NE(ReadFile(dir.File("Korvane.inf")).find("[Recent Files]\r\nFile1 = " + hex + "\r\n"), std::string::npos)
      << ReadFile(dir.File("Korvane.inf"));
}

}  // namespace
