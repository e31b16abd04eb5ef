// The toolkit backend on plain Win32: user32 windows and common controls, a
// rich-edit control for the log, MessageBoxW and GetOpenFileNameW, the
// taskbar button's progress (ITaskbarList3); the native calls
// toolkit_core.cpp asks for.
//
// Text is UTF-8 everywhere in the program; it becomes UTF-16 only at the
// calls here.
#include <windows.h>
#include <commctrl.h>
#include <commdlg.h>
#include <richedit.h>
#include <shellapi.h>
#include <shlobj.h>
#include <shobjidl.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <map>

#include "platform/text.h"
#include "ui/gui/toolkit_backend.h"

struct TkNativeWindow {
  HWND hwnd = nullptr;
  bool wasTopmost = false;  // a stay-on-top window while a box holds it
  int dpi = 96;             // of the monitor the window is on
};

// What the program wrote into a log view, kept beside the control so that
// byte offsets (UTF-8, "\n" breaks) map to the control's character positions.
struct LogText {
  std::string text;
  std::string pending;      // the end of `text`, not yet handed to the control
  bool userEdited = false;  // the control's text differs from `text`
  bool resync = false;      // `text` must be read back from the control
};

struct TkNativeControl {
  HWND hwnd = nullptr;    // the control; a spin field's edit
  HWND arrows = nullptr;  // a spin field's up-down control
  TkNativeWindow* parent = nullptr;
  int low = 0;            // a spin field's lowest value
  RECT place{};           // where the program put it, in 96-DPI units (a spin field: edit and arrows together)
  bool logFont = false;   // shows the log font, not the window's
  LogText log;            // a log view's text
  std::vector<std::string> items;  // a drop-down list's
  int listHeight = 0;     // a drop-down list's opened list, below its place (96-DPI units)
};

