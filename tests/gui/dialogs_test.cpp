#include <gtest/gtest.h>

#include "platform/paths.h"
#include "gui_support.h"
#include "settings/settings.h"
#include "ui/gui/configure_window.h"
#include "ui/gui/dialogs.h"
#include "ui/message_box.h"
#include "ui/output_log.h"

namespace {

using DialogsTest = WindowedTest;

TEST(HexDialogStart, FolderAndNameFromTheLastFile) {
  struct Case {
    const char* folder;
    const char* file;
    const char* startFolder;
    const char* startName;
  };
#ifdef _WIN32
  const Case cases[] = {
      {"", "*.hex", "", ""},
      {"C:\\chips\\", "blink.hex", "C:\\chips", "blink.hex"},
      {"C:\\chips\\", "what?.hex", "C:\\chips", ""},
      {"C:\\my chips\\", "*.hex", "C:\\my chips", ""},
      {"C:/chips/", "blink.hex", "", ""},  // "/" only: neither folder nor name
      {"", "blink.hex", "", "blink.hex"},
      {"\\", "blink.hex", "", ""},  // a "\\" in the first place does not count
      {"C:\\", "a|b.hex", "C:", ""},
      {"C:\\ann\\", "", "C:\\ann", ""},
  };
#else
  const Case cases[] = {
      {"", "*.hex", "", ""},
      {"/home/ann/chips/", "blink.hex", "/home/ann/chips", "blink.hex"},
      {"/home/ann/chips/", "what?.hex", "/home/ann/chips", ""},
      {"/home/ann/chips/", "*.hex", "/home/ann/chips", ""},
      {"C:\\chips\\", "blink.hex", "", ""},
      {"", "blink.hex", "", "blink.hex"},
      {"", "/blink.hex", "", ""},
      {"/", "blink.hex", "", ""},
      {"/home/ann/", "a|b.hex", "/home/ann", ""},
      {"/home/ann/", "tab\there.hex", "/home/ann", ""},
      {"/home/ann/", "", "/home/ann", ""},
  };
#endif
  for (const Case& c : cases) {
    const HexDialogStart s = HexDialogStartFrom(c.folder, c.file);
    EXPECT_EQ(s.folder, c.startFolder) << c.folder << c.file;
    EXPECT_EQ(s.name, c.startName) << c.folder << c.file;
  }
}

TEST_F(DialogsTest, InfoBoxShowsTheTwentyPiecesAsLines) {
  Start();
  onDialog = [] {
    SaveScreenshot(kTkDialogWindow, "info");
    TkAnswerDialog(TkBoxAnswer::Ok);
  };
  ShowInfo();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].caption, "Info");
  const std::string text = boxes[0].text;
  std::vector<std::string> lines;
  size_t from = 0;
  for (size_t at; (at = text.find('\r', from)) != std::string::npos; from = at + 1)
    lines.push_back(text.substr(from, at - from));
  EXPECT_EQ(from, text.size()) << "the text ends with a line end";
  ASSERT_EQ(lines.size(), 25u);
  EXPECT_EQ(lines[0], "Korvane");
  EXPECT_EQ(lines[24], " ");
  const size_t blanks[] = {1, 10, 14, 19, 24};
  for (size_t b : blanks) EXPECT_EQ(lines[b], " ") << b;
  EXPECT_EQ(lines[23], "This GUI by Emberholt");
  EXPECT_EQ(lines[16], "calls the external program pic32prog.exe to progam your target chip.");
}

TEST_F(DialogsTest, ConfirmFlashAnswersWithThePathOrNothing) {
  Start();
  const std::string path = "/home/ann/my chips/a.hex";
  onDialog = [this] {
    int x = 0, y = 0, w = 0, h = 0;
    TkWindowOuterPosition(kTkDialogWindow, x, y);
    TkWindowInnerSize(kTkDialogWindow, w, h);
    std::system(("xdotool mousemove " + std::to_string(x + w / 2) + " " + std::to_string(y + 10)).c_str());
    XKey("Return");
    if (TkDialogPending()) TkAnswerDialog(TkBoxAnswer::No);
  };
  EXPECT_EQ(ConfirmFlash(path), path) << "Enter answers Yes";
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].caption, "Confirm, do you want to flash: ");
  EXPECT_EQ(boxes[0].text, path + " ?\rThe file does not exist.");
  onDialog = [] { TkAnswerDialog(TkBoxAnswer::No); };
  EXPECT_EQ(ConfirmFlash(path), "");
}

