// The everyday loop in the main window: the progress row, Program again and
// F5, Watch, dropped files, recent files and saving the log.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "gui_support.h"
#include "platform/clock.h"
#include "platform/paths.h"
#include "programming/program_target.h"
#include "programming/progress.h"
#include "settings/settings.h"
#include "ui/gui/toolkit_backend.h"
#include "ui/output_log.h"

namespace {

using LoopToolkitTest = WindowedTest;

// What X hands over for dropped files: a text/uri-list, or plain paths.
TEST(DroppedTextTest, PathsComeOutOfUriListsAndPlainLines) {
  struct Case {
    const char* name;
    std::string text;
    std::vector<std::string> paths;
  };
  const Case cases[] = {
      {"one URI", "file:///home/ann/a.hex\r\n", {"/home/ann/a.hex"}},
      {"escaped bytes", "file:///home/ann/my%20chips/caf%C3%A9.hex", {"/home/ann/my chips/caf\xC3\xA9.hex"}},
      {"a host part", "file://laptop/tmp/b.hex\n", {"/tmp/b.hex"}},
      {"two, with a comment", "# from the file manager\r\nfile:///a.hex\r\nfile:///b.hex\r\n", {"/a.hex", "/b.hex"}},
      {"plain path", "/home/ann/a.hex\n", {"/home/ann/a.hex"}},
      {"another scheme", "https://example.org/a.hex\r\n", {}},
      {"a broken escape stays", "file:///a%2.hex", {"/a%2.hex"}},
      {"nothing", "", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(TkPathsOfDroppedText(c.text), c.paths) << c.name;
}

// New controls on both backends: a check box, a drop-down list, a progress
// bar, button shortcuts and files dropped on a window.
TEST_F(LoopToolkitTest, NewControlsBehaveAlikeOnEveryBackend) {
  Start();
  // The check box toggles on a click and says so.
  EXPECT_FALSE(TkIsChecked(kWatchBox));
  AppendLogLine("x");
  RefreshLog();
  // Watch wants a file: none programmed yet, so it is refused with a box.
  TkClickControl(kWatchBox);
  ASSERT_TRUE(PumpUntil([] { return boxes.size() == 1; }));
  EXPECT_FALSE(TkIsChecked(kWatchBox)) << "refused: unchecked again";
  EXPECT_EQ(boxes[0].text, "Program a HEX file first: Watch programs it again each time it changes.");

  // The drop-down list: its items, the one shown, and a choice raises Select.
  TkDropDownSetItems(kRecentList, {"a.hex", "b.hex / with & and @"});
  EXPECT_EQ(TkListCount(kRecentList), 2);
  EXPECT_EQ(TkListSelection(kRecentList), -1);
  TkDropDownShow(kRecentList, 1);
  EXPECT_EQ(TkListSelection(kRecentList), 1);
  TkEvent event;
  while (TkTakeEvent(event)) {
  }
  TkSelectListItem(kRecentList, 0);
  ASSERT_TRUE(TkTakeEvent(event));
  EXPECT_EQ(event.kind, TkEventKind::Select);
  EXPECT_EQ(event.control, kRecentList);
  EXPECT_EQ(TkDropDownItems(kRecentList), (std::vector<std::string>{"a.hex", "b.hex / with & and @"}));

  // The progress bar holds what it was set to; Done is full, Off empty.
  TkSetProgress(kProgressBar, 0.4, TkProgressState::Running);
  EXPECT_DOUBLE_EQ(TkProgressFraction(kProgressBar), 0.4);
  TkSetProgress(kProgressBar, 0.4, TkProgressState::Done);
  EXPECT_DOUBLE_EQ(TkProgressFraction(kProgressBar), 1);
  TkSetProgress(kProgressBar, 2, TkProgressState::Off);
  EXPECT_DOUBLE_EQ(TkProgressFraction(kProgressBar), 0);

  // F5 and Ctrl+S click their buttons, even with the focus in the log view.
  int x = 0, y = 0;
  ScreenPoint(kMainWindow, kLogView, x, y);
  XClickAt(x, y);
  while (TkTakeEvent(event)) {
  }
  XKey("F5");
  ASSERT_TRUE(TkTakeEvent(event));
  EXPECT_EQ(event.kind, TkEventKind::Click);
  EXPECT_EQ(event.control, kProgramAgainButton);
  XKey("ctrl+s");
  ASSERT_TRUE(TkTakeEvent(event));
  EXPECT_EQ(event.kind, TkEventKind::Click);
  EXPECT_EQ(event.control, kSaveLogButton);
  EXPECT_EQ(TkGetText(kLogView), "x") << "the keys did not reach the log view";

  // Dropped files reach the program as a Drop event with their paths.
  const std::vector<std::string> paths = {dir.File("my chips/a.hex"), dir.File("b.hex")};
  TkDropFiles(kMainWindow, paths);
  ASSERT_TRUE(TkTakeEvent(event));
  EXPECT_EQ(event.kind, TkEventKind::Drop);
  EXPECT_EQ(event.window, kMainWindow);
  EXPECT_EQ(TkTakeDroppedFiles(), paths);
  EXPECT_TRUE(TkTakeDroppedFiles().empty()) << "taken once";
}

}  // namespace

namespace {

// The main window with the fake tool first on PATH: every run is recorded.
class LoopTest : public WindowedTest {
 protected:
  TempFolder tools;
  std::string oldPath;
  std::string hex;
  void SetUp() override {
    WindowedTest::SetUp();
    InstallFakeTool(tools.path);
    oldPath = std::getenv("PATH");
    setenv("PATH", (tools.path + kPathListSeparator + oldPath).c_str(), 1);
    setenv("FAKE_PIC32PROG_RECORD", tools.File("record").c_str(), 1);
    Script("out hello\\n");
    MakeFolders(Chips(""));
    hex = Chips("blink.hex");
    WriteFile(hex, ":00000001FF\n");
  }
  void TearDown() override {
    setenv("PATH", oldPath.c_str(), 1);
    unsetenv("FAKE_PIC32PROG_RECORD");
    unsetenv("FAKE_PIC32PROG_SCRIPT");
    WindowedTest::TearDown();
  }
  void Script(const std::string& text) {
    WriteFile(tools.File("script"), text);
    setenv("FAKE_PIC32PROG_SCRIPT", tools.File("script").c_str(), 1);
  }
  // The runs of the tool so far, and the HEX file of each.
  std::vector<std::string> Runs() const {
    std::vector<std::string> runs;
    const std::string record = ReadFile(tools.File("record"));
    size_t at = 0;
    while ((at = record.find("arg: ascii:", at)) != std::string::npos) {
      at = record.find('\n', at) + 1;
      const size_t end = record.find('\n', at);
      runs.push_back(record.substr(at + 5, end - at - 5));
    }
    return runs;
  }
  // A path in the test's chips folder, with this system's separators (the
  // Windows file dialog takes no "/").
  std::string Chips(const std::string& name) const { return dir.path + "chips" + PathSeparator() + name; }
  bool Finished() const {
    const std::string shown = TkGetText(kLogView);
    return shown.size() >= 3 && shown.compare(shown.size() - 3, 3, "\n\n\n") == 0;
  }
  void FocusMain() {
    int x = 0, y = 0;
    ScreenPoint(kMainWindow, kLogView, x, y);
    XClickAt(x, y);
  }
};

// A view over the window's that notes what the progress row shows each time
// the windows are served during a run.
struct ProgressWatcher : LogView {
  LogView* inner;
  std::vector<std::string> seen;
  explicit ProgressWatcher(LogView* v) : inner(v) {}
  void Clear() override { inner->Clear(); }
  void DropLinesFrom(size_t i) override { inner->DropLinesFrom(i); }
  void AddLine(const std::string& t) override { inner->AddLine(t); }
  size_t LineCount() override { return inner->LineCount(); }
  void ShowEnd() override { inner->ShowEnd(); }
  void Focus() override { inner->Focus(); }
  void WorkOffEvents() override {
    inner->WorkOffEvents();
    const std::string now = TkGetText(kPhaseLabel) + " " +
                            std::to_string(static_cast<int>(TkProgressFraction(kProgressBar) * 100 + 0.5));
    if (seen.empty() || seen.back() != now) seen.push_back(now);
  }
};

TEST_F(LoopTest, TheProgressRowFollowsTheToolsPhasesAndTime) {
  Start({"Master Device = Arduino"});
  // The flash bar stays half drawn for over a second: the window is served
  // (once a second) while it shows.
  Script("out       Adapter: .\\b OK1 OK2 - ascii ICSP v1E\\n\n"
         "out         Erase: (20mS) done\\n\n"
         "out Program flash: ..........\\b\\b\\b\\b\\b\\b\\b\\b\\b\\b#####\n"
         "sleep 1500\n"
         "out #####\n"
         "sleep 1200\n"
         "out # done\\n\n"
         "exit 0\n");
  LogView* window = OutputLog.view;
  ProgressWatcher watcher(window);
  AttachLogView(&watcher);
  ProgramTarget(hex);
  AttachLogView(window);
  RefreshLog();
  // The run starts with the adapter probe and shows the flash bar half drawn.
  const auto& seen = watcher.seen;
  const auto probe = std::find(seen.begin(), seen.end(), "Adapter probe 0");
  EXPECT_NE(probe, seen.end()) << ::testing::PrintToString(seen);
  EXPECT_NE(std::find(probe, seen.end(), "Program flash 50"), seen.end()) << ::testing::PrintToString(seen);
  EXPECT_EQ(TkGetText(kPhaseLabel), "Done");
  EXPECT_EQ(TkProgressStateOf(kProgressBar), TkProgressState::Done);
  const std::string elapsed = TkGetText(kElapsedLabel);
  EXPECT_TRUE(elapsed == "3 s" || elapsed == "4 s") << elapsed << ": a run of 3.2 s and the tool's start";

  Script("err No target found.\\n\nexit -1\n");
  ProgramTarget(hex);
  EXPECT_EQ(TkGetText(kPhaseLabel), "Failed");
  EXPECT_EQ(TkProgressStateOf(kProgressBar), TkProgressState::Failed);
}

// Program again (its button or F5) asks with the file's facts and programs
// the last file without the file dialog.
TEST_F(LoopTest, ProgramAgainAndF5ProgramTheLastFileAfterTheConfirmation) {
  Start({"Master Device = Arduino"});
  // Nothing programmed yet: Program again asks for the file, as Program Target does.
  TkDialogAnswerPath = hex;
  onDialog = [] { TkAnswerDialog(TkBoxAnswer::Ok); };
  TkClickControl(kProgramAgainButton);
  ASSERT_TRUE(PumpUntil([&] { return Finished(); })) << TkGetText(kLogView);
  EXPECT_EQ(Runs(), std::vector<std::string>{hex});

  boxes.clear();
  onDialog = [] { TkAnswerDialog(TkBoxAnswer::Yes); };
  FocusMain();
  XKey("F5");
  ASSERT_TRUE(PumpUntil([&] { return Runs().size() == 2 && Finished(); })) << TkGetText(kLogView);
  ASSERT_EQ(boxes.size(), 1u) << "the confirmation, and no file dialog";
  EXPECT_EQ(boxes[0].caption, "Confirm, do you want to flash: ");
  EXPECT_EQ(boxes[0].text.substr(0, boxes[0].text.find(" modified")), hex + " ?\r12 bytes,");

  boxes.clear();
  onDialog = [] { TkAnswerDialog(TkBoxAnswer::No); };
  TkClickControl(kProgramAgainButton);
  ASSERT_TRUE(PumpUntil([&] { return boxes.size() == 1; }));
  Pump(300);
  EXPECT_EQ(Runs().size(), 2u) << "declined: nothing programmed";
}

// Watch programs the file each time a build rewrites it, without asking.
TEST_F(LoopTest, WatchProgramsEachChangeWithoutAsking) {
  Start({"Master Device = Arduino", "HEX Folder = " + Chips(""), "HEX File = blink.hex"});
  ProgramTarget(hex);
  ASSERT_EQ(Runs().size(), 1u);
  boxes.clear();
  TkClickControl(kWatchBox);
  ASSERT_TRUE(PumpUntil([] { return TkIsChecked(kWatchBox); }));
  Pump(700);
  EXPECT_EQ(Runs().size(), 1u) << "unchanged: not programmed";

  WriteFile(hex, ":020000040000FA\n:00000001FF\n");
  const int64_t written = MonotonicMs();
  ASSERT_TRUE(PumpUntil([&] { return Runs().size() == 2; })) << TkGetText(kLogView);
  EXPECT_GE(MonotonicMs() - written, 500) << "it waited for the file to hold still";
  ASSERT_TRUE(PumpUntil([&] { return TkGetText(kLogView).find("Watching " + hex + ".") != std::string::npos; }));
  EXPECT_TRUE(boxes.empty()) << "no confirmation";

  WriteFile(hex, ":00000001FF\n");
  ASSERT_TRUE(PumpUntil([&] { return Runs().size() == 3; })) << TkGetText(kLogView);

  // Another file programmed: Watch follows it.
  const std::string other = Chips("other.hex");
  WriteFile(other, ":00000001FF\n");
  onDialog = [] { TkAnswerDialog(TkBoxAnswer::Yes); };
  TkDropFiles(kMainWindow, {other});
  ASSERT_TRUE(PumpUntil([&] {
    return Runs().size() == 4 && TkGetText(kLogView).find("Watching " + other + ":") != std::string::npos;
  })) << TkGetText(kLogView);
  boxes.clear();
  WriteFile(other, ":020000040000FA\n:00000001FF\n");
  ASSERT_TRUE(PumpUntil([&] { return Runs().size() == 5; })) << TkGetText(kLogView);
  EXPECT_EQ(Runs().back(), other);
  EXPECT_TRUE(boxes.empty());

  TkClickControl(kWatchBox);
  ASSERT_TRUE(PumpUntil([] { return !TkIsChecked(kWatchBox); }));
  WriteFile(other, ":00000001FF\n");
  Pump(1200);
  EXPECT_EQ(Runs().size(), 5u) << "Watch is off";
}

// A file dropped on the window is confirmed, then programmed, and joins the
// recent files; a recent file that is gone says so.
TEST_F(LoopTest, DroppedAndRecentFilesAreConfirmedThenProgrammed) {
  Start({"Master Device = Arduino"});
  const std::string other = Chips("my other.hex");
  WriteFile(other, ":00000001FF\n");
  onDialog = [] { TkAnswerDialog(TkBoxAnswer::Yes); };
  TkDropFiles(kMainWindow, {hex});
  ASSERT_TRUE(PumpUntil([&] { return Runs().size() == 1 && Finished(); }));
  TkDropFiles(kMainWindow, {other, hex});
  ASSERT_TRUE(PumpUntil([&] { return Runs().size() == 2 && Finished(); }));
  EXPECT_EQ(Runs(), (std::vector<std::string>{hex, other})) << "the first of several files";
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_EQ(boxes[1].text.substr(0, other.size() + 2), other + " ?");

  // The latest first, and the list shows it.
  EXPECT_EQ(Settings.RecentHexFiles, (std::vector<std::string>{other, hex}));
  EXPECT_EQ(TkDropDownItems(kRecentList),
            (std::vector<std::string>{"my other.hex  \xE2\x80\x94  " + Chips(""),
                                      "blink.hex  \xE2\x80\x94  " + Chips("")}));
  EXPECT_EQ(TkListSelection(kRecentList), 0);

  // Picking one: the confirmation, then the run.
  boxes.clear();
  TkSelectListItem(kRecentList, 1);
  ASSERT_TRUE(PumpUntil([&] { return Runs().size() == 3 && Finished(); }));
  EXPECT_EQ(Runs().back(), hex);
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].caption, "Confirm, do you want to flash: ");

  // A file that is gone: picking it only says so, and the list shows it as such.
  std::remove(other.c_str());
  boxes.clear();
  TkSelectListItem(kRecentList, 1);
  ASSERT_TRUE(PumpUntil([&] { return boxes.size() == 1; }));
  EXPECT_EQ(boxes[0].text, other + "\rno longer exists.");
  Pump(200);
  EXPECT_EQ(Runs().size(), 3u);
  EXPECT_EQ(TkDropDownItems(kRecentList)[1], "my other.hex (missing)  \xE2\x80\x94  " + Chips(""));

  // They are saved in their own group at the end of the file.
  TkRequestClose(kMainWindow);
  EXPECT_FALSE(Pump(1000));
  RunExitSequence();
  const std::string text = SettingsFileText();
  const std::string group = "\r\n\r\n[Recent Files]\r\nFile1 = " + hex + "\r\nFile2 = " + other + "\r\n";
  ASSERT_GE(text.size(), group.size());
  EXPECT_EQ(text.substr(text.size() - group.size()), group) << text;
}

// Ctrl+S writes the log as a UTF-8 text file with this system's line ends:
// LF on Linux, CR LF on Windows.
TEST_F(LoopTest, CtrlSSavesTheLogAsText) {
  Start({"Master Device = Arduino", "HEX Folder = " + Chips("")});
  ProgramTarget(hex);
  // A line with text beyond ASCII and a CR LF of its own, as a master's reply has.
  AppendLogLine("caf\xC3\xA9 \xE2\x9C\x93\r\nline two");
  RefreshLog();
  const std::string saved = Chips("run log.txt");
  TkFileDialogState seen;
  TkDialogAnswerPath = saved;
  onDialog = [&] {
    seen = TkCurrentFileDialog();
    TkAnswerDialog(TkBoxAnswer::Ok);
  };
  FocusMain();
  XKey("ctrl+s");
  ASSERT_TRUE(PumpUntil([&] { return FileExists(saved); }));
  EXPECT_EQ(seen.title, "Save the log");
  EXPECT_EQ(seen.name, "korvane-log.txt");
#ifdef _WIN32
  const std::string eol = "\r\n";
#else
  const std::string eol = "\n";
#endif
  const std::string expected = LogAsText(eol);
  EXPECT_EQ(ReadFile(saved), expected);
  EXPECT_NE(expected.find(eol + "caf\xC3\xA9 \xE2\x9C\x93" + eol + "line two" + eol), std::string::npos) << expected;
  // No other line end is left: every CR and LF belongs to one of this system's.
  size_t ends = 0;
  for (size_t at = 0; (at = expected.find(eol, at)) != std::string::npos; at += eol.size()) ++ends;
  EXPECT_EQ(static_cast<size_t>(std::count(expected.begin(), expected.end(), '\n')), ends);
  EXPECT_EQ(static_cast<size_t>(std::count(expected.begin(), expected.end(), '\r')), eol.size() == 2 ? ends : 0);

  // A file that can't be written says so.
  boxes.clear();
  TkDialogAnswerPath = Chips(std::string("no such folder") + PathSeparator() + "x.txt");
  EXPECT_FALSE(SaveLogTo(Chips(std::string("no such folder") + PathSeparator() + "x.txt")));
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, "Couldn't save the log to " + Chips(std::string("no such folder") + PathSeparator() + "x.txt"));
}

}  // namespace