namespace {

constexpr wchar_t kWindowClass[] = L"KorvaneWindow";
constexpr DWORD kWindowStyle = WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN;
constexpr DWORD kWindowExStyle = 0;

struct Win32Record {
  HINSTANCE instance = nullptr;
  std::map<HWND, POINT> placementOffsets;  // screen minus placement position, per window
  // Rich edit: "RichEdit20W" breaks paragraphs with one "\r", the old
  // "RichEdit" with "\r\n".
  const wchar_t* logClass = nullptr;
  size_t breakWidth = 1;
  std::map<int, HFONT> uiFonts, logFonts;  // by DPI
  std::string logFontName;
  // The file dialog that is up.
  bool fileDialogUp = false;
  size_t fileNameCapacity = 0;  // characters of the file dialog's name buffer
  TkOpenFileOptions fileOptions;
  // The taskbar's progress on the buttons of the windows; null where the
  // shell offers none (before Windows 7). Wine 8 has no taskbar to show it.
  bool taskbarTried = false;
  ITaskbarList3* taskbar = nullptr;
};

Win32Record Wk;

int WindowIdOf(HWND hwnd) {
  for (auto& [id, w] : TkCore.windows)
    if (w.native->hwnd == hwnd) return id;
  return -1;
}

int ControlIdOfHandle(HWND hwnd) {
  for (auto& [id, c] : TkCore.controls)
    if (c.native->hwnd == hwnd || (c.native->arrows && c.native->arrows == hwnd)) return id;
  return -1;
}

// Each "\n" becomes "\r\n", for controls that break lines there.
std::wstring WithCrLf(const std::string& text) {
  std::string out;
  out.reserve(text.size() + 16);
  for (char ch : text) {
    if (ch == '\n') out += '\r';
    out += ch;
  }
  return Utf8ToWide(out);
}

std::wstring WindowText(HWND hwnd) {
  const int n = GetWindowTextLengthW(hwnd);
  std::wstring text(static_cast<size_t>(n) + 1, L'\0');
  const int got = GetWindowTextW(hwnd, text.data(), n + 1);
  text.resize(static_cast<size_t>(std::max(0, got)));
  return text;
}

// ---- Log view positions ---------------------------------------------------------

// Characters of the control for `bytes` of the program's text: UTF-16 units
// exactly as MultiByteToWideChar(CP_UTF8) makes them when the text goes into
// the control (each invalid byte, noise from a line at the wrong speed, among
// them), with each "\n" counting as the control's paragraph break.
LONG ControlLength(const char* bytes, size_t n) {
  LONG units = 0;
  size_t breaks = 0;
  for (size_t i = 0; i < n; ++i)
    if (bytes[i] == '\n') ++breaks;
  // In pieces that fit an int; "\n" ends every sequence, so pieces cut after
  // one decode as the whole does.
  constexpr size_t kPiece = 1 << 24;
  size_t from = 0;
  while (from < n) {
    size_t to = n;
    if (n - from > kPiece) {
      to = from + kPiece;
      while (to > from && bytes[to - 1] != '\n') --to;
      if (to == from) to = from + kPiece;
    }
    units += MultiByteToWideChar(CP_UTF8, 0, bytes + from, static_cast<int>(to - from), nullptr, 0);
    from = to;
  }
  return units + static_cast<LONG>(breaks * (Wk.breakWidth - 1));
}

// The byte offset in `text` of the control's character position `pos`: the
// start of the line that holds it, then the longest part of that line that
// makes no more than the units left.
size_t ByteOffset(const std::string& text, LONG pos) {
  size_t lineStart = 0;
  LONG units = 0;
  for (;;) {
    size_t lineEnd = text.find('\n', lineStart);
    if (lineEnd == std::string::npos) lineEnd = text.size();
    const LONG lineUnits = ControlLength(text.data() + lineStart, lineEnd - lineStart);
    if (units + lineUnits >= pos || lineEnd == text.size()) {
      const LONG left = pos - units;
      if (left >= lineUnits) return lineEnd;
      size_t low = 0, high = lineEnd - lineStart;  // ControlLength(low) <= left < ControlLength(high)
      while (high - low > 1) {
        const size_t mid = low + (high - low) / 2;
        if (ControlLength(text.data() + lineStart, mid) <= left)
          low = mid;
        else
          high = mid;
      }
      return lineStart + low;
    }
    units += lineUnits + static_cast<LONG>(Wk.breakWidth);
    if (units > pos) return lineEnd;  // inside a "\r\n" break
    lineStart = lineEnd + 1;
  }
}

struct ProgramEdit {
  ProgramEdit() { ++TkCore.programEdit; }
  ~ProgramEdit() { --TkCore.programEdit; }
};

// The log's text as the control holds it, in the program's terms.
std::string ReadLogControl(HWND hwnd) {
  GETTEXTLENGTHEX gl{GTL_NUMCHARS | GTL_PRECISE, 1200};
  const LRESULT n = SendMessageW(hwnd, EM_GETTEXTLENGTHEX, reinterpret_cast<WPARAM>(&gl), 0);
  std::wstring text;
  if (n >= 0) {
    text.assign(static_cast<size_t>(n) + 1, L'\0');
    GETTEXTEX gt{};
    gt.cb = static_cast<DWORD>(text.size() * sizeof(wchar_t));
    gt.flags = GT_DEFAULT;
    gt.codepage = 1200;
    const LRESULT got = SendMessageW(hwnd, EM_GETTEXTEX, reinterpret_cast<WPARAM>(&gt),
                                     reinterpret_cast<LPARAM>(text.data()));
    if (got > 0 || n == 0) {
      text.resize(static_cast<size_t>(got));
    } else {
      text = WindowText(hwnd);  // the old rich edit has no EM_GETTEXTEX
    }
  }
  return TkFoldLineBreaks(WideToUtf8(text));
}

LogText& LogOf(TkNativeControl* c) {
  LogText& log = c->log;
  if (log.resync) {
    log.text = ReadLogControl(c->hwnd);
    log.resync = false;
  }
  return log;
}

// Appends go to the control in one piece, when it is next looked at or the
// window system runs: a rich edit lays its text out anew for every insertion.
void FlushLog(TkNativeControl* c) {
  LogText& log = c->log;
  if (log.pending.empty()) return;
  std::string native;
  native.reserve(log.pending.size() + log.pending.size() / 16);
  for (char ch : log.pending) {
    if (ch == '\n')
      native += Wk.breakWidth == 1 ? "\r" : "\r\n";
    else
      native += ch;
  }
  log.pending.clear();
  ProgramEdit edit;
  CHARRANGE end{-1, -1};
  SendMessageW(c->hwnd, EM_EXSETSEL, 0, reinterpret_cast<LPARAM>(&end));
  SendMessageW(c->hwnd, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(Utf8ToWide(native).c_str()));
}

void FlushAllLogs() {
  for (auto& [id, c] : TkCore.controls)
    if (c.kind == TkKind::Log) FlushLog(c.native);
}

// The log of a control with everything appended already in the control.
LogText& FlushedLog(TkNativeControl* c) {
  LogText& log = LogOf(c);
  FlushLog(c);
  return log;
}

// ---- Modal boxes ----------------------------------------------------------------

// The program's foreground window, or none when another program has the
// foreground.
HWND BoxOwner() {
  HWND fg = GetForegroundWindow();
  if (!fg) return nullptr;
  DWORD pid = 0;
  GetWindowThreadProcessId(fg, &pid);
  return pid == GetCurrentProcessId() ? fg : nullptr;
}

void CALLBACK HookTimerProc(HWND, UINT, UINT_PTR id, DWORD) {
  KillTimer(nullptr, id);
  if (TkDialogShownHook) TkDialogShownHook();
}

UINT_PTR ArmHook() { return TkDialogShownHook ? SetTimer(nullptr, 0, 50, HookTimerProc) : 0; }

// The box or dialog that is up: the thread's visible dialog window.
BOOL CALLBACK FindDialog(HWND h, LPARAM data) {
  wchar_t cls[32] = {};
  GetClassNameW(h, cls, 32);
  if (wcscmp(cls, L"#32770") == 0 && IsWindowVisible(h)) {
    *reinterpret_cast<HWND*>(data) = h;
    return FALSE;
  }
  return TRUE;
}

HWND CurrentDialog() {
  HWND found = nullptr;
  EnumThreadWindows(GetCurrentThreadId(), FindDialog, reinterpret_cast<LPARAM>(&found));
  return found;
}

// ---- Window procedure -----------------------------------------------------------

void NotePlacementOffset(HWND h);
RECT OuterRect(int width, int height, int dpi);
void ChangeDpi(HWND hwnd, int dpi, const RECT& suggested);

// Escape pressed in one of our windows, whichever of its controls has the
// focus, is the window's. A window a box holds is disabled and gets no keys.
void NoteEscape(HWND from) {
  HWND root = GetAncestor(from, GA_ROOT);
  const int id = root ? WindowIdOf(root) : -1;
  if (id >= 0 && IsWindowEnabled(root)) TkPushEvent(TkEventKind::Escape, id, -1);
}

// Every control sees its keys here first, whoever serves the message queue.
LRESULT CALLBACK ControlSubclass(HWND h, UINT msg, WPARAM wParam, LPARAM lParam, UINT_PTR, DWORD_PTR) {
  if (msg == WM_KEYDOWN && wParam == VK_ESCAPE) NoteEscape(h);
  if (msg == WM_NCDESTROY) RemoveWindowSubclass(h, ControlSubclass, 0);
  return DefSubclassProc(h, msg, wParam, lParam);
}

void OnCommand(HWND window, WPARAM wParam, LPARAM lParam) {
  const int windowId = WindowIdOf(window);
  HWND from = reinterpret_cast<HWND>(lParam);
  // A window with keyboard navigation gets Escape as IsDialogMessage turns it.
  if (!from && LOWORD(wParam) == IDCANCEL && HIWORD(wParam) == 0) NoteEscape(window);
  if (windowId < 0 || !from) return;
  const int id = ControlIdOfHandle(from);
  const TkControlRecord* c = TkFindControl(id);
  if (!c) return;
  const UINT code = HIWORD(wParam);
  switch (c->kind) {
    case TkKind::Button:
      if (code == BN_CLICKED) TkPushEvent(TkEventKind::Click, windowId, id);
      break;
    case TkKind::Option:
      if (code == BN_CLICKED) TkPushEvent(TkEventKind::Select, windowId, id);
      break;
    case TkKind::Check:
      if (code == BN_CLICKED) TkPushEvent(TkEventKind::Click, windowId, id);
      break;
    case TkKind::DropDown:
      // The user's choice, also of the item already shown.
      if (code == CBN_SELENDOK && SendMessageW(from, CB_GETCURSEL, 0, 0) != CB_ERR)
        TkPushEvent(TkEventKind::Select, windowId, id);
      break;
    case TkKind::List:
      if ((code == LBN_SELCHANGE || code == LBN_DBLCLK) && SendMessageW(from, LB_GETCURSEL, 0, 0) != LB_ERR)
        TkPushEvent(TkEventKind::Select, windowId, id);
      break;
    case TkKind::Log:
      if (code == EN_CHANGE && TkCore.programEdit == 0) {
        c->native->log.userEdited = true;
        c->native->log.resync = true;
      }
      break;
    default:
      break;
  }
}

LRESULT CALLBACK WindowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  switch (msg) {
    case WM_COMMAND:
      OnCommand(hwnd, wParam, lParam);
      return 0;
    case WM_KEYDOWN:
      if (wParam == VK_ESCAPE) NoteEscape(hwnd);
      break;
    case WM_CLOSE: {
      // A request only: the program decides when the window goes.
      const int id = WindowIdOf(hwnd);
      if (id >= 0) TkPushEvent(TkEventKind::Close, id, -1);
      return 0;
    }
    case WM_WINDOWPOSCHANGED:
      NotePlacementOffset(hwnd);
      break;
    case WM_GETMINMAXINFO: {
      const int id = WindowIdOf(hwnd);
      auto it = TkCore.windows.find(id);
      if (id >= 0 && it != TkCore.windows.end() && it->second.minWidth > 0) {
        const RECT r = OuterRect(it->second.minWidth, it->second.minHeight, it->second.native->dpi);
        MINMAXINFO* mm = reinterpret_cast<MINMAXINFO*>(lParam);
        mm->ptMinTrackSize.x = r.right - r.left;
        mm->ptMinTrackSize.y = r.bottom - r.top;
        return 0;
      }
      break;
    }
    case WM_DROPFILES: {
      HDROP drop = reinterpret_cast<HDROP>(wParam);
      std::vector<std::string> paths;
      const UINT count = DragQueryFileW(drop, 0xFFFFFFFF, nullptr, 0);
      for (UINT i = 0; i < count; ++i) {
        std::wstring path(DragQueryFileW(drop, i, nullptr, 0) + 1, L'\0');
        const UINT n = DragQueryFileW(drop, i, path.data(), static_cast<UINT>(path.size()));
        path.resize(n);
        if (n > 0) paths.push_back(WideToUtf8(path));
      }
      DragFinish(drop);
      const int id = WindowIdOf(hwnd);
      if (id >= 0) TkNoteDrop(id, paths);
      return 0;
    }
    case WM_DPICHANGED:
      ChangeDpi(hwnd, HIWORD(wParam), *reinterpret_cast<const RECT*>(lParam));
      return 0;
    case WM_SIZE: {
      const int id = WindowIdOf(hwnd);
      if (id >= 0) TkPushEvent(TkEventKind::Size, id, -1);
      break;
    }
    case WM_DEVICECHANGE:
      // Sent to every top-level window when a device comes or goes
      // (DBT_DEVNODES_CHANGED, and DBT_DEVICEARRIVAL / DBT_DEVICEREMOVECOMPLETE
      // for ports). Wine 8 sends none for its COM links: there the Refresh
      // button does it.
      TkNoteDeviceChange();
      return TRUE;
    case WM_CTLCOLORSTATIC: {
      // Labels and group boxes on the window's own face colour.
      HDC dc = reinterpret_cast<HDC>(wParam);
      SetBkColor(dc, GetSysColor(COLOR_BTNFACE));
      return reinterpret_cast<LRESULT>(GetSysColorBrush(COLOR_BTNFACE));
    }
    default:
      break;
  }
  return DefWindowProcW(hwnd, msg, wParam, lParam);
}

