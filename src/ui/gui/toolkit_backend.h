// Between the toolkit core (toolkit_core.cpp) and a toolkit backend. The
// core keeps the registry of windows and controls, checks that an identifier
// names a control of the right kind, queues the program-level events, holds
// the dialog state and decides everything that is not a native call. A
// backend implements the Bk* procedures below with its toolkit's calls, and
// defines TkNativeWindow and TkNativeControl for itself. Bk* procedures are
// called with the natives they made, never with null ones.
#pragma once
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "ui/gui/toolkit.h"
#include "ui/gui/toolkit_testing.h"

struct TkNativeWindow;
struct TkNativeControl;

enum class TkKind { Button, Label, GroupBox, Option, List, Spin, Log, Check, DropDown, Progress };

struct TkWindowRecord {
  TkNativeWindow* native = nullptr;
  bool blocked = false;     // held by a box or the file dialog that is up
  bool lastWasOption = false;  // the control added last is an option button
  int minWidth = 0, minHeight = 0;  // the smallest client size; 0: none
};

struct TkControlRecord {
  TkNativeControl* native = nullptr;
  int window = -1;
  TkKind kind = TkKind::Label;
  int low = 0, high = 0;  // a spin field's range
  bool hasShortcut = false;
  TkKey shortcut = TkKey::F5;
  double fraction = 0;  // a progress bar's
  TkProgressState progress = TkProgressState::Off;
};

struct TkCoreRecord {
  bool displayOpen = false;
  std::map<int, TkWindowRecord> windows;
  std::map<int, TkControlRecord> controls;
  std::deque<TkEvent> queue;
  int destroying = 0;   // > 0 while windows are being destroyed: no events
  int programEdit = 0;  // > 0 while the program itself changes a log view
  // The box or file dialog that is up.
  bool dialogUp = false;
  bool dialogAnswered = false;  // answered, by TkAnswerDialog or the user
  TkBoxAnswer dialogAnswer = TkBoxAnswer::Ok;
  std::string boxCaption, boxText;
  TkFileDialogState fileDialog;
  std::vector<std::string> filterNames;  // the file dialog's filters, in order
  // Windows that watch the devices: their poll period and when the next
  // DeviceChange is due (0: the backend tells of changes itself).
  struct DeviceWatch {
    int pollMs = 0;
    int64_t due = 0;
  };
  std::map<int, DeviceWatch> deviceWatches;
  std::vector<std::string> dropped;      // the files of the last Drop event
};
extern TkCoreRecord TkCore;

// ---- What the core offers the backends --------------------------------------

// Queues a program-level event (none while windows are being destroyed).
void TkPushEvent(TkEventKind kind, int window, int control);
// The identifier of a registered native, or -1.
int TkWindowIdOf(const TkNativeWindow* native);
int TkControlIdOf(const TkNativeControl* native);
const TkControlRecord* TkFindControl(int control);
// Registers a window the backend made itself (the box, for screenshots).
void TkRegisterWindow(int window, TkNativeWindow* native);
void TkUnregisterWindow(int window);
// The user answered the dialog that is up.
void TkNoteUserAnswer(TkBoxAnswer answer);
// The window system told that devices came or went: every watching window
// gets a DeviceChange.
void TkNoteDeviceChange();
// A key was pressed in the window: true when it clicked a button there (the
// key is then the program's, not the focused control's).
bool TkNoteKey(int window, TkKey key);
// Files were dropped on the window.
void TkNoteDrop(int window, const std::vector<std::string>& paths);
// The paths of a text/uri-list ("file:///a%20b.hex" lines) or of plain
// lines of paths, as dropped files come on X.
std::vector<std::string> TkPathsOfDroppedText(const std::string& text);

// The program's icon: share/korvane-48.png, as its bytes.
extern const unsigned char kTkIconPng[];
extern const size_t kTkIconPngSize;

