// The toolkit layer's own rules, the same on every backend: how boxes are
// answered, what a box does with no display, and which events survive the
// destruction of windows.
#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#endif

#include <cstdio>
#include <cstdlib>
#include <string>

#include "gui_support.h"

namespace {

using ToolkitTest = WindowedTest;

// The first answer to a box counts: the box is pending until then and not
// after, and a second answer changes nothing.
TEST_F(ToolkitTest, TheFirstAnswerToABoxCounts) {
  Start();
  struct Case {
    TkBoxButtons buttons;
    TkBoxAnswer first, second, result;
  };
  const Case cases[] = {
      {TkBoxButtons::YesNo, TkBoxAnswer::Yes, TkBoxAnswer::No, TkBoxAnswer::Yes},
      {TkBoxButtons::YesNo, TkBoxAnswer::No, TkBoxAnswer::Yes, TkBoxAnswer::No},
      {TkBoxButtons::Ok, TkBoxAnswer::Ok, TkBoxAnswer::No, TkBoxAnswer::Ok},
  };
  for (const Case& c : cases) {
    bool pendingBefore = false, pendingAfter = true;
    onDialog = [&] {
      pendingBefore = TkDialogPending();
      TkAnswerDialog(c.first);
      pendingAfter = TkDialogPending();
      TkAnswerDialog(c.second);
    };
    EXPECT_EQ(TkMessageBox("Question", "Which?", c.buttons), c.result);
    EXPECT_TRUE(pendingBefore);
    EXPECT_FALSE(pendingAfter);
    EXPECT_FALSE(TkDialogPending()) << "no box is up";
  }
}

// A box answered by the user's key is no longer pending: the key, already
// sent, is served before the answer is looked at.
TEST_F(ToolkitTest, ABoxTheUserAnsweredIsNotPending) {
  Start();
  bool pendingAfterKey = true;
  onDialog = [&] {
#ifndef _WIN32
    // No window manager gives the box the focus: the pointer does.
    int x = 0, y = 0, w = 0, h = 0;
    TkWindowOuterPosition(kTkDialogWindow, x, y);
    TkWindowInnerSize(kTkDialogWindow, w, h);
    std::system(("xdotool mousemove " + std::to_string(x + w / 2) + " " + std::to_string(y + 10)).c_str());
#endif
    XKey("Return");
    pendingAfterKey = TkDialogPending();
  };
  EXPECT_EQ(TkMessageBox("Question", "Which?", TkBoxButtons::YesNo), TkBoxAnswer::Yes);
  EXPECT_FALSE(pendingAfterKey);
}

// With no display there is no one to ask: nothing is shown, an OK box gives
// OK and a question No. (In a process of its own, which has opened no
// display.)
TEST(ToolkitWithoutDisplay, BoxesGiveTheSafeAnswerUnasked) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        bool shown = false;
        static bool* seen = &shown;
        TkDialogShownHook = [] { *seen = true; };
        const bool ok = TkMessageBox("Info", "Nothing", TkBoxButtons::Ok) == TkBoxAnswer::Ok;
        const bool no = TkMessageBox("Question", "Really?", TkBoxButtons::YesNo) == TkBoxAnswer::No;
        std::exit(ok && no && !shown ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

// Destroying a window drops its own events and keeps those of the others;
// closing every window leaves none.
TEST_F(ToolkitTest, DestroyedWindowsLeaveNoEvents) {
  Start();
  Pump(50);
  constexpr int kOther = 79;
  ASSERT_TRUE(TkOpenWindow(kOther, 260, 240, 200, 100, "Other", TkWindowStyle::Sizable));
  TkRequestClose(kOther);
  TkRequestClose(kMainWindow);
  TkDestroyWindow(kOther);
  bool mainClose = false, other = false;
  TkEvent e;
  while (TkTakeEvent(e)) {
    if (e.window == kOther) other = true;
    if (e.window == kMainWindow && e.kind == TkEventKind::Close) mainClose = true;
  }
  EXPECT_TRUE(mainClose);
  EXPECT_FALSE(other);

  ASSERT_TRUE(TkOpenWindow(kOther, 260, 240, 200, 100, "Other", TkWindowStyle::Sizable));
  TkRequestClose(kOther);
  TkRequestClose(kMainWindow);
  TkCloseAllWindows();
  EXPECT_FALSE(TkTakeEvent(e)) << "event of window " << e.window;
}

// The windows carry the program's icon, share/korvane-48.png, at its size.
TEST_F(ToolkitTest, WindowsCarryTheIconFromShare) {
  Start();
  Pump(50);
#ifdef _WIN32
  // share/korvane.ico, in the sizes the title bar and the task bar ask for.
  HWND window = FindWindowW(L"KorvaneWindow", L"Korvane!");
  ASSERT_TRUE(window);
  const std::pair<int, int> icons[] = {{GCLP_HICON, GetSystemMetrics(SM_CXICON)},
                                       {GCLP_HICONSM, GetSystemMetrics(SM_CXSMICON)}};
  for (auto [which, size] : icons) {
    HICON icon = reinterpret_cast<HICON>(GetClassLongPtrW(window, which));
    ICONINFO info{};
    ASSERT_TRUE(icon && GetIconInfo(icon, &info)) << which;
    BITMAP bitmap{};
    ASSERT_TRUE(GetObjectW(info.hbmColor, sizeof bitmap, &bitmap)) << which;
    EXPECT_EQ(bitmap.bmWidth, size) << which;
    EXPECT_EQ(bitmap.bmHeight, size) << which;
    DeleteObject(info.hbmColor);
    DeleteObject(info.hbmMask);
  }
#else
  // share/korvane-48.png: "_NET_WM_ICON = 48, 48, <pixels>...", the width
  // and height first.
  int width = 0, height = 0;
  const CommandResult r = RunCommand("xprop -name 'Korvane!' -notype 32c _NET_WM_ICON");
  ASSERT_EQ(r.status, 0) << r.err;
  ASSERT_EQ(std::sscanf(r.out.c_str(), "_NET_WM_ICON = %d, %d", &width, &height), 2) << r.out.substr(0, 80);
  EXPECT_EQ(width, 48);
  EXPECT_EQ(height, 48);
#endif
}

}  // namespace