// Tab and Shift+Tab through the controls of windows without a log view; the
// log view keeps its keys for itself.
bool DialogNavigation(MSG& msg) {
  HWND root = GetAncestor(msg.hwnd, GA_ROOT);
  if (!root) return false;
  const int id = WindowIdOf(root);
  if (id < 0) {
    // A box or dialog of the system: its keys (Enter, Tab) as its own loop
    // would handle them, when messages are served from inside it.
    wchar_t cls[16] = {};
    GetClassNameW(root, cls, 16);
    return wcscmp(cls, L"#32770") == 0 && IsDialogMessageW(root, &msg) != 0;
  }
  for (auto& [cid, c] : TkCore.controls)
    if (c.window == id && c.kind == TkKind::Log) return false;
  return IsDialogMessageW(root, &msg) != 0;
}

// ---- Dots per inch ------------------------------------------------------------------

// The program places its windows and controls in units of 1/96 inch (the
// pixels of a screen at 100%). Each window shows them at the DPI of the
// monitor it is on, and moves to a new one's when it is dragged there
// (WM_DPICHANGED). Window positions are the screen's own pixels.
constexpr int kBaseDpi = 96;

// The calls of newer systems, where they are: per-monitor DPI came with
// Windows 8.1 (shcore) and 10 (user32).
struct DpiCalls {
  UINT(WINAPI* forWindow)(HWND) = nullptr;
  BOOL(WINAPI* adjustRect)(LPRECT, DWORD, BOOL, DWORD, UINT) = nullptr;
  BOOL(WINAPI* parametersFor)(UINT, UINT, PVOID, UINT, UINT) = nullptr;
  HRESULT(WINAPI* forMonitor)(HMONITOR, int, UINT*, UINT*) = nullptr;
};

template <typename Call>
void Find(Call& call, HMODULE module, const char* name) {
  call = reinterpret_cast<Call>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

const DpiCalls& Dpi() {
  static const DpiCalls calls = [] {
    DpiCalls c;
    if (HMODULE user32 = GetModuleHandleW(L"user32.dll")) {
      Find(c.forWindow, user32, "GetDpiForWindow");
      Find(c.adjustRect, user32, "AdjustWindowRectExForDpi");
      Find(c.parametersFor, user32, "SystemParametersInfoForDpi");
    }
    if (HMODULE shcore = LoadLibraryW(L"shcore.dll")) Find(c.forMonitor, shcore, "GetDpiForMonitor");
    return c;
  }();
  return calls;
}

// The DPI of the whole screen: all there is before Windows 8.1.
int SystemDpi() {
  static const int dpi = [] {
    HDC dc = GetDC(nullptr);
    const int d = dc ? GetDeviceCaps(dc, LOGPIXELSY) : 0;
    if (dc) ReleaseDC(nullptr, dc);
    return d > 0 ? d : kBaseDpi;
  }();
  return dpi;
}

int WindowDpi(HWND h) {
  const UINT dpi = Dpi().forWindow ? Dpi().forWindow(h) : 0;
  return dpi > 0 ? static_cast<int>(dpi) : SystemDpi();
}

// The DPI of the monitor that holds the screen point.
int DpiAt(int x, int y) {
  UINT dpiX = 0, dpiY = 0;
  if (Dpi().forMonitor &&
      Dpi().forMonitor(MonitorFromPoint(POINT{x, y}, MONITOR_DEFAULTTONEAREST), 0 /* effective */, &dpiX, &dpiY) ==
          S_OK &&
      dpiY > 0)
    return static_cast<int>(dpiY);
  return SystemDpi();
}

// 96-DPI units to pixels at `dpi`, and back.
int Px(int units, int dpi) { return MulDiv(units, dpi, kBaseDpi); }
int Units(int pixels, int dpi) { return MulDiv(pixels, kBaseDpi, dpi); }
RECT Px(const RECT& r, int dpi) { return RECT{Px(r.left, dpi), Px(r.top, dpi), Px(r.right, dpi), Px(r.bottom, dpi)}; }

// The controls' font at a DPI: the one message boxes use.
HFONT UiFont(int dpi) {
  HFONT& font = Wk.uiFonts[dpi];
  if (font) return font;
  NONCLIENTMETRICSW ncm{};
  ncm.cbSize = sizeof ncm;
  if (Dpi().parametersFor && Dpi().parametersFor(SPI_GETNONCLIENTMETRICS, sizeof ncm, &ncm, 0, dpi)) {
    font = CreateFontIndirectW(&ncm.lfMessageFont);
  } else if (SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof ncm, &ncm, 0)) {
    // In the system's DPI: brought to the window's.
    ncm.lfMessageFont.lfHeight = MulDiv(ncm.lfMessageFont.lfHeight, dpi, SystemDpi());
    font = CreateFontIndirectW(&ncm.lfMessageFont);
  }
  if (!font) font = static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT));
  return font;
}

// "Courier New" 8 pt at a DPI.
HFONT LogFont(int dpi) {
  HFONT& font = Wk.logFonts[dpi];
  if (font) return font;
  font = CreateFontW(-MulDiv(8, dpi, 72), 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                     CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH | FF_DONTCARE, L"Courier New");
  HDC dc = GetDC(nullptr);
  wchar_t face[LF_FACESIZE] = {};
  HGDIOBJ old = SelectObject(dc, font);
  GetTextFaceW(dc, LF_FACESIZE, face);
  TEXTMETRICW tm{};
  GetTextMetricsW(dc, &tm);
  SelectObject(dc, old);
  ReleaseDC(nullptr, dc);
  Wk.logFontName = WideToUtf8(face) + " " + std::to_string(tm.tmHeight) + "px";
  return font;
}

// Puts a control where the program placed it, at its window's DPI.
void PlaceControl(TkNativeControl* c) {
  RECT r = Px(c->place, c->parent->dpi);
  // A drop-down combo box's window holds its opened list too.
  r.bottom += Px(c->listHeight, c->parent->dpi);
  MoveWindow(c->hwnd, r.left, r.top, r.right - r.left, r.bottom - r.top, TRUE);
  // The arrows take their room from the field's right edge again.
  if (c->arrows) SendMessageW(c->arrows, UDM_SETBUDDY, reinterpret_cast<WPARAM>(c->hwnd), 0);
}