// "\r\n", a lone "\r" and "\n" each become one "\n"; NUL characters go.
std::string TkFoldLineBreaks(const std::string& text);
// A spin field's value for the text it shows: a number counts, brought into
// [low, high]; other text gives `fallback`, brought into the range too.
int TkSpinValueOf(const std::string& text, int low, int high, int fallback);
// Whether the file dialog may end with `path`: short enough, its folder
// there when that is asked for, the file there when that is.
bool TkPathAcceptable(const std::string& path, const TkOpenFileOptions& options);

// While one lives, every other visible and enabled window of the program is
// held (the box's owner is left to the box where the system holds it).
struct TkModalScope {
  explicit TkModalScope(int owner = -1);
  ~TkModalScope();
  TkModalScope(const TkModalScope&) = delete;
  TkModalScope& operator=(const TkModalScope&) = delete;
  std::vector<int> held;
};

// ---- What a backend implements ------------------------------------------------

bool BkOpenDisplay(std::string& error);
// Dispatches what the window system has pending.
void BkDispatchPending();
// Sleeps until the window system has input or `ms` milliseconds passed (no
// time-out when `ms` is below 0).
void BkWaitForInput(int ms);

TkNativeWindow* BkCreateWindow(int window, int x, int y, int width, int height, const std::string& title);
// Shows a created and registered window, activated, its frame at (x, y).
void BkShowWindow(TkNativeWindow* native, int x, int y);
void BkDestroyWindow(TkNativeWindow* native);
bool BkWindowInnerSize(TkNativeWindow* native, int& width, int& height);
bool BkWindowOuterPosition(TkNativeWindow* native, int& x, int& y);
void BkResizeWindow(TkNativeWindow* native, int width, int height);
// The smallest client area the user can size the window to.
void BkSetMinimumSize(TkNativeWindow* native, int width, int height);
bool BkWindowVisible(TkNativeWindow* native);
// The program's own enabling, apart from a box's hold.
bool BkWindowEnabled(TkNativeWindow* native);
void BkEnableWindow(TkNativeWindow* native, bool enabled);
// A box holds the window (no input reaches it), or lets it go.
void BkHoldWindow(TkNativeWindow* native, bool held);
// Delivers a close request the toolkit's own way.
void BkRequestClose(TkNativeWindow* native);
// True when the window system tells the window of device changes itself
// (the backend then calls TkNoteDeviceChange); false when the core must poll.
bool BkTellsDeviceChanges(TkNativeWindow* native);
// Files dropped on the window reach TkNoteDrop.
void BkAcceptFileDrops(TkNativeWindow* native);
// Drops files on the window the way the window system delivers a drop.
void BkDropFiles(TkNativeWindow* native, const std::vector<std::string>& paths);

// Controls. `startsGroup`: the first of a row of option buttons.
TkNativeControl* BkAddButton(TkNativeWindow* w, int control, int x, int y, int width, int height,
                             const std::string& text);
TkNativeControl* BkAddLabel(TkNativeWindow* w, int control, int x, int y, int width, int height,
                            const std::string& text, TkAlign align);
TkNativeControl* BkAddGroupBox(TkNativeWindow* w, int control, int x, int y, int width, int height,
                               const std::string& text);
TkNativeControl* BkAddOptionButton(TkNativeWindow* w, int control, int x, int y, int width, int height,
                                   const std::string& text, bool startsGroup);
TkNativeControl* BkAddListBox(TkNativeWindow* w, int control, int x, int y, int width, int height);
TkNativeControl* BkAddSpinField(TkNativeWindow* w, int control, int x, int y, int width, int height, int low,
                                int high);
TkNativeControl* BkAddLogView(TkNativeWindow* w, int control, int x, int y, int width, int height);
TkNativeControl* BkAddCheckBox(TkNativeWindow* w, int control, int x, int y, int width, int height,
                               const std::string& text);
TkNativeControl* BkAddDropDown(TkNativeWindow* w, int control, int x, int y, int width, int height);
TkNativeControl* BkAddProgressBar(TkNativeWindow* w, int control, int x, int y, int width, int height);
// Frees the backend's record of a control; `destroy`: the native control
// too (false when its window takes it along).
void BkFreeControl(TkNativeControl* native, TkKind kind, bool destroy);

