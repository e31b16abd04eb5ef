// The toolkit layer: windows and controls addressed by the program's integer
// identifiers. The windows of the program are written once against these
// procedures, and no toolkit or OS type appears here. What every toolkit
// shares (the registry of windows and controls, the event queue, modal
// dialogs) is toolkit_core.cpp; each toolkit adds only the native calls that
// toolkit_backend.h asks for (toolkit_fltk.cpp, toolkit_win32.cpp). The
// procedures tests drive and inspect the windows with are in
// toolkit_testing.h.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

// ---- Display --------------------------------------------------------------

// Connects to the window system. False (and `error` says why) when there is
// no display to show windows on.
bool TkOpenDisplay(std::string& error);

// ---- Windows --------------------------------------------------------------

enum class TkWindowStyle {
  Sizable,  // title bar, system menu, minimise and maximise boxes, sizable frame
};

// Opens a window at the screen position (x, y) of its outer frame with a
// client area of width x height, shown normally and activated. False when it
// can't be created. An open window of the same identifier is destroyed first.
bool TkOpenWindow(int window, int x, int y, int width, int height, const std::string& title, TkWindowStyle style);
bool TkWindowExists(int window);
// Destroys one window and its controls; no event is raised.
void TkDestroyWindow(int window);
// Destroys every window.
void TkCloseAllWindows();

bool TkWindowInnerSize(int window, int& width, int& height);
bool TkWindowOuterPosition(int window, int& x, int& y);
// The smallest client size the user can give the window; a smaller window
// grows to it at once.
void TkSetMinimumSize(int window, int width, int height);
// Files dropped on the window (from a file manager) raise Drop; their paths
// are then TkTakeDroppedFiles'.
void TkAcceptFileDrops(int window);

// ---- Controls -------------------------------------------------------------

enum class TkAlign { Left, Right };

void TkAddButton(int window, int control, int x, int y, int width, int height, const std::string& text);
// Static text without mnemonic prefix: every character shows as itself.
void TkAddLabel(int window, int control, int x, int y, int width, int height, const std::string& text,
                TkAlign align);
void TkAddGroupBox(int window, int control, int x, int y, int width, int height, const std::string& text);
// Option buttons added one after another in a window form one exclusive group.
void TkAddOptionButton(int window, int control, int x, int y, int width, int height, const std::string& text);
// Single selection, items in the order added, none selected at first.
void TkAddListBox(int window, int control, int x, int y, int width, int height);
// A right-aligned number field with arrows, holding a value in [low, high].
void TkAddSpinField(int window, int control, int x, int y, int width, int height, int low, int high);
// The log view: multi-line, editable, no wrapping, both scroll bars, no limit.
void TkAddLogView(int window, int control, int x, int y, int width, int height);
// A check box with its text at its right; a user's click toggles it and
// raises Click. TkSetChecked and TkIsChecked set and read it.
void TkAddCheckBox(int window, int control, int x, int y, int width, int height, const std::string& text);
// A drop-down list: one line showing the chosen item, the items below it
// when opened. Choosing an item raises Select (even the one shown).
void TkAddDropDown(int window, int control, int x, int y, int width, int height);
// A horizontal bar filled in proportion to a fraction.
void TkAddProgressBar(int window, int control, int x, int y, int width, int height);

void TkSetText(int control, const std::string& text);
// A label's or button's text; a list box's selected item ("" if none); a
// spin field's value as shown; the log view's whole text.
std::string TkGetText(int control);
void TkMoveControl(int control, int x, int y, int width, int height);
// A disabled control is shown greyed and takes no input.
void TkEnableControl(int control, bool enabled);
void TkFocusControl(int control);

enum class TkFont {
  Log,  // "Courier New" 8 pt where that font exists, else the fixed font
};
void TkSetFont(int control, TkFont font);

// List boxes.
void TkListAdd(int control, const std::string& item);
// Removes every item; nothing is selected afterwards. No event is raised.
void TkListClear(int control);
int TkListSelection(int control);  // -1: none

// Option buttons and check boxes.
void TkSetChecked(int control, bool checked);
bool TkIsChecked(int control);

// Drop-down lists: the items replaced, and the one shown (-1: none), set by
// the program without an event.
void TkDropDownSetItems(int control, const std::vector<std::string>& items);
void TkDropDownShow(int control, int index);

// Progress bars. Running: the bar stands at `fraction` (0 to 1); Done: it
// stands full; Failed: it is drawn as a failure; Off: empty. On Windows the
// taskbar button of the bar's window shows the same while Running or Failed.
enum class TkProgressState { Off, Running, Done, Failed };
void TkSetProgress(int control, double fraction, TkProgressState state);