TkNativeControl* AddChild(TkNativeWindow* parent, int control, const wchar_t* cls, const std::wstring& text,
                          DWORD style, DWORD exStyle, int x, int y, int width, int height) {
  const RECT place{x, y, x + std::max(0, width), y + std::max(0, height)};
  const RECT r = Px(place, parent->dpi);
  HWND h = CreateWindowExW(exStyle, cls, text.c_str(), WS_CHILD | WS_VISIBLE | style, r.left, r.top,
                           r.right - r.left, r.bottom - r.top, parent->hwnd,
                           reinterpret_cast<HMENU>(static_cast<INT_PTR>(control)), Wk.instance, nullptr);
  if (!h) return nullptr;
  SendMessageW(h, WM_SETFONT, reinterpret_cast<WPARAM>(UiFont(parent->dpi)), FALSE);
  SetWindowSubclass(h, ControlSubclass, 0, 0);
  TkNativeControl* c = new TkNativeControl;
  c->hwnd = h;
  c->parent = parent;
  c->place = place;
  return c;
}

TkNativeWindow* NativeWindowOf(HWND hwnd) {
  for (auto& [id, w] : TkCore.windows)
    if (w.native->hwnd == hwnd) return w.native;
  return nullptr;
}

// The window moved to a monitor of another DPI: the system suggests its new
// outer rectangle; every control comes to its place and font at the new DPI.
// (Wine 8 has one DPI for every monitor and never sends WM_DPICHANGED; this
// is written for Windows 8.1 and later.)
void ChangeDpi(HWND hwnd, int dpi, const RECT& suggested) {
  TkNativeWindow* w = NativeWindowOf(hwnd);
  if (!w || dpi <= 0) return;
  w->dpi = dpi;
  SetWindowPos(hwnd, nullptr, suggested.left, suggested.top, suggested.right - suggested.left,
               suggested.bottom - suggested.top, SWP_NOZORDER | SWP_NOACTIVATE);
  for (auto& [id, c] : TkCore.controls) {
    if (c.native->parent != w) continue;
    const HFONT font = c.native->logFont ? LogFont(dpi) : UiFont(dpi);
    SendMessageW(c.native->hwnd, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
    PlaceControl(c.native);
  }
  InvalidateRect(hwnd, nullptr, TRUE);
}

// The outer rectangle a minimised window returns to, in screen coordinates.
// Windows gives GetWindowPlacement's rectangle in workspace coordinates (from
// the corner of the monitor's work area, which a task bar on the left or at
// the top moves), except for tool windows; Wine 8 gives screen coordinates.
// The difference seen while the window was last shown normally is the one
// this system applies; before that, Windows' rule.
RECT RestoredRect(HWND h) {
  WINDOWPLACEMENT wp{};
  wp.length = sizeof wp;
  GetWindowPlacement(h, &wp);
  RECT r = wp.rcNormalPosition;
  auto seen = Wk.placementOffsets.find(h);
  if (seen != Wk.placementOffsets.end()) {
    OffsetRect(&r, seen->second.x, seen->second.y);
  } else if (!(GetWindowLongW(h, GWL_EXSTYLE) & WS_EX_TOOLWINDOW)) {
    MONITORINFO mi{};
    mi.cbSize = sizeof mi;
    if (GetMonitorInfoW(MonitorFromWindow(h, MONITOR_DEFAULTTONEAREST), &mi))
      OffsetRect(&r, mi.rcWork.left - mi.rcMonitor.left, mi.rcWork.top - mi.rcMonitor.top);
  }
  return r;
}

// Notes how far GetWindowPlacement's rectangle lies from the screen's while
// the window is shown normally.
void NotePlacementOffset(HWND h) {
  if (IsIconic(h) || IsZoomed(h) || !IsWindowVisible(h)) return;
  WINDOWPLACEMENT wp{};
  wp.length = sizeof wp;
  RECT screen{};
  if (!GetWindowPlacement(h, &wp) || !GetWindowRect(h, &screen)) return;
  Wk.placementOffsets[h] = POINT{screen.left - wp.rcNormalPosition.left, screen.top - wp.rcNormalPosition.top};
}

// The outer rectangle around a client area of width x height 96-DPI units.
RECT OuterRect(int width, int height, int dpi) {
  RECT r{0, 0, std::max(1, Px(width, dpi)), std::max(1, Px(height, dpi))};
  if (!Dpi().adjustRect || !Dpi().adjustRect(&r, kWindowStyle, FALSE, kWindowExStyle, dpi))
    AdjustWindowRectEx(&r, kWindowStyle, FALSE, kWindowExStyle);
  return r;
}

// A key the program may want: F5 and Ctrl+S, pressed in one of its windows.
bool ProgramKey(const MSG& msg) {
  if (msg.message != WM_KEYDOWN) return false;
  HWND root = GetAncestor(msg.hwnd, GA_ROOT);
  const int id = root ? WindowIdOf(root) : -1;
  if (id < 0) return false;
  const bool ctrl = GetKeyState(VK_CONTROL) < 0, alt = GetKeyState(VK_MENU) < 0, shift = GetKeyState(VK_SHIFT) < 0;
  if (msg.wParam == VK_F5 && !ctrl && !alt && !shift) return TkNoteKey(id, TkKey::F5);
  if (msg.wParam == 'S' && ctrl && !alt && !shift) return TkNoteKey(id, TkKey::CtrlS);
  return false;
}

ITaskbarList3* Taskbar() {
  if (!Wk.taskbarTried) {
    Wk.taskbarTried = true;
    void* list = nullptr;
    if (SUCCEEDED(CoCreateInstance(CLSID_TaskbarList, nullptr, CLSCTX_INPROC_SERVER, IID_ITaskbarList3, &list))) {
      Wk.taskbar = static_cast<ITaskbarList3*>(list);
      if (FAILED(Wk.taskbar->HrInit())) {
        Wk.taskbar->Release();
        Wk.taskbar = nullptr;
      }
    }
  }
  return Wk.taskbar;
}

}  // namespace

// ---- Display ----------------------------------------------------------------------

bool BkOpenDisplay(std::string& error) {
  Wk.instance = GetModuleHandleW(nullptr);
  // COM, for the taskbar; the file dialogs want a single-threaded apartment.
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  INITCOMMONCONTROLSEX icc{sizeof icc, ICC_UPDOWN_CLASS | ICC_STANDARD_CLASSES | ICC_PROGRESS_CLASS};
  InitCommonControlsEx(&icc);
  if (LoadLibraryW(L"riched20.dll")) {
    Wk.logClass = RICHEDIT_CLASSW;  // "RichEdit20W"
    Wk.breakWidth = 1;
  } else if (LoadLibraryW(L"riched32.dll")) {
    Wk.logClass = L"RichEdit";
    Wk.breakWidth = 2;
  } else {
    Wk.logClass = L"EDIT";
    Wk.breakWidth = 2;
  }
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.style = CS_HREDRAW | CS_VREDRAW;
  wc.lpfnWndProc = WindowProc;
  wc.hInstance = Wk.instance;
  // The program's icon resource (share/korvane.ico), in the sizes the title
  // bar and the task bar ask for; without one, the icon's PNG as it stands
  // in an icon resource: Windows Vista and later read PNG icons of 8 bits a
  // channel (share/korvane-48.png is one).
  wc.hIcon = static_cast<HICON>(LoadImageW(Wk.instance, MAKEINTRESOURCEW(1), IMAGE_ICON, GetSystemMetrics(SM_CXICON),
                                           GetSystemMetrics(SM_CYICON), LR_DEFAULTCOLOR));
  wc.hIconSm = static_cast<HICON>(LoadImageW(Wk.instance, MAKEINTRESOURCEW(1), IMAGE_ICON,
                                             GetSystemMetrics(SM_CXSMICON), GetSystemMetrics(SM_CYSMICON),
                                             LR_DEFAULTCOLOR));
  if (!wc.hIcon)
    wc.hIcon = CreateIconFromResourceEx(const_cast<PBYTE>(kTkIconPng), static_cast<DWORD>(kTkIconPngSize), TRUE,
                                        0x00030000, 0, 0, LR_DEFAULTCOLOR);
  if (!wc.hIcon) wc.hIcon = LoadIconW(nullptr, reinterpret_cast<LPCWSTR>(IDI_APPLICATION));
  wc.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
  wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
  wc.lpszClassName = kWindowClass;
  if (!RegisterClassExW(&wc) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
    error = "can't register the window class";
    return false;
  }
  return true;
}

