// The window system under the program's windows: events, minimised windows,
// and the Win32 log view's offsets, on whatever toolkit backend the build has.
#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>

#include "platform/text.h"
#endif

#include "gui_support.h"
#include "ui/output_log.h"

namespace {

using WindowSystemTest = WindowedTest;

// What another window reported stays queued while a window opens; only the
// new window's own first reports are dropped.
TEST_F(WindowSystemTest, OpeningAWindowKeepsTheEventsOfOtherWindows) {
  Start();
  Pump(50);
  TkRequestClose(kMainWindow);  // queued, not yet taken
  constexpr int kOther = 77;
  ASSERT_TRUE(TkOpenWindow(kOther, 240, 220, 200, 100, "Other", TkWindowStyle::Sizable));
  bool closeSeen = false;
  TkEvent e;
  while (TkTakeEvent(e))
    if (e.window == kMainWindow && e.kind == TkEventKind::Close) closeSeen = true;
  EXPECT_TRUE(closeSeen);
  TkDestroyWindow(kOther);
}

#ifdef _WIN32

// The window of the program with this title.
HWND TopLevel(const wchar_t* title) { return FindWindowW(L"KorvaneWindow", title); }

// A minimised window reports the outer position and the client size it
// returns to, in screen coordinates, as a normal one does: the settings of a
// window minimised at exit hold screen coordinates.
TEST_F(WindowSystemTest, AMinimisedWindowReportsThePlaceItReturnsTo) {
  Start();
  // A task bar along the top and the left: the work area starts away from
  // the screen's corner, and Windows counts the restored place from there.
  // (Wine 8 keeps the work area at the screen for both, so under it this
  // checks only that the place comes back unchanged.)
  RECT screenWork{};
  ASSERT_TRUE(SystemParametersInfoW(SPI_GETWORKAREA, 0, &screenWork, 0));
  RECT work = screenWork;
  work.left += 40;
  work.top += 60;
  ASSERT_TRUE(SystemParametersInfoW(SPI_SETWORKAREA, 0, &work, 0));
  struct Restore {
    RECT r;
    ~Restore() { SystemParametersInfoW(SPI_SETWORKAREA, 0, &r, 0); }
  } restore{screenWork};
  constexpr int kOther = 78;
  ASSERT_TRUE(TkOpenWindow(kOther, 310, 260, 300, 150, "Minimised", TkWindowStyle::Sizable));
  Pump(50);
  int x = 0, y = 0, w = 0, h = 0;
  ASSERT_TRUE(TkWindowOuterPosition(kOther, x, y));
  ASSERT_TRUE(TkWindowInnerSize(kOther, w, h));
  EXPECT_EQ(std::vector<int>({x, y, w, h}), std::vector<int>({310, 260, 300, 150}));
  HWND hwnd = TopLevel(L"Minimised");
  ASSERT_NE(hwnd, nullptr);
  ShowWindow(hwnd, SW_MINIMIZE);
  Pump(50);
  ASSERT_TRUE(IsIconic(hwnd));
  ASSERT_TRUE(TkWindowOuterPosition(kOther, x, y));
  ASSERT_TRUE(TkWindowInnerSize(kOther, w, h));
  EXPECT_EQ(std::vector<int>({x, y, w, h}), std::vector<int>({310, 260, 300, 150}));
  TkDestroyWindow(kOther);
}

// Line noise (a console at the wrong speed) gives bytes that are no UTF-8;
// the control shows each as MultiByteToWideChar decodes it. Program Master's
// progress line after them is rewritten on every refresh and must be cut
// exactly where it starts.
TEST_F(WindowSystemTest, NoiseInAReplyKeepsTheProgressLineAfterItExact) {
  Start();
  const std::vector<std::string> noises = {
      "\xFF\xFE\x80\x80> ",                 // lone bytes that start or continue nothing
      "\xF0\x9F\x94 \xE2\x82 \xC3",          // sequences cut short
      "\xF8\x88\x80\x80\x80 \xC0\xAF \xED\xA0\x80",  // overlong, five-byte, surrogate
      "\xF4\x90\x80\x80 \xF0\x9F\x94\x8C \x9F\x9F\x9F\x9F",  // above U+10FFFF, then a real plug
  };
  for (const std::string& noise : noises) {
    SCOPED_TRACE(Visible(noise));
    ClearLog();
    AppendLogLine("Program stage 1 started");
    AppendLogLine("Connected to Master at 38400");
    AppendLogLine(noise);
    AppendLogLine("*");
    RefreshLog();
    std::string progress = "*";
    for (int i = 0; i < 6; ++i) {
      progress += i < 3 ? '*' : '.';
      ReplaceLastLogLine(progress);
      RefreshLog();
    }
    AppendLogLine("Program Master completed");
    RefreshLog();
    const std::string raw =
        "Program stage 1 started\nConnected to Master at 38400\n" + noise + "\n" + progress + "\nProgram Master completed";
    EXPECT_EQ(Visible(TkGetText(kLogView)), Visible(WideToUtf8(Utf8ToWide(raw))));
    size_t start = 1, end = 2, caret = 0;
    TkLogSelection(kLogView, start, end, caret);
    EXPECT_EQ(caret, raw.size());
    EXPECT_EQ(OutputLog.view->LineCount(), 5u);
  }
}

#endif  // _WIN32

}  // namespace