// Keys that click a button: pressed while its window is active (whatever
// control has the focus there) they act as a click on it, when a click
// would; at other times they do nothing.
enum class TkKey { F5, CtrlS };
void TkSetShortcut(int control, TkKey key);

// Spin fields: values outside the range are brought to its nearest end.
void TkSetSpinValue(int control, int value);
int TkGetSpinValue(int control);

// ---- Log view text ----------------------------------------------------------
// Offsets are byte offsets into the view's text. Line breaks inside the view
// are single "\n" characters: "\r\n" and a lone "\r" given to TkLogAppend
// each become one.

size_t TkLogLength(int control);
void TkLogTruncate(int control, size_t length);
// Appends text; returns the number of bytes the view's text grew by.
size_t TkLogAppend(int control, const std::string& text);
// Caret after the last character, nothing selected, the caret scrolled into view.
void TkLogShowEnd(int control);
// Lines the view shows (1 for an empty text).
size_t TkLogLineCount(int control);
// True when the user changed the text since the last call.
bool TkLogTakeUserEdit(int control);

// ---- Events ---------------------------------------------------------------

enum class TkEventKind {
  Nothing,
  Click,   // push button
  Select,  // list box item chosen (mouse, keys, double-click) or option button clicked
  Close,   // window close request
  Size,    // window client size changed
  Escape,  // the Escape key pressed in a window (not while a box holds it)
  DeviceChange,  // the system's devices may have changed (a window that watches them, see TkWatchDevices)
  Drop,    // files dropped on the window (TkTakeDroppedFiles)
};

struct TkEvent {
  TkEventKind kind = TkEventKind::Nothing;
  int window = -1;
  int control = -1;  // -1 for window events
};

// Waits at most `ms` milliseconds for the next program-level event; with `ms`
// below 0 it waits for as long as it takes (kTkNoTimeOut), so that an idle
// program sleeps until the window system has something for it.
constexpr int kTkNoTimeOut = -1;
bool TkWaitEvent(int ms, TkEvent& event);
// Dispatches every pending window-system event and drops the program-level
// events that come out of it (and any still queued).
void TkWorkOffEvents();
// The same for a program busy with something else: waits at most `ms`
// milliseconds for window-system input (0: takes only what is pending),
// dispatches it, and hands each program-level event that comes out of it
// (and any still queued) to `take`, in order; the queue is empty afterwards.
// False, without waiting, when no display is open.
bool TkServeEvents(int ms, void (*take)(const TkEvent& event));

// ---- Device changes ------------------------------------------------------------

// While `window` watches, it receives DeviceChange events when devices may
// have come or gone: at once where the window system tells (Windows:
// WM_DEVICECHANGE), elsewhere every `pollMs` milliseconds, and the window
// looks for itself whether anything changed. `pollMs` below 1 ends the
// watch; so does the window's end. An idle program that watches nothing
// keeps sleeping until the window system wakes it.
void TkWatchDevices(int window, int pollMs);
// The full paths of the files of the last Drop event, in the order given;
// empty once taken.
std::vector<std::string> TkTakeDroppedFiles();

// ---- Dialogs --------------------------------------------------------------
// Both are modal for the whole program: every other visible and enabled
// window is disabled while they are up and enabled again afterwards.

enum class TkBoxButtons { Ok, YesNo };
enum class TkBoxAnswer { Ok, Yes, No };

// "\r" (or "\r\n", or "\n") in `text` ends a line. The first button is the
// default one. With no display open nothing is shown: an OK box gives Ok, a
// question No.
TkBoxAnswer TkMessageBox(const std::string& caption, const std::string& text, TkBoxButtons buttons);

struct TkFileFilter {
  std::string description;
  std::string pattern;
};
struct TkOpenFileOptions {
  bool save = false;             // a dialog to save: the name may be new; replacing a file is asked first
  bool pathMustExist = true;     // the chosen file's folder must exist
  bool fileMustExist = false;
  bool keepCurrentFolder = true; // the process's current folder is unchanged
  size_t maxPathLength = 259;    // longer paths make the dialog fail
};
// Returns false on cancel or failure; else `chosen` holds the full path.
bool TkOpenFileDialog(const std::string& title, const std::vector<TkFileFilter>& filters, int selectedFilter,
                      const std::string& initialFolder, const std::string& initialName,
                      const TkOpenFileOptions& options, std::string& chosen);