void BkDispatchPending() {
  FlushAllLogs();
  MSG msg;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    if (msg.message == WM_QUIT) continue;
    if (ProgramKey(msg)) continue;
    if (DialogNavigation(msg)) continue;
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
}

void BkWaitForInput(int ms) {
  MsgWaitForMultipleObjectsEx(0, nullptr, ms < 0 ? INFINITE : static_cast<DWORD>(ms), QS_ALLINPUT,
                              MWMO_INPUTAVAILABLE);
}

// ---- Windows ----------------------------------------------------------------------

TkNativeWindow* BkCreateWindow(int, int x, int y, int width, int height, const std::string& title) {
  // The position is the outer frame's, in the screen's pixels; the size the
  // client area's, at the DPI of the monitor there.
  int dpi = DpiAt(x, y);
  RECT r = OuterRect(width, height, dpi);
  HWND h = CreateWindowExW(kWindowExStyle, kWindowClass, Utf8ToWide(title).c_str(), kWindowStyle, x, y,
                           r.right - r.left, r.bottom - r.top, nullptr, nullptr, Wk.instance, nullptr);
  if (!h) return nullptr;
  TkNativeWindow* w = new TkNativeWindow;
  w->hwnd = h;
  // The monitor the window landed on has the last word.
  if (const int landed = WindowDpi(h); landed != dpi) {
    dpi = landed;
    r = OuterRect(width, height, dpi);
    SetWindowPos(h, nullptr, 0, 0, r.right - r.left, r.bottom - r.top, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  }
  w->dpi = dpi;
  return w;
}

void BkShowWindow(TkNativeWindow* w, int, int) {
  ShowWindow(w->hwnd, SW_SHOWNORMAL);
  UpdateWindow(w->hwnd);
  SetForegroundWindow(w->hwnd);
  BkDispatchPending();
}

void BkDestroyWindow(TkNativeWindow* w) {
  DestroyWindow(w->hwnd);
  Wk.placementOffsets.erase(w->hwnd);
  delete w;
}

bool BkWindowInnerSize(TkNativeWindow* w, int& width, int& height) {
  HWND h = w->hwnd;
  if (IsIconic(h)) {
    // A minimised window has no client area; its size is the one it
    // returns to.
    const RECT normal = RestoredRect(h);
    RECT frame{0, 0, 0, 0};
    if (!Dpi().adjustRect || !Dpi().adjustRect(&frame, kWindowStyle, FALSE, kWindowExStyle, w->dpi))
      AdjustWindowRectEx(&frame, kWindowStyle, FALSE, kWindowExStyle);
    width = Units((normal.right - normal.left) - (frame.right - frame.left), w->dpi);
    height = Units((normal.bottom - normal.top) - (frame.bottom - frame.top), w->dpi);
    return true;
  }
  RECT r{};
  GetClientRect(h, &r);
  width = Units(r.right - r.left, w->dpi);
  height = Units(r.bottom - r.top, w->dpi);
  return true;
}

bool BkWindowOuterPosition(TkNativeWindow* w, int& x, int& y) {
  HWND h = w->hwnd;
  RECT r{};
  if (IsIconic(h)) {
    r = RestoredRect(h);
  } else {
    GetWindowRect(h, &r);
  }
  x = r.left;
  y = r.top;
  return true;
}

void BkResizeWindow(TkNativeWindow* w, int width, int height) {
  const RECT r = OuterRect(width, height, w->dpi);
  SetWindowPos(w->hwnd, nullptr, 0, 0, r.right - r.left, r.bottom - r.top,
               SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  BkDispatchPending();
}

void BkSetMinimumSize(TkNativeWindow*, int, int) {
  // WM_GETMINMAXINFO reads it from the window's record.
}

bool BkWindowVisible(TkNativeWindow* w) { return IsWindowVisible(w->hwnd) != 0; }
bool BkWindowEnabled(TkNativeWindow* w) { return IsWindowEnabled(w->hwnd) != 0; }
void BkEnableWindow(TkNativeWindow* w, bool enabled) { EnableWindow(w->hwnd, enabled ? TRUE : FALSE); }

void BkHoldWindow(TkNativeWindow* w, bool held) {
  // A held window is disabled, and a stay-on-top one stays on top no longer
  // (the box would be hidden behind it).
  constexpr UINT kKeep = SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE;
  if (held) {
    w->wasTopmost = (GetWindowLongW(w->hwnd, GWL_EXSTYLE) & WS_EX_TOPMOST) != 0;
    if (w->wasTopmost) SetWindowPos(w->hwnd, HWND_NOTOPMOST, 0, 0, 0, 0, kKeep);
    EnableWindow(w->hwnd, FALSE);
  } else {
    EnableWindow(w->hwnd, TRUE);
    if (w->wasTopmost) SetWindowPos(w->hwnd, HWND_TOPMOST, 0, 0, 0, 0, kKeep);
    w->wasTopmost = false;
  }
}

void BkRequestClose(TkNativeWindow* w) { SendMessageW(w->hwnd, WM_CLOSE, 0, 0); }

// The system sends WM_DEVICECHANGE to every top-level window (WindowProc).
bool BkTellsDeviceChanges(TkNativeWindow*) { return true; }
void BkAcceptFileDrops(TkNativeWindow* w) { DragAcceptFiles(w->hwnd, TRUE); }

void BkDropFiles(TkNativeWindow* w, const std::vector<std::string>& paths) {
  // The HDROP a drop from Explorer brings: DROPFILES, then the wide paths,
  // each ended by a NUL, and one more NUL.
  std::wstring names;
  for (const std::string& p : paths) {
    names += Utf8ToWide(p);
    names += L'\0';
  }
  names += L'\0';
  const size_t bytes = sizeof(DROPFILES) + names.size() * sizeof(wchar_t);
  HGLOBAL memory = GlobalAlloc(GHND, bytes);
  if (!memory) return;
  DROPFILES* header = static_cast<DROPFILES*>(GlobalLock(memory));
  header->pFiles = sizeof(DROPFILES);
  header->fWide = TRUE;
  std::copy(names.begin(), names.end(), reinterpret_cast<wchar_t*>(header + 1));
  GlobalUnlock(memory);
  // The window's DragFinish frees it.
  SendMessageW(w->hwnd, WM_DROPFILES, reinterpret_cast<WPARAM>(memory), 0);
}

// ---- Controls -------------------------------------------------------------------------

TkNativeControl* BkAddButton(TkNativeWindow* w, int control, int x, int y, int width, int height,
                             const std::string& text) {
  return AddChild(w, control, L"BUTTON", Utf8ToWide(text), BS_PUSHBUTTON | WS_TABSTOP | WS_GROUP, 0, x, y, width,
                  height);
}

TkNativeControl* BkAddLabel(TkNativeWindow* w, int control, int x, int y, int width, int height,
                            const std::string& text, TkAlign align) {
  const DWORD style = (align == TkAlign::Right ? SS_RIGHT : SS_LEFT) | SS_NOPREFIX | WS_GROUP;
  return AddChild(w, control, L"STATIC", Utf8ToWide(text), style, 0, x, y, width, height);
}

TkNativeControl* BkAddGroupBox(TkNativeWindow* w, int control, int x, int y, int width, int height,
                               const std::string& text) {
  return AddChild(w, control, L"BUTTON", Utf8ToWide(text), BS_GROUPBOX | WS_GROUP, 0, x, y, width, height);
}

TkNativeControl* BkAddOptionButton(TkNativeWindow* w, int control, int x, int y, int width, int height,
                                   const std::string& text, bool startsGroup) {
  const DWORD group = startsGroup ? WS_GROUP : 0;
  return AddChild(w, control, L"BUTTON", Utf8ToWide(text), BS_AUTORADIOBUTTON | WS_TABSTOP | group, 0, x, y, width,
                  height);
}

TkNativeControl* BkAddListBox(TkNativeWindow* w, int control, int x, int y, int width, int height) {
  return AddChild(w, control, L"LISTBOX", L"",
                  LBS_NOTIFY | LBS_NOINTEGRALHEIGHT | WS_VSCROLL | WS_TABSTOP | WS_GROUP, WS_EX_CLIENTEDGE, x, y,
                  width, height);
}

TkNativeControl* BkAddSpinField(TkNativeWindow* w, int control, int x, int y, int width, int height, int low,
                                int high) {
  TkNativeControl* c = AddChild(w, control, L"EDIT", L"",
                                ES_RIGHT | ES_NUMBER | ES_AUTOHSCROLL | WS_TABSTOP | WS_GROUP, WS_EX_CLIENTEDGE, x,
                                y, width, height);
  if (!c) return nullptr;
  c->low = low;
  // The arrows take their room from the field's right edge.
  c->arrows = CreateWindowExW(0, UPDOWN_CLASSW, L"",
                              WS_CHILD | WS_VISIBLE | UDS_SETBUDDYINT | UDS_ALIGNRIGHT | UDS_ARROWKEYS |
                                  UDS_NOTHOUSANDS,
                              0, 0, 0, 0, w->hwnd, nullptr, Wk.instance, nullptr);
  if (c->arrows) {
    SendMessageW(c->arrows, UDM_SETBUDDY, reinterpret_cast<WPARAM>(c->hwnd), 0);
    SendMessageW(c->arrows, UDM_SETRANGE32, static_cast<WPARAM>(low), static_cast<LPARAM>(high));
  }
  return c;
}

TkNativeControl* BkAddLogView(TkNativeWindow* w, int control, int x, int y, int width, int height) {
  const DWORD style = ES_MULTILINE | ES_AUTOVSCROLL | ES_AUTOHSCROLL | ES_WANTRETURN | ES_NOHIDESEL | WS_VSCROLL |
                      WS_HSCROLL | WS_TABSTOP;
  TkNativeControl* c = AddChild(w, control, Wk.logClass, L"", style, WS_EX_CLIENTEDGE, x, y, width, height);
  if (!c) return nullptr;
  SendMessageW(c->hwnd, EM_LIMITTEXT, static_cast<WPARAM>(-1), 0);
  SendMessageW(c->hwnd, EM_EXLIMITTEXT, 0, 0x7FFFFFFF);
  SendMessageW(c->hwnd, EM_SETTARGETDEVICE, 0, 1);  // no wrapping
  SendMessageW(c->hwnd, EM_SETUNDOLIMIT, 0, 0);     // the log is rewritten, not edited
  SendMessageW(c->hwnd, EM_SETEVENTMASK, 0, ENM_CHANGE);
  return c;
}

TkNativeControl* BkAddCheckBox(TkNativeWindow* w, int control, int x, int y, int width, int height,
                               const std::string& text) {
  return AddChild(w, control, L"BUTTON", Utf8ToWide(text), BS_AUTOCHECKBOX | WS_TABSTOP | WS_GROUP, 0, x, y, width,
                  height);
}

// A drop-down combo box's window holds its opened list too.
constexpr int kDropDownListHeight = 200;

TkNativeControl* BkAddDropDown(TkNativeWindow* w, int control, int x, int y, int width, int height) {
  TkNativeControl* c = AddChild(w, control, L"COMBOBOX", L"", CBS_DROPDOWNLIST | WS_VSCROLL | WS_TABSTOP | WS_GROUP,
                                0, x, y, width, height);
  if (!c) return nullptr;
  c->listHeight = kDropDownListHeight;
  PlaceControl(c);
  // The closed box is as high as the place given.
  SendMessageW(c->hwnd, CB_SETITEMHEIGHT, static_cast<WPARAM>(-1), std::max(1, Px(height - 6, w->dpi)));
  return c;
}

TkNativeControl* BkAddProgressBar(TkNativeWindow* w, int control, int x, int y, int width, int height) {
  TkNativeControl* c = AddChild(w, control, PROGRESS_CLASSW, L"", 0, 0, x, y, width, height);
  if (c) SendMessageW(c->hwnd, PBM_SETRANGE32, 0, 1000);
  return c;
}

void BkFreeControl(TkNativeControl* c, TkKind, bool destroy) {
  if (destroy) {
    if (c->arrows) DestroyWindow(c->arrows);
    DestroyWindow(c->hwnd);
  }
  delete c;
}

void BkSetText(TkNativeControl* c, TkKind, const std::string& text) {
  SetWindowTextW(c->hwnd, Utf8ToWide(text).c_str());
}

std::string BkGetText(TkNativeControl* c, TkKind) { return WideToUtf8(WindowText(c->hwnd)); }

void BkMoveControl(TkNativeControl* c, TkKind, int x, int y, int width, int height) {
  c->place = RECT{x, y, x + width, y + height};
  PlaceControl(c);
}

bool BkControlRect(TkNativeControl* c, TkKind kind, int& x, int& y, int& width, int& height) {
  RECT r{};
  if (c->arrows || kind == TkKind::DropDown) {
    // A drop-down list's window holds its opened list too.
    // The arrows sit on the field's right border: the pair fills the place.
    r = Px(c->place, c->parent->dpi);
  } else {
    GetWindowRect(c->hwnd, &r);
    MapWindowPoints(nullptr, GetParent(c->hwnd), reinterpret_cast<POINT*>(&r), 2);
  }
  x = r.left;
  y = r.top;
  width = r.right - r.left;
  height = r.bottom - r.top;
  return true;
}

bool BkControlEnabled(TkNativeControl* c) { return IsWindowEnabled(c->hwnd) != 0; }

void BkEnableControl(TkNativeControl* c, bool enabled) { EnableWindow(c->hwnd, enabled ? TRUE : FALSE); }
void BkFocusControl(TkNativeControl* c, TkKind) { SetFocus(c->hwnd); }

bool BkHasFocus(TkNativeControl* c, TkKind) {
  HWND f = GetFocus();
  return f && (f == c->hwnd || f == c->arrows);
}

void BkSetLogFont(TkNativeControl* c, TkKind) {
  c->logFont = true;
  SendMessageW(c->hwnd, WM_SETFONT, reinterpret_cast<WPARAM>(LogFont(c->parent->dpi)), TRUE);
}

std::string BkLogFontName() {
  if (Wk.logFontName.empty()) LogFont(SystemDpi());
  return Wk.logFontName;
}

void BkClick(TkNativeControl* c, TkKind) {
  SendMessageW(GetParent(c->hwnd), WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(c->hwnd), BN_CLICKED),
               reinterpret_cast<LPARAM>(c->hwnd));
}

void BkListAdd(TkNativeControl* c, const std::string& item) {
  SendMessageW(c->hwnd, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(Utf8ToWide(item).c_str()));
}

void BkListClear(TkNativeControl* c) { SendMessageW(c->hwnd, LB_RESETCONTENT, 0, 0); }

std::string BkListItemText(TkNativeControl* c, int index) {
  const LRESULT length = SendMessageW(c->hwnd, LB_GETTEXTLEN, static_cast<WPARAM>(index), 0);
  if (length == LB_ERR) return "";
  std::wstring text(static_cast<size_t>(length) + 1, L'\0');
  SendMessageW(c->hwnd, LB_GETTEXT, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(text.data()));
  text.resize(static_cast<size_t>(length));
  return WideToUtf8(text);
}

int BkListCount(TkNativeControl* c) {
  const LRESULT n = SendMessageW(c->hwnd, LB_GETCOUNT, 0, 0);
  return n == LB_ERR ? 0 : static_cast<int>(n);
}

int BkListSelection(TkNativeControl* c) {
  const LRESULT i = SendMessageW(c->hwnd, LB_GETCURSEL, 0, 0);
  return i == LB_ERR ? -1 : static_cast<int>(i);
}

std::string BkListSelectedText(TkNativeControl* c) {
  const LRESULT i = SendMessageW(c->hwnd, LB_GETCURSEL, 0, 0);
  if (i == LB_ERR) return "";
  const LRESULT n = SendMessageW(c->hwnd, LB_GETTEXTLEN, static_cast<WPARAM>(i), 0);
  if (n == LB_ERR) return "";
  std::wstring item(static_cast<size_t>(n) + 1, L'\0');
  const LRESULT got = SendMessageW(c->hwnd, LB_GETTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(item.data()));
  item.resize(got == LB_ERR ? 0 : static_cast<size_t>(got));
  return WideToUtf8(item);
}

void BkSelectListItem(TkNativeControl* c, int index) {
  SendMessageW(c->hwnd, LB_SETCURSEL, static_cast<WPARAM>(index), 0);
  SendMessageW(GetParent(c->hwnd), WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(c->hwnd), LBN_SELCHANGE),
               reinterpret_cast<LPARAM>(c->hwnd));
}

