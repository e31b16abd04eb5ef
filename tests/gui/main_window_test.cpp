#include <gtest/gtest.h>
#ifdef _WIN32
#include <windows.h>
#endif

#include "gui_support.h"
#include <atomic>
#include <cstdlib>
#include <memory>
#include <thread>

#include "master/port_scan.h"
#include "platform/clock.h"
#include "platform/paths.h"
#include "programming/progress.h"
#include "settings/settings.h"
#include "ui/gui/configure_window.h"
#include "ui/output_log.h"

namespace {

struct Rect {
  int x, y, w, h;
  bool operator==(const Rect&) const = default;
};
std::ostream& operator<<(std::ostream& o, const Rect& r) {
  return o << r.x << "," << r.y << " " << r.w << "x" << r.h;
}
Rect ControlRect(int control) {
  Rect r{-1, -1, -1, -1};
  TkControlRect(control, r.x, r.y, r.w, r.h);
  return r;
}

using MainWindowTest = WindowedTest;

// The screen's DPI the window tests run at: 96 (100%), unless the run says
// otherwise (the Windows build runs some of them at 144 too).
int TestDpi() {
  const char* dpi = std::getenv("KORVANE_TEST_DPI");
  return dpi && *dpi ? std::atoi(dpi) : 96;
}
// A length of the window's table (96-DPI units) in pixels at `dpi`.
int Pixels(int units, int dpi) { return (units * dpi + 48) / 96; }

// The window's sizes are in 96-DPI units, as the settings keep them; on the
// screen it and every control take DPI/96 times the table's pixels, the
// position stays in the screen's pixels, and the texts fit their controls.
TEST_F(MainWindowTest, DefaultSettingsOpenTheTabledWindow) {
  Start();
  const int dpi = TestDpi();
  int x = 0, y = 0, w = 0, h = 0;
  ASSERT_TRUE(TkWindowOuterPosition(kMainWindow, x, y));
  ASSERT_TRUE(TkWindowInnerSize(kMainWindow, w, h));
  EXPECT_EQ(Rect(x, y, w, h), Rect(200, 200, 700, 287));
  const Image shown = Capture(kMainWindow);
  EXPECT_NEAR(shown.width, Pixels(700, dpi), 1);
  EXPECT_NEAR(shown.height, Pixels(287, dpi), 1);

  struct Expect {
    int id;
    Rect rect;
    const char* text;
  };
  const Expect controls[] = {
      {kConfigureButton, {10, 10, 90, 20}, "Configure"},
      {kProgramMasterButton, {110, 10, 110, 20}, "Program Master"},
      {kProgramTargetButton, {240, 10, 110, 20}, "Program Target"},
      {kInfoButton, {370, 10, 20, 20}, "?"},
      {kLogView, {10, 35, 680, 192}, ""},
      {kStatusLine, {400, 15, 250, 20}, "Programming using micromite on com4"},
      {kStopButton, {652, 10, 38, 20}, "Stop"},
      // Below the log view, following the window's bottom edge.
      {kProgramAgainButton, {10, 232, 110, 20}, "Program again"},
      {kWatchBox, {130, 232, 70, 20}, "Watch"},
      {kRecentList, {205, 232, 395, 20}, ""},
      {kSaveLogButton, {610, 232, 80, 20}, "Save log"},
      {kPhaseLabel, {10, 259, 160, 18}, ""},
      {kProgressBar, {175, 259, 430, 18}, ""},
      {kElapsedLabel, {610, 259, 80, 18}, ""},
  };
  for (const Expect& c : controls) {
    const Rect r = ControlRect(c.id);
    EXPECT_NEAR(r.x, Pixels(c.rect.x, dpi), 1) << c.id;
    EXPECT_NEAR(r.y, Pixels(c.rect.y, dpi), 1) << c.id;
    EXPECT_NEAR(r.w, Pixels(c.rect.w, dpi), 1) << c.id;
    EXPECT_NEAR(r.h, Pixels(c.rect.h, dpi), 1) << c.id;
    EXPECT_EQ(TkGetText(c.id), c.text) << c.id;
#ifdef _WIN32
    // The text in the control's own font fits inside it.
    const std::wstring wide(c.text, c.text + std::char_traits<char>::length(c.text));
    if (wide.empty()) continue;
    HWND control = GetDlgItem(FindWindowW(L"KorvaneWindow", L"Korvane!"), c.id);
    ASSERT_TRUE(control) << c.id;
    HDC dc = GetDC(control);
    HGDIOBJ old = SelectObject(dc, reinterpret_cast<HGDIOBJ>(SendMessageW(control, WM_GETFONT, 0, 0)));
    SIZE text{};
    GetTextExtentPoint32W(dc, wide.c_str(), static_cast<int>(wide.size()), &text);
    SelectObject(dc, old);
    ReleaseDC(control, dc);
    RECT inside{};
    GetClientRect(control, &inside);
    EXPECT_LE(text.cx, inside.right) << c.text;
    EXPECT_LE(text.cy, inside.bottom) << c.text;
#endif
  }
  EXPECT_TRUE(boxes.empty()) << "no argument: no question";
  int minW = 0, minH = 0;
  TkMinimumSize(kMainWindow, minW, minH);
  EXPECT_EQ(Rect(0, 0, minW, minH), Rect(0, 0, kMainMinWidth, kMainMinHeight));
  // A log and the progress row as they are in the middle of a run, for the
  // screenshot.
  Settings.RecentHexFiles = {"/home/ann/chips/blink.hex"};
  TkDropDownSetItems(kRecentList, {"blink.hex  \xE2\x80\x94  /home/ann/chips/"});
  TkDropDownShow(kRecentList, 0);
  for (const char* line : {"Programming slave device", "Connected to Master at 38400", "Baud Rate changed to 115200",
                           "RUN\r\n", "-d ascii:com4 \"/home/ann/chips/blink.hex\"",
                           "Programmer for Microchip PIC32 microcontrollers, Version 2.0.220",
                           "    Processor: MX170F256B", "   Loading PE: 1 2 3 4 (LDR) 5 6 7a (PE) 7b 8 v0301",
                           "Program flash: ###########"})
    AppendLogLine(line);
  BeginProgress(ProgressPhase::ProgramFlash);
  SetProgress(ProgressPhase::ProgramFlash, 11.0 / 20);
  Progress.startMs -= 7400;
  RefreshLog();
  EXPECT_EQ(TkGetText(kPhaseLabel), "Program flash");
  EXPECT_EQ(TkGetText(kElapsedLabel), "7 s");
  EXPECT_DOUBLE_EQ(TkProgressFraction(kProgressBar), 0.55);
  EXPECT_EQ(TkProgressStateOf(kProgressBar), TkProgressState::Running);
  SaveScreenshot(kMainWindow, "main");
  EndProgress();
  std::printf("log font: %s\n", TkLogFontName().c_str());
}

// The top row stays; the log view takes the room, and the rows below it
// follow the bottom edge. The window can't get smaller than its minimum.
TEST_F(MainWindowTest, ResizeMovesOnlyTheLogViewAndTheRowsBelowIt) {
  Start();
  TkResizeWindow(kMainWindow, 800, 400);
  EXPECT_TRUE(PumpUntil([] { return ControlRect(kLogView) == Rect(10, 35, 780, 305); }))
      << ControlRect(kLogView);
  EXPECT_EQ(ControlRect(kInfoButton), Rect(370, 10, 20, 20));
  EXPECT_EQ(ControlRect(kStatusLine), Rect(400, 15, 250, 20));
  EXPECT_EQ(ControlRect(kProgramAgainButton), Rect(10, 345, 110, 20));
  EXPECT_EQ(ControlRect(kSaveLogButton), Rect(710, 345, 80, 20));
  EXPECT_EQ(ControlRect(kElapsedLabel), Rect(710, 372, 80, 18));

  // A stored size below the minimum opens at the minimum.
  TearDown();
  SetUp();
  Start({"MainW = 300", "MainH = 100"});
  int w = 0, h = 0;
  TkWindowInnerSize(kMainWindow, w, h);
  EXPECT_EQ(Rect(0, 0, w, h), Rect(0, 0, kMainMinWidth, kMainMinHeight));
  for (int id : {kStatusLine, kStopButton, kLogView, kRecentList, kSaveLogButton, kElapsedLabel}) {
    const Rect r = ControlRect(id);
    EXPECT_LE(r.x + r.w, w) << id;
    EXPECT_LE(r.y + r.h, h) << id;
    EXPECT_GT(r.h, 0) << id;
  }
}

// While a procedure refreshes the log, clicks, close and size requests are
// served by the toolkit but never reach the program.
TEST_F(MainWindowTest, EventsMetDuringARefreshAreDropped) {
  Start();
  int x = 0, y = 0;
  ScreenPoint(kMainWindow, kInfoButton, x, y);

  // The real click reaches the program when nothing runs...
  XClickAt(x, y);
  ASSERT_TRUE(PumpUntil([&] { return boxes.size() == 1; }));
  EXPECT_EQ(boxes[0].caption, "Info");

  // ...and is dropped when it arrives while a run refreshes.
  boxes.clear();
  AppendLogLine("Programming slave device");
  XClickAt(x, y);
  TkClickControl(kProgramTargetButton);
  TkRequestClose(kMainWindow);
  TkResizeWindow(kMainWindow, 800, 400);
  RefreshLog();
  EXPECT_TRUE(Pump(200)) << "the close request ended the program";
  EXPECT_TRUE(boxes.empty()) << "a click started an action";
  int w = 0, h = 0;
  TkWindowInnerSize(kMainWindow, w, h);
  EXPECT_EQ(Rect(0, 0, w, h), Rect(0, 0, 800, 400)) << "the window itself is resized";
  EXPECT_EQ(ControlRect(kLogView), Rect(10, 35, 680, 192)) << "its size event was dropped";
  EXPECT_EQ(TkGetText(kLogView), "Programming slave device");
}

TEST_F(MainWindowTest, ExitWritesTheDefaultFileByteForByte) {
  std::remove(settingsPath.c_str());
  std::vector<std::string> none;
  Start();
  std::remove(settingsPath.c_str());
  // As loaded with no file at all, apart from the short scan.
  Settings.MaxPortNumber = 32;
  TkRequestClose(kMainWindow);
  EXPECT_FALSE(Pump(1000));
  RunExitSequence();
  EXPECT_FALSE(TkWindowExists(kMainWindow));
  EXPECT_EQ(SettingsFileText(), ReadFile(KORVANE_TEST_DATA "/default-Korvane.inf"));
  EXPECT_TRUE(boxes.empty()) << "nothing to restore: no question";
}

TEST_F(MainWindowTest, GeometryAtExitIsWhereTheNextStartOpens) {
  Start({"MainX = 120", "MainY = 90", "MainW = 760", "MainH = 300"});
  int x = 0, y = 0, w = 0, h = 0;
  TkWindowOuterPosition(kMainWindow, x, y);
  TkWindowInnerSize(kMainWindow, w, h);
  EXPECT_EQ(Rect(x, y, w, h), Rect(120, 90, 760, 300));
  TkResizeWindow(kMainWindow, 810, 420);
  TkRequestClose(kMainWindow);
  EXPECT_FALSE(Pump(1000));
  RunExitSequence();
  const std::string text = SettingsFileText();
  for (const char* line : {"MainX = 120\r\n", "MainY = 90\r\n", "MainW = 810\r\n", "MainH = 420\r\n"})
    EXPECT_NE(text.find(line), std::string::npos) << line;
}

TEST_F(MainWindowTest, ClosingWithConfigureOpenSavesOnlyTheImmediateChoices) {
  Start();
  TkClickControl(kConfigureButton);
  ASSERT_TRUE(PumpUntil([] { return TkWindowExists(kConfigureWindow); }));
  TkClickControl(kArduinoOption);
  TkSelectListItem(kArduinoSpeedList, 0);
  TkSetSpinValue(kPgdField, 9);
  TkSetSpinValue(kLineDelayField, 20);
  TkResizeWindow(kConfigureWindow, 600, 350);
  ASSERT_TRUE(PumpUntil([] { return Settings.MasterDevice == "Arduino" && Settings.ArduinoSpeed == "-b1"; }));
  TkRequestClose(kMainWindow);
  EXPECT_FALSE(Pump(1000));
  RunExitSequence();
  EXPECT_FALSE(TkWindowExists(kConfigureWindow));
  const std::string text = SettingsFileText();
  for (const char* line : {"Master Device = Arduino\r\n", "A SerialSpeed = -b1\r\n", "PGD = 3\r\n",
                           "LineDelay = 150\r\n", "ConfigW = 492\r\n", "ConfigH = 295\r\n"})
    EXPECT_NE(text.find(line), std::string::npos) << line;
}

// The log view shows the log's lines joined by line breaks after each
// refresh, with its end in view, whatever changed in between.
TEST_F(MainWindowTest, LogViewFollowsTheLog) {
  Start();
  struct Case {
    const char* name;
    std::vector<std::string> lines;
    std::string shown;
  };
  const Case cases[] = {
      {"empty", {}, ""},
      {"one empty line", {""}, ""},
      {"empty then Success!", {"", "Success!"}, "\nSuccess!"},
      {"Success! then empty", {"Success!", ""}, "Success!\n"},
      {"reply with CR LF pairs", {"RUN", "> RUN\r\nStarting\r\n> "}, "RUN\n> RUN\nStarting\n> "},
      {"lone CR and LF", {"a\rb\nc"}, "a\nb\nc"},
      {"line ending in a lone CR", {"RUN\r", "> ", "\r"}, "RUN\n> \n\n"},
  };
  for (const Case& c : cases) {
    ClearLog();
    for (const std::string& l : c.lines) AppendLogLine(l);
    RefreshLog();
    EXPECT_EQ(TkGetText(kLogView), c.shown) << c.name;
    size_t start = 1, end = 2, caret = 0;
    TkLogSelection(kLogView, start, end, caret);
    EXPECT_EQ(start, end) << c.name << ": nothing selected";
    EXPECT_EQ(caret, c.shown.size()) << c.name << ": caret after the last character";
    EXPECT_EQ(OutputLog.view->LineCount(), c.lines.empty() ? 0u : 1 + std::count(c.shown.begin(), c.shown.end(), '\n'))
        << c.name;
  }

  // Appends stay unseen until the refresh; a replaced last line and lines
  // after it are rebuilt, earlier lines stay.
  ClearLog();
  for (int i = 0; i < 300; ++i) AppendLogLine("line " + std::to_string(i));
  RefreshLog();
  const std::string before = TkGetText(kLogView);
  AppendLogLine("");
  AppendLogLine("x");
  EXPECT_EQ(TkGetText(kLogView), before) << "not yet refreshed";
  ReplaceLastLogLine("Success!");
  RefreshLog();
  // A rebuilt line after one that ends in "\r" still has one break before it.
  AppendLogLine("Verify\r");
  AppendLogLine("");
  RefreshLog();
  ReplaceLastLogLine("done");
  RefreshLog();
  const std::string shown = TkGetText(kLogView);
  EXPECT_TRUE(shown.ends_with("line 299\n\nSuccess!\nVerify\ndone")) << shown.substr(shown.size() - 40);
  ClearLog();
  for (int i = 0; i < 300; ++i) AppendLogLine("line " + std::to_string(i));
  AppendLogLine("");
  AppendLogLine("Success!");
  RefreshLog();
  std::string expected;
  for (int i = 0; i < 300; ++i) expected += "line " + std::to_string(i) + "\n";
  expected += "\nSuccess!";
  EXPECT_EQ(TkGetText(kLogView), expected);
  EXPECT_TRUE(TkLogEndVisible(kLogView));

  // What the user types is gone after the next refresh.
  int x = 0, y = 0;
  ScreenPoint(kMainWindow, kLogView, x, y);
  XClickAt(x, y);
  XKey("ctrl+Home");
  XKey("x y z");
  EXPECT_NE(TkGetText(kLogView), expected) << "typing reached the view";
  RefreshLog();
  EXPECT_EQ(TkGetText(kLogView), expected);
  EXPECT_EQ(OutputLog.lines[OutputLog.lines.size() - 1], "Success!");
}

}  // namespace

