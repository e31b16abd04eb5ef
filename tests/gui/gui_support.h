// The windowed program in-process: a fixture that starts it with its own
// settings file and answers every box the test doesn't answer itself.
#pragma once
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "test_support.h"
#include "ui/gui/app.h"
#include "ui/gui/toolkit_testing.h"

struct SeenBox {
  std::string caption;
  std::string text;
};

class WindowedTest : public ::testing::Test {
 protected:
  TempFolder dir;
  // The serial ports the program sees: a fake tty tree (sys/class/tty/ and
  // dev/), empty unless a test adds ports to it.
  TempFolder ttyTree;
  std::string settingsPath;
  // Called while a box or the file dialog is up; the default answers OK/No.
  std::function<void()> onDialog;
  static std::vector<SeenBox> boxes;
  static WindowedTest* current;

  void SetUp() override;
  void TearDown() override;
  // Writes the default settings file with `replacements` ("key = value" lines
  // put in place of the lines with the same key) and starts the program.
  void Start(const std::vector<std::string>& replacements = {}, const std::vector<std::string>& args = {});
  // Runs loop passes for about `ms` milliseconds; false once the loop ended.
  bool Pump(int ms);
  // Runs loop passes until `done` holds (true) or `ms` milliseconds passed
  // (false).
  bool PumpUntil(const std::function<bool()>& done, int ms = 10000);
#ifndef _WIN32
  // Adds a serial port `name` (ttyUSB0, ...) to the fake tree: a tty class
  // entry with a device link and a device node linked to `device`.
  void AddFakePort(const std::string& name, const std::string& device);
#endif
  std::string SettingsFileText() const;
  // Rect of a control in screen coordinates (client origin + control).
  void ScreenPoint(int window, int control, int& x, int& y);
};

// Send real pointer and key input through the window system, and return
// once the program has received and dispatched it.
void XClickAt(int x, int y);
void XKey(const std::string& key);
#ifndef _WIN32
// Asks the window with this title to close, as its close box does.
void XCloseBox(const std::string& title);
#endif

// A window's client area as pixels, read back from the window system.
struct Image {
  int width = 0, height = 0;
  std::vector<unsigned char> rgb;
  int Luminance(int x, int y) const;
  bool operator==(const Image&) const = default;
};
Image Capture(int window);
// The bounds of the dark (text) pixels inside a rectangle; `found` is false
// when there are none.
struct Ink {
  bool found = false;
  int left = 0, top = 0, right = 0, bottom = 0;  // right and bottom inclusive
};
Ink InkIn(const Image& image, int x, int y, int width, int height);

// Saves the window's client area as PNG under the build folder.
void SaveScreenshot(int window, const std::string& name);