void BkSetChecked(TkNativeControl* c, bool checked) {
  SendMessageW(c->hwnd, BM_SETCHECK, checked ? BST_CHECKED : BST_UNCHECKED, 0);
}

bool BkIsChecked(TkNativeControl* c) { return SendMessageW(c->hwnd, BM_GETCHECK, 0, 0) == BST_CHECKED; }

void BkDropDownSetItems(TkNativeControl* c, const std::vector<std::string>& items) {
  SendMessageW(c->hwnd, CB_RESETCONTENT, 0, 0);
  for (const std::string& item : items)
    SendMessageW(c->hwnd, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(Utf8ToWide(item).c_str()));
  c->items = items;
}

std::vector<std::string> BkDropDownItems(TkNativeControl* c) { return c->items; }

int BkDropDownShown(TkNativeControl* c) {
  const LRESULT i = SendMessageW(c->hwnd, CB_GETCURSEL, 0, 0);
  return i == CB_ERR ? -1 : static_cast<int>(i);
}

void BkDropDownShow(TkNativeControl* c, int index, bool asUser) {
  SendMessageW(c->hwnd, CB_SETCURSEL, static_cast<WPARAM>(index), 0);
  if (asUser)
    SendMessageW(GetParent(c->hwnd), WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(c->hwnd), CBN_SELENDOK),
                 reinterpret_cast<LPARAM>(c->hwnd));
}