// Every box is modal for the whole program, and puts back exactly the
// windows it disabled.
TEST_F(DialogsTest, BoxesBlockTheOtherWindows) {
  Start({"ConfigY = 540"});  // below the main window, both in reach
  TkClickControl(kConfigureButton);
  ASSERT_TRUE(PumpUntil([] { return TkWindowExists(kConfigureWindow); }));
  boxes.clear();

  int ix = 0, iy = 0, ax = 0, ay = 0;
  ScreenPoint(kMainWindow, kInfoButton, ix, iy);
  ScreenPoint(kConfigureWindow, kArduinoOption, ax, ay);
  bool mainEnabled = true, configEnabled = true;
  onDialog = [&] {
    mainEnabled = TkWindowEnabled(kMainWindow);
    configEnabled = TkWindowEnabled(kConfigureWindow);
    // Real clicks on "?" and on "Arduino Master" while the box is up.
    XClickAt(ix, iy);
    XClickAt(ax, ay);
    TkAnswerDialog(TkBoxAnswer::Ok);
  };
  ShowMessageBox("OOPS!", "No com ports found", BoxButtons::Ok);
  EXPECT_FALSE(mainEnabled);
  EXPECT_FALSE(configEnabled);
  EXPECT_TRUE(TkWindowEnabled(kMainWindow));
  EXPECT_TRUE(TkWindowEnabled(kConfigureWindow));
  onDialog = nullptr;
  Pump(100);
  EXPECT_EQ(boxes.size(), 1u) << "the click on \"?\" reached the program";
  EXPECT_EQ(Settings.MasterDevice, "micromite") << "the click on \"Arduino Master\" reached the program";
  EXPECT_TRUE(TkIsChecked(kMicromiteOption));

  // Afterwards both windows take input again.
  XClickAt(ax, ay);
  EXPECT_TRUE(PumpUntil([] { return Settings.MasterDevice == "Arduino"; })) << Settings.MasterDevice;
  XClickAt(ix, iy);
  EXPECT_TRUE(PumpUntil([&] { return boxes.size() == 2; })) << "the info box";

  // A window disabled before the box stays disabled after it.
  TkEnableWindow(kConfigureWindow, false);
  onDialog = [] { TkAnswerDialog(TkBoxAnswer::Yes); };
  EXPECT_EQ(ShowMessageBox("micromite", "Change baudrate back to 38400 ?", BoxButtons::YesNo), BoxAnswer::Yes);
  EXPECT_TRUE(TkWindowEnabled(kMainWindow));
  EXPECT_FALSE(TkWindowEnabled(kConfigureWindow));
}

#ifndef _WIN32
// The box is the program's own here (on Windows it is MessageBoxW, which
// wraps its text and leaves the disabled windows' controls as they look).

// The windows behind a box keep their look: the last lines of the log stay
// readable under the question asked at exit.
TEST_F(DialogsTest, TheWindowsBehindABoxLookAsBefore) {
  Start();
  for (const char* line : {"Programming slave device", "Baud Rate changed to 115200", "", "Success!",
                           "Programming completed in 9.342 seconds"})
    AppendLogLine(line);
  RefreshLog();
  const Image before = Capture(kMainWindow);
  ASSERT_GT(before.width, 0);
  Image during;
  int bx = 0, by = 0, bw = 0, bh = 0, mx = 0, my = 0;
  onDialog = [&] {
    during = Capture(kMainWindow);
    TkWindowOuterPosition(kTkDialogWindow, bx, by);
    TkWindowInnerSize(kTkDialogWindow, bw, bh);
    TkWindowOuterPosition(kMainWindow, mx, my);
    TkAnswerDialog(TkBoxAnswer::No);
  };
  ShowMessageBox("micromite", "Change baudrate back to 38400 ?", BoxButtons::YesNo);
  ASSERT_EQ(during.width, before.width);
  ASSERT_EQ(during.height, before.height);
  // Every pixel outside the box (without a window manager the outer position
  // is the client area's).
  int differ = 0;
  for (int y = 0; y < before.height; ++y)
    for (int x = 0; x < before.width; ++x) {
      const bool underBox = x + mx >= bx && x + mx < bx + bw && y + my >= by && y + my < by + bh;
      if (!underBox && before.Luminance(x, y) != during.Luminance(x, y)) ++differ;
    }
  EXPECT_EQ(differ, 0) << "pixels of the main window changed while the box was up";
}