namespace {

// The speed offer at exit comes only for an exactly spelled "micromite" whose
// speed was switched; it is followed by a second's pause, and the answer is
// what gets saved.
TEST_F(MainWindowTest, ExitOffersTheSpeedBackOnlyWhenSwitched) {
  struct Case {
    const char* device;
    const char* speed;
    bool asked;
  };
  const Case cases[] = {
      {"micromite", "115200", true},
      {"micromite", "38400", false},
      {"Micromite", "115200", false},
      {"Arduino", "115200", false},
  };
  for (const Case& c : cases) {
    Start({std::string("Master Device = ") + c.device});
    Settings.MicromiteSpeed = c.speed;
    Settings.SavedMicromiteSpeed = "38400";
    boxes.clear();
    onDialog = [] { TkAnswerDialog(TkBoxAnswer::No); };
    TkRequestClose(kMainWindow);
    EXPECT_FALSE(Pump(1000));
    const int64_t t0 = MonotonicMs();
    RunExitSequence();
    const int64_t took = MonotonicMs() - t0;
    if (c.asked) {
      ASSERT_EQ(boxes.size(), 1u) << c.device;
      EXPECT_EQ(boxes[0].caption, "micromite");
      EXPECT_EQ(boxes[0].text, "Change baudrate back to 38400 ?");
      EXPECT_GE(took, 1000) << "the last lines stay a second";
    } else {
      EXPECT_TRUE(boxes.empty()) << c.device << " " << c.speed;
      EXPECT_LT(took, 1000);
    }
    EXPECT_NE(SettingsFileText().find(std::string("uM SerialSpeed = ") + c.speed + "\r\n"), std::string::npos)
        << "declined: the switched speed is saved";
    TearDown();
    SetUp();
  }
}

TEST_F(MainWindowTest, HexFileOnTheCommandLineIsConfirmedFirst) {
  const std::string hex = dir.File("my chips/a.hex");
  onDialog = [] { TkAnswerDialog(TkBoxAnswer::No); };
  Start({"Master Device = Arduino"}, {hex, "second.hex"});
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].caption, "Confirm, do you want to flash: ");
  EXPECT_EQ(boxes[0].text, hex + " ?\rThe file does not exist.");
  EXPECT_TRUE(OutputLog.lines.empty()) << "No: nothing is programmed";
  TearDown();
  SetUp();

  // The confirmation tells the file's size and age, so a stale build is noticed.
  MakeFolders(dir.File("my chips/"));
  WriteFile(hex, std::string(12345, 'x'));
  onDialog = [] { TkAnswerDialog(TkBoxAnswer::Yes); };
  Start({"Master Device = Arduino"}, {hex});
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_TRUE(boxes[0].text == hex + " ?\r12,345 bytes, modified 0 s ago" ||
              boxes[0].text == hex + " ?\r12,345 bytes, modified 1 s ago")
      << boxes[0].text;
  ASSERT_GE(OutputLog.lines.size(), 4u);
  EXPECT_EQ(OutputLog.lines[0], "Programming slave device");
  EXPECT_EQ(Settings.HexFile, "a.hex");
  EXPECT_EQ(TkGetText(kLogView).substr(0, 24), "Programming slave device") << "the log was refreshed";
  EXPECT_TRUE(Pump(20)) << "the loop starts afterwards";
}

}  // namespace