void BkSetProgress(TkNativeControl* c, double fraction, TkProgressState state) {
  const int permille = static_cast<int>(fraction * 1000 + 0.5);
  // The bar turns red on a failure (common controls 6; older ones ignore it).
  SendMessageW(c->hwnd, PBM_SETSTATE, state == TkProgressState::Failed ? PBST_ERROR : PBST_NORMAL, 0);
  SendMessageW(c->hwnd, PBM_SETPOS, static_cast<WPARAM>(permille), 0);
  if (ITaskbarList3* taskbar = Taskbar()) {
    HWND root = GetAncestor(c->hwnd, GA_ROOT);
    switch (state) {
      case TkProgressState::Off:
      case TkProgressState::Done:
        taskbar->SetProgressState(root, TBPF_NOPROGRESS);
        break;
      case TkProgressState::Running:
        taskbar->SetProgressState(root, TBPF_NORMAL);
        taskbar->SetProgressValue(root, static_cast<ULONGLONG>(permille), 1000);
        break;
      case TkProgressState::Failed:
        taskbar->SetProgressState(root, TBPF_ERROR);
        taskbar->SetProgressValue(root, 1000, 1000);
        break;
    }
  }
}

void BkShowSpinValue(TkNativeControl* c, int value) {
  if (c->arrows) SendMessageW(c->arrows, UDM_SETPOS32, 0, static_cast<LPARAM>(value));
  SetWindowTextW(c->hwnd, std::to_wstring(value).c_str());
}

std::string BkSpinText(TkNativeControl* c) { return WideToUtf8(WindowText(c->hwnd)); }

int BkSpinArrowValue(TkNativeControl* c) {
  if (!c->arrows) return c->low;
  BOOL failed = FALSE;
  const LRESULT value = SendMessageW(c->arrows, UDM_GETPOS32, 0, reinterpret_cast<LPARAM>(&failed));
  return failed ? c->low : static_cast<int>(value);
}

// ---- Log view text --------------------------------------------------------------------

size_t BkLogLength(TkNativeControl* c) { return LogOf(c).text.size(); }

void BkLogTruncate(TkNativeControl* c, size_t length) {
  LogText& log = LogOf(c);
  ProgramEdit edit;
  if (length == 0) {
    SetWindowTextW(c->hwnd, L"");
    log.text.clear();
    log.pending.clear();
    return;
  }
  // Cut what was not handed over yet first; the control only when needed.
  const size_t handed = log.text.size() - log.pending.size();
  if (length >= handed) {
    log.pending.resize(length - handed);
    log.text.resize(length);
    return;
  }
  log.pending.clear();
  log.text.resize(handed);
  const LONG from = ControlLength(log.text.data(), length);
  CHARRANGE cr{from, -1};
  SendMessageW(c->hwnd, EM_EXSETSEL, 0, reinterpret_cast<LPARAM>(&cr));
  SendMessageW(c->hwnd, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(L""));
  log.text.resize(length);
}

size_t BkLogAppend(TkNativeControl* c, const std::string& text) {
  LogText& log = LogOf(c);
  log.text += text;
  log.pending += text;
  return text.size();
}

std::string BkLogText(TkNativeControl* c) {
  FlushedLog(c);
  return ReadLogControl(c->hwnd);
}

void BkLogShowEnd(TkNativeControl* c) {
  LogText& log = FlushedLog(c);
  const LONG end = ControlLength(log.text.data(), log.text.size());
  CHARRANGE cr{end, end};
  SendMessageW(c->hwnd, EM_EXSETSEL, 0, reinterpret_cast<LPARAM>(&cr));
  SendMessageW(c->hwnd, EM_SCROLLCARET, 0, 0);
}

size_t BkLogLineCount(TkNativeControl* c) {
  FlushedLog(c);
  const LRESULT n = SendMessageW(c->hwnd, EM_GETLINECOUNT, 0, 0);
  return n < 1 ? 1 : static_cast<size_t>(n);
}

bool BkLogTakeUserEdit(TkNativeControl* c) {
  LogText& log = LogOf(c);
  const bool was = log.userEdited;
  log.userEdited = false;
  return was;
}

void BkLogSelection(TkNativeControl* c, size_t& start, size_t& end, size_t& caret) {
  LogText& log = FlushedLog(c);
  CHARRANGE cr{0, 0};
  SendMessageW(c->hwnd, EM_EXGETSEL, 0, reinterpret_cast<LPARAM>(&cr));
  start = ByteOffset(log.text, cr.cpMin);
  end = ByteOffset(log.text, cr.cpMax);
  caret = end;
}