// Escape and the close box answer a box with an OK button; a question is
// answered only by its buttons.
TEST_F(DialogsTest, OnlyItsButtonsAnswerAQuestion) {
  Start();
  struct Case {
    BoxButtons buttons;
    const char* way;  // "Escape" or "close box"
    bool answers;
  };
  const Case cases[] = {
      {BoxButtons::Ok, "Escape", true},
      {BoxButtons::Ok, "close box", true},
      {BoxButtons::YesNo, "Escape", false},
      {BoxButtons::YesNo, "close box", false},
  };
  for (const Case& c : cases) {
    const std::string name = std::string(c.buttons == BoxButtons::Ok ? "OK box, " : "Yes/No box, ") + c.way;
    bool answered = false;
    onDialog = [&] {
      if (std::string(c.way) == "Escape") {
        // The keys go to the window under the pointer.
        int x = 0, y = 0, w = 0, h = 0;
        TkWindowOuterPosition(kTkDialogWindow, x, y);
        TkWindowInnerSize(kTkDialogWindow, w, h);
        std::system(("xdotool mousemove " + std::to_string(x + w / 2) + " " + std::to_string(y + 10)).c_str());
        XKey("Escape");
      } else {
        XCloseBox("micromite");
      }
      answered = !TkDialogPending();
      if (!answered) TkAnswerDialog(TkBoxAnswer::Yes);
    };
    const BoxAnswer answer = ShowMessageBox("micromite", "Change baudrate back to 38400 ?", c.buttons);
    EXPECT_EQ(answered, c.answers) << name;
    EXPECT_EQ(answer, c.buttons == BoxButtons::Ok ? BoxAnswer::Ok : BoxAnswer::Yes) << name;
  }
}

// A text wider than a box should be is broken into lines, at blanks where it
// has them and inside a long path where it has none.
TEST_F(DialogsTest, LongTextsWrapInsideTheBox) {
  Start();
  std::string path = "/home/ann/";
  for (int i = 0; i < 12; ++i) path += "a-rather-long-folder-name/";
  std::string sentence;
  for (int i = 0; i < 8; ++i) sentence += "The quick brown fox jumps over the lazy dog. ";
  for (const std::string& text : {"Couldn't open " + path + "pic32prog.bas", sentence}) {
    Image image;
    int w = 0, h = 0;
    onDialog = [&] {
      TkWindowInnerSize(kTkDialogWindow, w, h);
      image = Capture(kTkDialogWindow);
      TkAnswerDialog(TkBoxAnswer::Ok);
    };
    ShowMessageBox("Information", text, BoxButtons::Ok);
    ASSERT_GT(image.width, 0) << text;
    EXPECT_LE(w, 640) << text;
    const Ink ink = InkIn(image, 0, 0, image.width, image.height - 44);  // above the button
    ASSERT_TRUE(ink.found) << text;
    EXPECT_LT(ink.right, image.width - 8) << text << ": the text reaches the box's edge";
    EXPECT_GT(ink.bottom - ink.top, 30) << text << ": not on several lines";
  }
}
#endif  // !_WIN32

TEST_F(DialogsTest, FileDialogStartsFromTheLastFile) {
  Start();
  TempFolder chips;
  Settings.HexFolder = chips.path;
  Settings.HexFile = "blink.hex";
  TkFileDialogState seen;
  TkDialogAnswerPath = chips.File("new.hex");  // does not exist: that is allowed
  onDialog = [&] {
    seen = TkCurrentFileDialog();
    bool mainEnabled = TkWindowEnabled(kMainWindow);
    EXPECT_FALSE(mainEnabled);
    TkAnswerDialog(TkBoxAnswer::Ok);
  };
  EXPECT_EQ(ChooseHexFile(), chips.File("new.hex"));
  EXPECT_EQ(seen.title, "HEX file");
  EXPECT_EQ(seen.folder.back() == PathSeparator() ? seen.folder : seen.folder + PathSeparator(), chips.path);
  EXPECT_EQ(seen.name, "blink.hex");
  EXPECT_EQ(seen.filter, "HEX (*.hex)");

  // The defaults: no name in the field, the HEX filter, the current folder.
  Settings.HexFolder = "";
  Settings.HexFile = "*.hex";
  onDialog = [&] {
    seen = TkCurrentFileDialog();
    TkAnswerDialog(TkBoxAnswer::No);
  };
  EXPECT_EQ(ChooseHexFile(), "");
  EXPECT_EQ(seen.name, "");
  EXPECT_EQ(seen.filter, "HEX (*.hex)");

  // Cancelling, a folder that doesn't exist and a path too long for the
  // buffer all give "".
  onDialog = [] { TkAnswerDialog(TkBoxAnswer::No); };
  EXPECT_EQ(ChooseHexFile(), "");
  onDialog = [] { TkAnswerDialog(TkBoxAnswer::Ok); };
  TkDialogAnswerPath = chips.File("missing/a.hex");
  EXPECT_EQ(ChooseHexFile(), "");
  TkDialogAnswerPath = chips.File(std::string(260, 'a') + ".hex");
  EXPECT_EQ(ChooseHexFile(), "");
}

}  // namespace