#ifndef _WIN32
namespace {

// Sets an environment variable for one test and puts the old value back.
struct ScopedEnv {
  std::string name;
  bool had = false;
  std::string old;
  ScopedEnv(const std::string& n, const std::string& value) : name(n) {
    if (const char* v = std::getenv(n.c_str())) {
      had = true;
      old = v;
    }
    setenv(n.c_str(), value.c_str(), 1);
  }
  ~ScopedEnv() {
    if (had)
      setenv(name.c_str(), old.c_str(), 1);
    else
      unsetenv(name.c_str());
  }
};

// The main window's programming buttons clicked for real, with the fake tool
// first on PATH.
class MainButtonsTest : public WindowedTest {
 protected:
  TempFolder tools;
  std::unique_ptr<ScopedEnv> path, script;
  void SetUp() override {
    WindowedTest::SetUp();
    InstallFakeTool(tools.path);
    WriteFile(tools.File("script"), "out hello\\r\\n");
    path = std::make_unique<ScopedEnv>("PATH", tools.path + ":" + std::getenv("PATH"));
    script = std::make_unique<ScopedEnv>("FAKE_PIC32PROG_SCRIPT", tools.File("script"));
  }
  void Click(int button) {
    int x = 0, y = 0;
    ScreenPoint(kMainWindow, button, x, y);
    XClickAt(x, y);
  }
  bool LogEndsWith(const std::string& tail) const {
    const std::string shown = TkGetText(kLogView);
    return shown.size() >= tail.size() && shown.compare(shown.size() - tail.size(), tail.size(), tail) == 0;
  }
};

TEST_F(MainButtonsTest, ProgramTargetRunsTheChosenFileThroughTheTool) {
  Start({"Master Device = Arduino", "HEX Folder = " + dir.path, "HEX File = old.hex"});
  const std::string hex = dir.File("chips/blink.hex");
  MakeFolders(dir.File("chips/"));
  WriteFile(hex, ":00000001FF\n");
  TkFileDialogState seen;
  TkDialogAnswerPath = hex;
  onDialog = [&] {
    seen = TkCurrentFileDialog();
    TkAnswerDialog(TkBoxAnswer::Ok);
  };
  Click(kProgramTargetButton);
  ASSERT_TRUE(PumpUntil([&] { return LogEndsWith("\n\n\n"); })) << TkGetText(kLogView);
  EXPECT_EQ(seen.title, "HEX file");
  EXPECT_EQ(seen.name, "old.hex");
  std::string shown = TkGetText(kLogView);
  const size_t completed = shown.find("Programming completed in ");
  ASSERT_NE(completed, std::string::npos) << shown;
  shown.replace(completed + 25, shown.find(" seconds", completed) - completed - 25, "S");
  EXPECT_EQ(shown, "Programming slave device\n-d ascii:com4 \"" + hex +
                       "\"\nhello\n\nSuccess!\nProgramming completed in S seconds\n\n\n");
  EXPECT_EQ(Settings.HexFolder, dir.File("chips/"));
  EXPECT_EQ(Settings.HexFile, "blink.hex");
}

TEST_F(MainButtonsTest, ACancelledFileDialogAddsThreeEmptyLinesAndKeepsTheLastFile) {
  Start({"Master Device = Arduino", "HEX Folder = /home/ann/old/", "HEX File = old.hex"});
  AppendLogLine("from before");
  RefreshLog();
  onDialog = [] { TkAnswerDialog(TkBoxAnswer::No); };
  Click(kProgramTargetButton);
  ASSERT_TRUE(PumpUntil([&] { return boxes.size() == 1 && LogEndsWith("\n\n\n"); })) << TkGetText(kLogView);
  EXPECT_EQ(TkGetText(kLogView), "from before\n\n\n");
  EXPECT_EQ(Settings.HexFolder, "/home/ann/old/");
  EXPECT_EQ(Settings.HexFile, "old.hex");
}

TEST_F(MainButtonsTest, ProgramMasterLoadsAnArduinoThroughTheTool) {
  Start({"Master Device = Arduino"});
  Click(kProgramMasterButton);
  const std::string expected = "Arduino program stage 1 started\nhello\n\nSuccess!\nProgram Master completed";
  EXPECT_TRUE(PumpUntil([&] { return TkGetText(kLogView) == expected; })) << TkGetText(kLogView);
  EXPECT_TRUE(boxes.empty());
}

// A run in progress is stopped by the Stop button, by Escape, or by closing
// the main window and answering Yes to stopping the run and quitting; a
// click on another button meanwhile does nothing. The input comes from
// another thread while the run serves the window, once the tool (silent for
// 20 s) has started.
TEST_F(MainButtonsTest, StopEscapeAndCloseStopARunningTool) {
  struct Case {
    const char* name;
    std::string action;  // "stop", "escape" or "close"
  };
  const Case cases[] = {{"the Stop button", "stop"}, {"the Escape key", "escape"}, {"the close box", "close"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case from a fresh start.
    AttachLogView(nullptr);
    TkCloseAllWindows();
    boxes.clear();
    WriteFile(tools.File("script"), "sleep 20000");
    ScopedEnv record("FAKE_PIC32PROG_RECORD", tools.File("record"));
    std::remove(tools.File("record").c_str());
    Start({"Master Device = Arduino"});
    const std::string hex = dir.File("blink.hex");
    WriteFile(hex, ":00000001FF\n");
    TkDialogAnswerPath = hex;
    onDialog = [] {
      // The question of the close box is answered Yes; the file dialog takes the file.
      TkAnswerDialog(TkCurrentBoxText().empty() ? TkBoxAnswer::Ok : TkBoxAnswer::Yes);
    };
    int stopX = 0, stopY = 0, infoX = 0, infoY = 0;
    ScreenPoint(kMainWindow, kStopButton, stopX, stopY);
    ScreenPoint(kMainWindow, kInfoButton, infoX, infoY);
    std::atomic<bool> acted{false};
    std::thread user([&] {
      if (!WaitUntil([&] { return ReadFile(tools.File("record")).find("cwd: ") != std::string::npos; })) return;
      std::string command;
      if (c.action == "stop") {
        command = "xdotool mousemove " + std::to_string(infoX) + " " + std::to_string(infoY) + " click 1" +
                  " mousemove " + std::to_string(stopX) + " " + std::to_string(stopY) + " click 1";
      } else if (c.action == "escape") {
        command = "xdotool mousemove " + std::to_string(stopX) + " " + std::to_string(stopY + 40) + " key Escape";
      } else {
        command = ShellQuote(KORVANE_X_CLOSE) + " $(xdotool search --name '^Korvane!$' | head -n1)";
      }
      acted = RunCommand(command).status == 0;
    });
    EXPECT_FALSE(TkControlEnabled(kStopButton)) << "Stop is greyed while nothing runs";
    Click(kProgramTargetButton);
    const int64_t until = MonotonicMs() + 20000;
    bool running = true;
    while (!LogEndsWith("\n\n\n") && running && MonotonicMs() < until) running = RunEventLoopPass(5);
    user.join();
    EXPECT_TRUE(acted.load());
    const std::string shown = TkGetText(kLogView);
    EXPECT_NE(shown.find("\nInterrupted.\n\nError code: 255\nThe run was stopped.\nProgramming completed in "),
              std::string::npos)
        << shown;
    EXPECT_LT(MonotonicMs(), until) << "the tool ran its 20 s";
    std::vector<std::string> captions;  // the boxes, not the file dialog
    for (const SeenBox& b : boxes)
      if (!b.caption.empty()) captions.push_back(b.caption + ": " + b.text);
    if (c.action == "close") {
      EXPECT_EQ(captions, std::vector<std::string>{"Run in progress: Stop the run and quit?"});
      EXPECT_FALSE(RunEventLoopPass(5)) << "the program quits once the run has ended";
    } else {
      EXPECT_EQ(captions, std::vector<std::string>{}) << "a click during the run started something";
      EXPECT_TRUE(Pump(50)) << "the program goes on";
      EXPECT_FALSE(TkControlEnabled(kStopButton)) << "Stop is greyed again";
    }
  }
}

// The master's adapter moved to another socket: the procedure finds it, the
// log says where, and the status line shows the new port afterwards.
TEST_F(MainButtonsTest, AMasterFoundOnAnotherPortShowsOnTheStatusLine) {
  FakeDeviceTree fake;
  PtyPair adapter;
  fake.UsbPort("ttyUSB1", "1-4", {"0403", "6001", "A50285BI", "FTDI", "FT232R USB UART"}, adapter.slave);
  PortScanTtyClassFolder = fake.sys;
  PortScanDeviceFolder = fake.dev;
  Start({"Master Device = Arduino", "Max port no = 32", "comport = " + fake.dev + "ttyUSB0"});
  Settings.MasterUsbId = "0403:6001";
  Settings.MasterSerialNumber = "A50285BI";
  Click(kProgramMasterButton);
  const std::string expected = "Master found on " + fake.dev + "ttyUSB1 (was " + fake.dev +
                               "ttyUSB0)\nArduino program stage 1 started\nhello\n\nSuccess!\nProgram Master completed";
  EXPECT_TRUE(PumpUntil([&] { return TkGetText(kLogView) == expected; })) << TkGetText(kLogView);
  EXPECT_EQ(TkGetText(kStatusLine), "Programming using Arduino on " + fake.dev + "ttyUSB1");
}

}  // namespace
#endif  // !_WIN32