bool BkLogEndVisible(TkNativeControl* c) {
  LogText& log = FlushedLog(c);
  const LONG endPos = ControlLength(log.text.data(), log.text.size());
  POINTL p{0, 0};
  SendMessageW(c->hwnd, EM_POSFROMCHAR, reinterpret_cast<WPARAM>(&p), endPos);
  RECT r{};
  SendMessageW(c->hwnd, EM_GETRECT, 0, reinterpret_cast<LPARAM>(&r));
  return p.y >= r.top && p.y < r.bottom;
}

// ---- Dialogs ----------------------------------------------------------------------------

TkBoxAnswer BkMessageBox(const std::string& caption, const std::string& text, TkBoxButtons buttons) {
  HWND owner = BoxOwner();
  // The box disables its owner itself, and enables it when it closes, even
  // one that was disabled before.
  const bool ownerWasDisabled = owner && !IsWindowEnabled(owner);
  int pressed = 0;
  {
    TkModalScope modal(WindowIdOf(owner));
    const UINT type = (buttons == TkBoxButtons::Ok ? MB_OK : MB_YESNO) | MB_DEFBUTTON1;
    const UINT_PTR timer = ArmHook();
    pressed = MessageBoxW(owner, WithCrLf(text).c_str(), Utf8ToWide(caption).c_str(), type);
    if (timer) KillTimer(nullptr, timer);
  }
  if (ownerWasDisabled && IsWindow(owner)) EnableWindow(owner, FALSE);
  return pressed == IDYES ? TkBoxAnswer::Yes : pressed == IDNO ? TkBoxAnswer::No : TkBoxAnswer::Ok;
}

bool BkOpenFileDialog(const std::string& title, const std::vector<TkFileFilter>& filters, int selectedFilter,
                      const std::string& initialFolder, const std::string& initialName,
                      const TkOpenFileOptions& options, std::string& chosen) {
  // "Description\0pattern\0...\0\0".
  std::wstring filter;
  for (const TkFileFilter& f : filters) {
    filter += Utf8ToWide(f.description);
    filter += L'\0';
    filter += Utf8ToWide(f.pattern);
    filter += L'\0';
  }
  filter += L'\0';
  const size_t capacity = std::max<size_t>(options.maxPathLength + 1, 2);
  std::wstring buffer(capacity, L'\0');
  const std::wstring name = Utf8ToWide(initialName);
  if (name.size() < capacity) std::copy(name.begin(), name.end(), buffer.begin());
  const std::wstring folder = Utf8ToWide(initialFolder);
  const std::wstring wideTitle = Utf8ToWide(title);

  OPENFILENAMEW ofn{};
  ofn.lStructSize = sizeof ofn;
  ofn.hwndOwner = BoxOwner();
  ofn.lpstrFilter = filter.c_str();
  ofn.nFilterIndex = static_cast<DWORD>(selectedFilter + 1);
  ofn.lpstrFile = buffer.data();
  ofn.nMaxFile = static_cast<DWORD>(capacity);
  ofn.lpstrInitialDir = folder.empty() ? nullptr : folder.c_str();
  ofn.lpstrTitle = wideTitle.c_str();
  ofn.Flags = OFN_EXPLORER | OFN_HIDEREADONLY;
  if (options.pathMustExist) ofn.Flags |= OFN_PATHMUSTEXIST;
  if (options.fileMustExist) ofn.Flags |= OFN_FILEMUSTEXIST;
  if (options.keepCurrentFolder) ofn.Flags |= OFN_NOCHANGEDIR;

  TkModalScope modal(WindowIdOf(ofn.hwndOwner));
  Wk.fileDialogUp = true;
  Wk.fileNameCapacity = capacity;
  Wk.fileOptions = options;
  const UINT_PTR timer = ArmHook();
  if (options.save) ofn.Flags |= OFN_OVERWRITEPROMPT;
  const BOOL ok = options.save ? GetSaveFileNameW(&ofn) : GetOpenFileNameW(&ofn);
  if (timer) KillTimer(nullptr, timer);
  Wk.fileDialogUp = false;
  if (!ok) return false;
  chosen = WideToUtf8(buffer.c_str());
  return true;
}

bool BkAnswerDialog(TkBoxAnswer answer) {
  HWND dialog = CurrentDialog();
  if (!dialog) return false;
  if (Wk.fileDialogUp) {
    // A path the dialog would refuse (its folder missing, say) or could not
    // hold ends it the way a cancel does, so that no warning waits for a user.
    const std::wstring path = Utf8ToWide(TkDialogAnswerPath);
    if (answer == TkBoxAnswer::No || path.size() >= Wk.fileNameCapacity ||
        !TkPathAcceptable(TkDialogAnswerPath, Wk.fileOptions)) {
      PostMessageW(dialog, WM_COMMAND, IDCANCEL, 0);
      return true;
    }
    // The file-name field of the dialog (combo box 0x47C, or edit 0x480 in
    // the older layout) takes the path; then OK.
    if (!SetDlgItemTextW(dialog, 0x47C, path.c_str())) SetDlgItemTextW(dialog, 0x480, path.c_str());
    PostMessageW(dialog, WM_COMMAND, IDOK, 0);
    return true;
  }
  const WPARAM id = answer == TkBoxAnswer::Yes ? IDYES : answer == TkBoxAnswer::No ? IDNO : IDOK;
  PostMessageW(dialog, WM_COMMAND, id, 0);
  return true;
}

bool BkDialogShown() { return CurrentDialog() != nullptr; }

void BkReadFileDialog(TkFileDialogState&) {
  // The dialog starts as it was opened; the state is that.
}

// ---- Screenshots --------------------------------------------------------------------------

bool BkCaptureWindow(int window, TkNativeWindow* native, int& w, int& ht, std::vector<unsigned char>& rgb) {
  FlushAllLogs();
  HWND h = window == kTkDialogWindow ? CurrentDialog() : native ? native->hwnd : nullptr;
  if (!h) return false;
  RedrawWindow(h, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW | RDW_ALLCHILDREN);
  RECT r{};
  GetClientRect(h, &r);
  w = r.right;
  ht = r.bottom;
  if (w <= 0 || ht <= 0) return false;
  HDC dc = GetDC(h);
  HDC mem = CreateCompatibleDC(dc);
  HBITMAP bmp = CreateCompatibleBitmap(dc, w, ht);
  HGDIOBJ old = SelectObject(mem, bmp);
  BitBlt(mem, 0, 0, w, ht, dc, 0, 0, SRCCOPY);
  SelectObject(mem, old);
  BITMAPINFO bi{};
  bi.bmiHeader.biSize = sizeof bi.bmiHeader;
  bi.bmiHeader.biWidth = w;
  bi.bmiHeader.biHeight = -ht;  // top row first
  bi.bmiHeader.biPlanes = 1;
  bi.bmiHeader.biBitCount = 32;
  bi.bmiHeader.biCompression = BI_RGB;
  std::vector<unsigned char> pixels(static_cast<size_t>(w) * ht * 4);
  const int rows = GetDIBits(mem, bmp, 0, static_cast<UINT>(ht), pixels.data(), &bi, DIB_RGB_COLORS);
  DeleteObject(bmp);
  DeleteDC(mem);
  ReleaseDC(h, dc);
  if (rows != ht) return false;
  rgb.resize(static_cast<size_t>(w) * ht * 3);
  for (size_t i = 0, n = static_cast<size_t>(w) * ht; i < n; ++i) {
    rgb[i * 3] = pixels[i * 4 + 2];
    rgb[i * 3 + 1] = pixels[i * 4 + 1];
    rgb[i * 3 + 2] = pixels[i * 4];
  }
  return true;
}