// Labels, buttons, group boxes and option buttons.
void BkSetText(TkNativeControl* native, TkKind kind, const std::string& text);
std::string BkGetText(TkNativeControl* native, TkKind kind);
void BkMoveControl(TkNativeControl* native, TkKind kind, int x, int y, int width, int height);
bool BkControlRect(TkNativeControl* native, TkKind kind, int& x, int& y, int& width, int& height);
bool BkControlEnabled(TkNativeControl* native);
void BkEnableControl(TkNativeControl* native, bool enabled);
void BkFocusControl(TkNativeControl* native, TkKind kind);
bool BkHasFocus(TkNativeControl* native, TkKind kind);
void BkSetLogFont(TkNativeControl* native, TkKind kind);
std::string BkLogFontName();
// Delivers a click on a button or option button the toolkit's own way.
void BkClick(TkNativeControl* native, TkKind kind);

void BkListAdd(TkNativeControl* native, const std::string& item);
void BkListClear(TkNativeControl* native);
int BkListCount(TkNativeControl* native);
// Item `index`, which exists.
std::string BkListItemText(TkNativeControl* native, int index);
int BkListSelection(TkNativeControl* native);
std::string BkListSelectedText(TkNativeControl* native);
// Selects an item the way the user's choice does (it raises Select).
void BkSelectListItem(TkNativeControl* native, int index);

// Option buttons and check boxes.
void BkSetChecked(TkNativeControl* native, bool checked);
bool BkIsChecked(TkNativeControl* native);

// Drop-down lists.
void BkDropDownSetItems(TkNativeControl* native, const std::vector<std::string>& items);
std::vector<std::string> BkDropDownItems(TkNativeControl* native);
int BkDropDownShown(TkNativeControl* native);
// Shows an item (-1: none); `asUser`: as the user's choice does (it raises Select).
void BkDropDownShow(TkNativeControl* native, int index, bool asUser);

// Progress bars; `fraction` is in [0, 1].
void BkSetProgress(TkNativeControl* native, double fraction, TkProgressState state);

// Shows a value (already in range) in a spin field.
void BkShowSpinValue(TkNativeControl* native, int value);
std::string BkSpinText(TkNativeControl* native);
// The value the field's arrows hold: the last one shown or stepped to.
int BkSpinArrowValue(TkNativeControl* native);

// Log views; text handed over has single "\n" breaks and no NUL.
size_t BkLogLength(TkNativeControl* native);
void BkLogTruncate(TkNativeControl* native, size_t length);
size_t BkLogAppend(TkNativeControl* native, const std::string& text);
std::string BkLogText(TkNativeControl* native);
void BkLogShowEnd(TkNativeControl* native);
size_t BkLogLineCount(TkNativeControl* native);
bool BkLogTakeUserEdit(TkNativeControl* native);
void BkLogSelection(TkNativeControl* native, size_t& start, size_t& end, size_t& caret);
bool BkLogEndVisible(TkNativeControl* native);

// Dialogs. The core set the dialog state (TkCore.box*, fileDialog) before;
// the backend holds the other windows with a TkModalScope and arms
// TkDialogShownHook.
TkBoxAnswer BkMessageBox(const std::string& caption, const std::string& text, TkBoxButtons buttons);
bool BkOpenFileDialog(const std::string& title, const std::vector<TkFileFilter>& filters, int selectedFilter,
                      const std::string& initialFolder, const std::string& initialName,
                      const TkOpenFileOptions& options, std::string& chosen);
// Ends the dialog that is up with an answer; false when there is none to end.
bool BkAnswerDialog(TkBoxAnswer answer);
// Whether the box or file dialog is still shown.
bool BkDialogShown();
// What the file dialog shows now, over the state it was opened with.
void BkReadFileDialog(TkFileDialogState& state);

// The client area of a window (`native` is null for a window the core does
// not know, such as a system box) as rows of RGB bytes.
bool BkCaptureWindow(int window, TkNativeWindow* native, int& width, int& height, std::vector<unsigned char>& rgb);
