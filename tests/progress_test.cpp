// The progress of a run as the tool's output gives it, programming on
// change, and the log as a text file.
#include <gtest/gtest.h>

#include "platform/clock.h"
#include "platform/paths.h"
#include "programming/hex_watch.h"
#include "programming/progress.h"
#include "settings/settings.h"
#include "test_support.h"
#include "ui/output_log.h"

namespace {

// Builds the runs of dots, backspaces, colons and hashes the tool draws its bars with, for example
// Repeat('.', 20) for an empty bar of twenty cells.
std::string Repeat(char c, int n) { return std::string(static_cast<size_t>(n), c); }

// The tool's output up to some point, in one piece and a byte at a time:
// the phase and fraction it leaves.
TEST(ToolProgressTest, PhaseAndFractionFollowTheToolsBars) {
  // Each row pairs a piece of tool output with the phase and fraction that the global Progress
  // must hold once the parser has taken all of it.
  struct Case {
    const char* name;
    std::string output;
    ProgressPhase phase;
    double fraction;
  };
  // Twenty dots and then twenty backspaces bring the cursor back to the bar's start, so the '#'
  // that follow fill cells: five of them give 5 / 20 = 0.25 in "flash 5 of 20".
  const std::string flash = "Program flash: " + Repeat('.', 20) + Repeat('\b', 20);
  // The probe rows count against 40 tries: the twenty dots are the first 20, and colons drawn over
  // them count on, so 20 + 10 colons gives 30 / 40 = 0.75.
  const std::string probe = "      Adapter: " + Repeat('.', 20) + Repeat('\b', 20);
  // A bar overrun by one '#' still ends at 1, a line the parser does not know ("Loading PE")
  // leaves Erase in place, and a label too long to be a phase leaves Idle.
  const Case cases[] = {
      {"banner only", "Programmer for Microchip PIC32 microcontrollers, Version 2.0.220\n", ProgressPhase::Idle, 0},
      {"probe, 5 tries", "      Adapter: .....", ProgressPhase::AdapterProbe, 5.0 / 40},
      {"probe, 30 tries", probe + Repeat(':', 10), ProgressPhase::AdapterProbe, 30.0 / 40},
      {"probe answered", "      Adapter: .\b OK1 OK2 - ascii ICSP v1E\n", ProgressPhase::AdapterProbe, 1},
      {"probe silent to the end", probe + Repeat(':', 20) + "\nNo response from 'ascii ICSP' adapter\n",
       ProgressPhase::AdapterProbe, 1},
      {"erase under way", "        Erase: (20mS)", ProgressPhase::Erase, 0},
      {"erase done", "        Erase: (20mS) done\n", ProgressPhase::Erase, 1},
      {"flash bar drawn", flash, ProgressPhase::ProgramFlash, 0},
      {"flash 5 of 20", flash + "#####", ProgressPhase::ProgramFlash, 0.25},
      {"flash done (one # more)", flash + Repeat('#', 20) + "# done\n", ProgressPhase::ProgramFlash, 1},
      {"boot 2 of 3", " Program boot: ...\b\b\b##", ProgressPhase::ProgramBoot, 2.0 / 3},
      {"verify flash half", " Verify flash: " + Repeat('.', 10) + Repeat('\b', 10) + "#####", ProgressPhase::VerifyFlash,
       0.5},
      {"verify boot done", "  Verify boot: ...\b\b\b### done       \n", ProgressPhase::VerifyBoot, 1},
      {"CR LF lines (Windows)", "        Erase: (20mS) done\r\n Program flash: ....\b\b\b\b#",
       ProgressPhase::ProgramFlash, 0.25},
      {"a later line keeps the phase", "        Erase: (20mS) done\n   Loading PE: 1 2 3 4 (LDR)", ProgressPhase::Erase,
       1},
      {"a long label is no phase", "A very long line: with a colon", ProgressPhase::Idle, 0},
  };
  // Each case runs twice, whole and then one byte per Take, so labels, bars and line ends split
  // across calls must give the same result.
  for (const Case& c : cases) {
    for (bool byteWise : {false, true}) {
      // The parser writes into the shared Progress, so it is reset before every run; otherwise the
      // previous case's phase and fraction would remain when nothing in the output changes them.
      BeginProgress(ProgressPhase::Idle);
      // A new parser for each run, so no half-read line from the previous case is carried over.
      ToolProgressParser parser;
      if (byteWise)
        for (char ch : c.output) parser.Take(&ch, 1);
      else
        parser.Take(c.output.data(), c.output.size());
      EXPECT_EQ(Progress.phase, c.phase) << c.name << (byteWise ? " (bytewise)" : "");
      EXPECT_DOUBLE_EQ(Progress.fraction, c.fraction) << c.name << (byteWise ? " (bytewise)" : "");
    }
  }
}

TEST(ToolProgressTest, ARunEndsDoneOrFailedWithItsTimeHeld) {
  // ProcedureFailed decides which end state EndProgress gives, so it is cleared before the first
  // run and again at the end for later tests.
  ProcedureFailed = false;
  BeginProgress(ProgressPhase::AdapterProbe);
  // changes counts the updates that need a redraw; setting the phase and fraction already held
  // must leave it where it was.
  const uint32_t changes = Progress.changes;
  SetProgress(ProgressPhase::AdapterProbe, 0);
  EXPECT_EQ(Progress.changes, changes) << "no change, no redraw";
  EndProgress();
  EXPECT_EQ(Progress.phase, ProgressPhase::Finished);
  // After EndProgress the elapsed time is frozen: two reads 20 ms apart must be equal.
  const int64_t held = ProgressElapsedMs();
  SleepMs(20);
  EXPECT_EQ(ProgressElapsedMs(), held) << "the time stops at the end";
  ProcedureFailed = true;
  BeginProgress(ProgressPhase::Master);
  EndProgress();
  EXPECT_EQ(Progress.phase, ProgressPhase::Failed);
  ProcedureFailed = false;
  // Seconds are truncated, so 59999 ms is "59 s", and from one minute on the seconds take two
  // digits: 67000 ms is "1 min 07 s".
  EXPECT_EQ(ElapsedText(0), "0 s");
  EXPECT_EQ(ElapsedText(59999), "59 s");
  EXPECT_EQ(ElapsedText(67000), "1 min 07 s");
}

TEST(HexWatchTest, AChangeIsDueOnceItHeldStillForHalfASecond) {
  TempFolder dir;
  const std::string hex = dir.File("app.hex");
  WriteFile(hex, ":00000001FF\n");
  HexFileWatch watch;
  // Times are passed in explicitly, so the test never waits for the half second; t moves on by
  // hand.
  int64_t t = 1000;
  watch.Start(hex, t);
  EXPECT_FALSE(watch.Due(t += 1000)) << "unchanged since watching began";

  // The change is seen by the next Due call, and the settling time counts from that call: at
  // kHexSettleMs - 1 later it is still not due.
  WriteFile(hex, ":00000001FF\n:00000001FF\n");  // a build writes it
  EXPECT_FALSE(watch.Due(t += 100)) << "just changed";
  EXPECT_FALSE(watch.Due(t += kHexSettleMs - 1)) << "not yet still for long enough";
  // A second write restarts the wait. Due turns true only when kHexSettleMs have passed with no
  // further change seen.
  WriteFile(hex, ":00000001FF\n:00000001FF\n:00000001FF\n");  // still being written
  EXPECT_FALSE(watch.Due(t += 10));
  EXPECT_FALSE(watch.Due(t += kHexSettleMs - 1));
  EXPECT_TRUE(watch.Due(t += 1));
  // Programmed marks the current file as done, so Due stays false until the file changes again.
  watch.Programmed();
  EXPECT_FALSE(watch.Due(t += 1000)) << "programmed: nothing more to do";

  // While the file is missing it is never due, however long it stays gone.
  std::remove(hex.c_str());  // a clean build removes it first
  EXPECT_FALSE(watch.Due(t += 10));
  EXPECT_FALSE(watch.Due(t += 5000)) << "a missing file is not programmed";
  WriteFile(hex, ":00000001FF\n");
  EXPECT_FALSE(watch.Due(t += 10));
  // The file's return counts as a change, and it is due kHexSettleMs after the Due call that saw
  // it.
  EXPECT_TRUE(watch.Due(t += kHexSettleMs)) << "it came back with the same size: still a change";
}

TEST(HexWatchTest, FactsTellSizeAndAge) {
  // Ages are truncated to the largest whole unit: 13999 - 1000 = 12999 ms gives "12 s", and 5 min
  // 59 s gives "5 min".
  EXPECT_EQ(AgeText(1000, 13999), "12 s");
  EXPECT_EQ(AgeText(0, 5 * 60000 + 59000), "5 min");
  EXPECT_EQ(AgeText(0, 3 * 3600000LL), "3 h");
  EXPECT_EQ(AgeText(0, 3 * 86400000LL), "3 days");
  EXPECT_EQ(AgeText(5000, 1000), "0 s") << "a file from the future";
  TempFolder dir;
  WriteFile(dir.File("a.hex"), std::string(1234567, 'x'));
  const std::string facts = HexFileFacts(dir.File("a.hex"));
  // The size is written with thousands separators, before " modified"; a missing file or a folder
  // gives an empty string.
  EXPECT_EQ(facts.substr(0, facts.find(" modified")), "1,234,567 bytes,") << facts;
  EXPECT_EQ(HexFileFacts(dir.File("none.hex")), "");
  EXPECT_EQ(HexFileFacts(dir.path), "") << "a folder";
}

TEST(LogAsTextTest, EveryLineBreakBecomesTheGivenLineEnd) {
  LogFixture log;
  for (const char* line : {"Programming slave device", "RUN\r\n", "> RUN\r\nStarting\r\n> ", "", "Verify\r",
                           "caf\xC3\xA9"})
    AppendLogLine(line);
  // "RUN\r\n" gives two line ends, its own break and the one every line gets, and the UTF-8 bytes
  // pass unchanged.
  EXPECT_EQ(LogAsText("\r\n"),
            "Programming slave device\r\nRUN\r\n\r\n> RUN\r\nStarting\r\n> \r\n\r\nVerify\r\ncaf\xC3\xA9\r\n");
  EXPECT_EQ(LogAsText("\n"), "Programming slave device\nRUN\n\n> RUN\nStarting\n> \n\nVerify\ncaf\xC3\xA9\n");
}

TEST(RecentFilesTest, TheLatestEightAreKeptInAGroupOfTheirOwnAtTheEnd) {
  // Settings is a global, so it is saved here and restored at the end so that other tests are not
  // affected.
  const SettingsRecord saved = Settings;
  Settings = SettingsRecord();
  const std::string plain = SettingsFileBytes();
  for (int i = 1; i <= 10; ++i) RememberRecentHexFile("/chips/f" + std::to_string(i) + ".hex");
  // Ten files pushed to the front keep f10 to f3; f5 added again moves to the front without a
  // duplicate, so f3 stays the last of the eight and f1 and f2 are dropped.
  RememberRecentHexFile("/chips/f5.hex");  // again: it moves to the front, once
  ASSERT_EQ(Settings.RecentHexFiles.size(), kRecentHexFiles);
  EXPECT_EQ(Settings.RecentHexFiles[0], "/chips/f5.hex");
  EXPECT_EQ(Settings.RecentHexFiles[1], "/chips/f10.hex");
  EXPECT_EQ(Settings.RecentHexFiles[7], "/chips/f3.hex") << "f1 and f2 went";
  const std::string bytes = SettingsFileBytes();
  EXPECT_EQ(bytes.substr(0, plain.size()), plain) << "the other groups stay as they are";
  // The group comes after all the others, with keys numbered File1 to File8 in the list's order.
  EXPECT_EQ(bytes.substr(plain.size()),
            "\r\n[Recent Files]\r\nFile1 = /chips/f5.hex\r\nFile2 = /chips/f10.hex\r\nFile3 = /chips/f9.hex\r\n"
            "File4 = /chips/f8.hex\r\nFile5 = /chips/f7.hex\r\nFile6 = /chips/f6.hex\r\nFile7 = /chips/f4.hex\r\n"
            "File8 = /chips/f3.hex\r\n");
  const std::vector<std::string> kept = Settings.RecentHexFiles;
  Settings = SettingsRecord();
  ReadSettings(bytes);
  EXPECT_EQ(Settings.RecentHexFiles, kept);
  // Gaps and blank entries a hand-edited file may hold are skipped.
  ReadSettings(plain + "\r\n[recent files]\r\nFile2 = C:\\chips\\a b.hex\r\nFile3 =\r\nFile9 = /x.hex\r\n");
  EXPECT_EQ(Settings.RecentHexFiles, std::vector<std::string>{"C:\\chips\\a b.hex"});
  Settings = saved;
}

}  // namespace
