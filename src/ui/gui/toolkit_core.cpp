// The toolkit layer as every backend has it: the registry of windows and
// controls, the event queue, modal dialogs and their answers. The native
// calls come from the backend of this system (toolkit_backend.h).
#include <algorithm>
#include <cstdlib>

#include "platform/clock.h"
#include "platform/paths.h"
#include "ui/gui/toolkit_backend.h"

TkCoreRecord TkCore;
void (*TkDialogShownHook)() = nullptr;
std::string TkDialogAnswerPath;

const unsigned char kTkIconPng[] = {
#include "korvane_icon.inc"
};
// Taken with sizeof at compile time, so it always matches the included byte table.
const size_t kTkIconPngSize = sizeof kTkIconPng;

namespace {

// The pointer points into the registry and stays valid until that window's entry is erased.
TkWindowRecord* FindWindow(int window) {
  auto it = TkCore.windows.find(window);
  return it == TkCore.windows.end() ? nullptr : &it->second;
}

TkControlRecord* FindControl(int control) {
  auto it = TkCore.controls.find(control);
  return it == TkCore.controls.end() ? nullptr : &it->second;
}

// The control, when it is one of that kind.
TkControlRecord* ControlOfKind(int control, TkKind kind) {
  TkControlRecord* c = FindControl(control);
  return c && c->kind == kind ? c : nullptr;
}

// Erase-remove keeps the relative order of the other windows' events.
void DropEventsOf(int window) {
  auto& q = TkCore.queue;
  q.erase(std::remove_if(q.begin(), q.end(), [window](const TkEvent& e) { return e.window == window; }), q.end());
}

// A DeviceChange for the window, unless one is queued already: the window
// system tells of one plug-in in several messages, and one look is enough.
void PushDeviceChange(int window) {
  // Scans the whole queue, so a second DeviceChange for the window is only queued once the first
  // has been popped.
  for (const TkEvent& e : TkCore.queue)
    if (e.kind == TkEventKind::DeviceChange && e.window == window) return;
  TkPushEvent(TkEventKind::DeviceChange, window, -1);
}

// Queues a DeviceChange for every polled watch that is due, and sets its
// next time. Returns the time the next one is due (-1: none polled).
int64_t PollDevices() {
  // A watch with due 0 is left to the backend (see TkWatchDevices). Example: pollMs 500, due 1000,
  // now 1200: one event is queued, due becomes 1700 and 1700 is returned. Because due is reset
  // from now, intervals missed during a long wait give a single event.
  const int64_t now = MonotonicMs();
  int64_t next = -1;
  for (auto& [window, watch] : TkCore.deviceWatches) {
    if (watch.due == 0) continue;  // the backend tells
    if (watch.due <= now) {
      PushDeviceChange(window);
      watch.due = now + watch.pollMs;
    }
    if (next < 0 || watch.due < next) next = watch.due;
  }
  return next;
}

// Takes from the front, so events come out in the order they were pushed.
bool PopEvent(TkEvent& event) {
  if (TkCore.queue.empty()) return false;
  event = TkCore.queue.front();
  TkCore.queue.pop_front();
  return true;
}

// TkDestroyWindow frees controls with destroy false; this path passes the caller's flag.
void RemoveControl(int control, bool destroy) {
  TkControlRecord* c = FindControl(control);
  if (!c) return;
  BkFreeControl(c->native, c->kind, destroy);
  TkCore.controls.erase(control);
}

// Registers a control the backend made in `window` (an older one of the same
// identifier goes first).
template <typename Make>
void AddControl(int window, int control, TkKind kind, Make make) {
  // The window must exist. Any old control under the id is destroyed before make runs, so if make
  // returns null the id ends up unregistered. lastWasOption is updated only when a control was
  // registered, and TkAddOptionButton reads it to decide whether to start a new group.
  TkWindowRecord* w = FindWindow(window);
  if (!w) return;
  RemoveControl(control, true);
  TkNativeControl* native = make(*w);
  if (!native) return;
  TkControlRecord c;
  c.native = native;
  c.window = window;
  c.kind = kind;
  TkCore.controls[control] = c;
  w->lastWasOption = kind == TkKind::Option;
}

// A user's action reaches the control: it, its window and no box's hold on it.
bool Usable(const TkControlRecord* c) {
  // A null control gives false, so callers can pass a FindControl result straight in. Windows held
  // by a modal scope count as unusable whatever their native state.
  if (!c || !BkControlEnabled(c->native)) return false;
  const TkWindowRecord* w = FindWindow(c->window);
  return w && !w->blocked && BkWindowEnabled(w->native);
}

}  // namespace

// ---- For the backends --------------------------------------------------------

void TkNoteDeviceChange() {
  // Queues for every watched window, polled or not; PushDeviceChange skips any that already has
  // one waiting.
  for (const auto& [window, watch] : TkCore.deviceWatches) PushDeviceChange(window);
}

// A pollMs below 1 or an unknown window removes the watch. When the backend reports changes
// itself, due is set to 0 so PollDevices skips it; otherwise the first poll is one interval from
// now.
void TkWatchDevices(int window, int pollMs) {
  TkWindowRecord* w = FindWindow(window);
  if (!w || pollMs < 1) {
    TkCore.deviceWatches.erase(window);
    return;
  }
  TkCoreRecord::DeviceWatch& watch = TkCore.deviceWatches[window];
  watch.pollMs = pollMs;
  watch.due = BkTellsDeviceChanges(w->native) ? 0 : MonotonicMs() + pollMs;
}

// Native callbacks fired during teardown or TkCloseAllWindows' final dispatch are discarded here,
// so no event names an id that is being removed.
void TkPushEvent(TkEventKind kind, int window, int control) {
  if (TkCore.destroying) return;
  TkEvent e;
  e.kind = kind;
  e.window = window;
  e.control = control;
  TkCore.queue.push_back(e);
}

// Linear scan over the registry; -1 when the handle is not registered.
int TkWindowIdOf(const TkNativeWindow* native) {
  for (auto& [id, w] : TkCore.windows)
    if (w.native == native) return id;
  return -1;
}

int TkControlIdOf(const TkNativeControl* native) {
  for (auto& [id, c] : TkCore.controls)
    if (c.native == native) return id;
  return -1;
}

const TkControlRecord* TkFindControl(int control) { return FindControl(control); }

// Replaces any record under that id with a fresh one that holds only the native handle.
void TkRegisterWindow(int window, TkNativeWindow* native) {
  TkWindowRecord w;
  w.native = native;
  TkCore.windows[window] = w;
}

// Erases only the record; its controls, device watch and native window are left as they are,
// unlike TkDestroyWindow.
void TkUnregisterWindow(int window) { TkCore.windows.erase(window); }

// The first answer wins while a dialog is up; later ones are ignored until the next TkModalScope
// clears dialogAnswered.
void TkNoteUserAnswer(TkBoxAnswer answer) {
  if (!TkCore.dialogUp || TkCore.dialogAnswered) return;
  TkCore.dialogAnswered = true;
  TkCore.dialogAnswer = answer;
}

// The first control in registry order with this window and key decides. If that one is unusable,
// false is returned without trying other controls that share the key. The result tells the backend
// whether the key was consumed.
bool TkNoteKey(int window, TkKey key) {
  for (auto& [id, c] : TkCore.controls) {
    if (c.window != window || !c.hasShortcut || c.shortcut != key) continue;
    // Only where a click would reach the button.
    if (!Usable(&c)) return false;
    TkPushEvent(TkEventKind::Click, window, id);
    return true;
  }
  return false;
}

// A later drop replaces the stored list before it is read, so TkTakeDroppedFiles returns only the
// newest paths. Drops on a window held by a modal scope are ignored.
void TkNoteDrop(int window, const std::vector<std::string>& paths) {
  if (paths.empty() || TkCore.destroying) return;
  const TkWindowRecord* w = FindWindow(window);
  if (!w || w->blocked) return;
  TkCore.dropped = paths;
  TkPushEvent(TkEventKind::Drop, window, -1);
}

namespace {
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
}  // namespace

std::vector<std::string> TkPathsOfDroppedText(const std::string& text) {
  std::vector<std::string> paths;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find_first_of("\r\n", start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    start = end + 1;
    if (line.empty() || line[0] == '#') continue;  // comments of a uri-list
    if (line.rfind("file://", 0) == 0) {
      // file://host/path: the host part (usually empty) goes; %XX are bytes.
      const size_t slash = line.find('/', 7);
      if (slash == std::string::npos) continue;
      std::string path;
      for (size_t i = slash; i < line.size(); ++i) {
        if (line[i] == '%' && i + 2 < line.size() && HexDigit(line[i + 1]) >= 0 && HexDigit(line[i + 2]) >= 0) {
          path += static_cast<char>(HexDigit(line[i + 1]) * 16 + HexDigit(line[i + 2]));
          i += 2;
        } else {
          path += line[i];
        }
      }
      paths.push_back(path);
    } else if (line.find("://") == std::string::npos) {
      paths.push_back(line);  // a plain path
    }
  }
  return paths;
}

// CR and CRLF both become LF and NUL bytes are removed. Example: "a\r\nb\rc" gives "a\nb\nc".
std::string TkFoldLineBreaks(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\r') {
      out += '\n';
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else if (c != '\0') {
      out += c;
    }
  }
  return out;
}

// strtoll skips leading blanks, takes a sign and digits and ignores the rest. Example with 0..10:
// "42abc" gives 10, " -3" gives 0, "abc" gives the fallback clamped to 0..10. Clamping in long
// long before narrowing sends values beyond int range to low or high instead of wrapping. low must
// not exceed high, as std::clamp requires.
int TkSpinValueOf(const std::string& text, int low, int high, int fallback) {
  const char* t = text.c_str();
  char* end = nullptr;
  const long long typed = std::strtoll(t, &end, 10);
  if (end != t) return static_cast<int>(std::clamp<long long>(typed, low, high));
  return std::clamp(fallback, low, high);
}

// A bare file name has an empty folder, which is checked as the current directory. A directory
// never passes the fileMustExist check.
bool TkPathAcceptable(const std::string& path, const TkOpenFileOptions& options) {
  if (path.empty() || path.size() > options.maxPathLength) return false;
  const std::string folder = FolderOf(path);
  if (options.pathMustExist && !IsDirectory(folder.empty() ? std::string(".") : folder)) return false;
  if (options.fileMustExist && (!FileExists(path) || IsDirectory(path))) return false;
  return true;
}

// Blocks each visible, enabled window other than the dialog window and the owner, skipping any
// already blocked, and records the ones it took. Because the destructor releases only those, an
// inner scope leaves an outer scope's windows held. It also opens a fresh answer slot.
TkModalScope::TkModalScope(int owner) {
  for (auto& [id, w] : TkCore.windows) {
    if (id == kTkDialogWindow || id == owner || w.blocked) continue;
    if (!BkWindowVisible(w.native) || !BkWindowEnabled(w.native)) continue;
    w.blocked = true;
    BkHoldWindow(w.native, true);
    held.push_back(id);
  }
  TkCore.dialogUp = true;
  TkCore.dialogAnswered = false;
}

// Windows destroyed or unblocked while the scope lived are skipped.
TkModalScope::~TkModalScope() {
  for (int id : held) {
    TkWindowRecord* w = FindWindow(id);
    if (!w || !w->blocked) continue;
    w->blocked = false;
    BkHoldWindow(w->native, false);
  }
  TkCore.dialogUp = false;
}

// ---- Display -------------------------------------------------------------------

bool TkOpenDisplay(std::string& error) {
  // Calling again after success does nothing; a failure leaves displayOpen false, so a later call
  // tries again.
  if (TkCore.displayOpen) return true;
  TkCore.displayOpen = BkOpenDisplay(error);
  return TkCore.displayOpen;
}

// ---- Windows -------------------------------------------------------------------

bool TkOpenWindow(int window, int x, int y, int width, int height, const std::string& title, TkWindowStyle) {
  // An existing window under the same id is destroyed first, together with its controls. Width and
  // height are raised to at least 1.
  if (!TkCore.displayOpen) return false;
  TkDestroyWindow(window);
  TkNativeWindow* native = BkCreateWindow(window, x, y, std::max(1, width), std::max(1, height), title);
  if (!native) return false;
  TkRegisterWindow(window, native);
  BkShowWindow(native, x, y);
  // The sizes reported while the window came up are not the user's; what
  // other windows reported meanwhile stays queued.
  DropEventsOf(window);
  return true;
}

bool TkWindowExists(int window) { return FindWindow(window) != nullptr; }

// The native handle is saved first because w dangles once the record is erased. destroying stays
// raised while controls and the native window are torn down, so callbacks they trigger queue
// nothing. Events queued before the call are then dropped.
void TkDestroyWindow(int window) {
  TkWindowRecord* w = FindWindow(window);
  if (!w) return;
  TkNativeWindow* native = w->native;
  ++TkCore.destroying;
  for (auto it = TkCore.controls.begin(); it != TkCore.controls.end();) {
    if (it->second.window == window) {
      BkFreeControl(it->second.native, it->second.kind, false);
      it = TkCore.controls.erase(it);
    } else {
      ++it;
    }
  }
  TkCore.windows.erase(window);
  TkCore.deviceWatches.erase(window);
  BkDestroyWindow(native);
  --TkCore.destroying;
  // Events of the destroyed window can't be served any more.
  DropEventsOf(window);
}

// Ids are collected first because TkDestroyWindow erases from the map being walked. The dialog
// window stays open, but the final clear also empties its queued events.
void TkCloseAllWindows() {
  std::vector<int> ids;
  for (auto& [id, w] : TkCore.windows)
    if (id != kTkDialogWindow) ids.push_back(id);
  for (int id : ids) TkDestroyWindow(id);
  if (TkCore.displayOpen) {
    ++TkCore.destroying;
    BkDispatchPending();
    --TkCore.destroying;
  }
  TkCore.queue.clear();
}

bool TkWindowInnerSize(int window, int& width, int& height) {
  TkWindowRecord* w = FindWindow(window);
  return w && BkWindowInnerSize(w->native, width, height);
}

bool TkWindowOuterPosition(int window, int& x, int& y) {
  TkWindowRecord* w = FindWindow(window);
  return w && BkWindowOuterPosition(w->native, x, y);
}

void TkResizeWindow(int window, int width, int height) {
  if (TkWindowRecord* w = FindWindow(window)) BkResizeWindow(w->native, std::max(1, width), std::max(1, height));
}

// A window held by a modal scope counts as disabled even when its native window is enabled.
bool TkWindowEnabled(int window) {
  TkWindowRecord* w = FindWindow(window);
  return w && !w->blocked && BkWindowEnabled(w->native);
}

void TkEnableWindow(int window, bool enabled) {
  if (TkWindowRecord* w = FindWindow(window)) BkEnableWindow(w->native, enabled);
}

// Close requests go only to windows that exist, are enabled and are not held by a modal scope.
void TkRequestClose(int window) {
  if (TkWindowEnabled(window)) BkRequestClose(FindWindow(window)->native);
}

// Both minimums are at least 1. Only a dimension below its minimum grows: inner 300x100 with
// minimum 200x150 becomes 300x150.
void TkSetMinimumSize(int window, int width, int height) {
  TkWindowRecord* w = FindWindow(window);
  if (!w) return;
  w->minWidth = std::max(1, width);
  w->minHeight = std::max(1, height);
  BkSetMinimumSize(w->native, w->minWidth, w->minHeight);
  int cw = 0, ch = 0;
  if (BkWindowInnerSize(w->native, cw, ch) && (cw < w->minWidth || ch < w->minHeight))
    BkResizeWindow(w->native, std::max(cw, w->minWidth), std::max(ch, w->minHeight));
}

// Both are 0 for an unknown window.
void TkMinimumSize(int window, int& width, int& height) {
  const TkWindowRecord* w = FindWindow(window);
  width = w ? w->minWidth : 0;
  height = w ? w->minHeight : 0;
}

void TkAcceptFileDrops(int window) {
  if (TkWindowRecord* w = FindWindow(window)) BkAcceptFileDrops(w->native);
}

// Does nothing on a window that is blocked or disabled, the same test TkNoteDrop applies to the
// blocked flag.
void TkDropFiles(int window, const std::vector<std::string>& paths) {
  TkWindowRecord* w = FindWindow(window);
  if (w && !w->blocked && BkWindowEnabled(w->native)) BkDropFiles(w->native, paths);
}

// The swap empties the stored list, so a second call returns nothing until another drop.
std::vector<std::string> TkTakeDroppedFiles() {
  std::vector<std::string> paths;
  paths.swap(TkCore.dropped);
  return paths;
}

// ---- Controls ------------------------------------------------------------------

void TkAddButton(int window, int control, int x, int y, int width, int height, const std::string& text) {
  AddControl(window, control, TkKind::Button, [&](TkWindowRecord& w) {
    return BkAddButton(w.native, control, x, y, width, height, text);
  });
}

void TkAddLabel(int window, int control, int x, int y, int width, int height, const std::string& text,
                TkAlign align) {
  AddControl(window, control, TkKind::Label, [&](TkWindowRecord& w) {
    return BkAddLabel(w.native, control, x, y, width, height, text, align);
  });
}

void TkAddGroupBox(int window, int control, int x, int y, int width, int height, const std::string& text) {
  AddControl(window, control, TkKind::GroupBox, [&](TkWindowRecord& w) {
    return BkAddGroupBox(w.native, control, x, y, width, height, text);
  });
}

// A new group starts when the previous control added to the window was not an option button:
// option, option, label, option gives two groups.
void TkAddOptionButton(int window, int control, int x, int y, int width, int height, const std::string& text) {
  AddControl(window, control, TkKind::Option, [&](TkWindowRecord& w) {
    return BkAddOptionButton(w.native, control, x, y, width, height, text, !w.lastWasOption);
  });
}

void TkAddListBox(int window, int control, int x, int y, int width, int height) {
  AddControl(window, control, TkKind::List,
             [&](TkWindowRecord& w) { return BkAddListBox(w.native, control, x, y, width, height); });
}

// The range is stored only if the spin field was registered, and the field then starts at low.
void TkAddSpinField(int window, int control, int x, int y, int width, int height, int low, int high) {
  AddControl(window, control, TkKind::Spin, [&](TkWindowRecord& w) {
    return BkAddSpinField(w.native, control, x, y, width, height, low, high);
  });
  if (TkControlRecord* c = ControlOfKind(control, TkKind::Spin)) {
    c->low = low;
    c->high = high;
    TkSetSpinValue(control, low);
  }
}

void TkAddLogView(int window, int control, int x, int y, int width, int height) {
  AddControl(window, control, TkKind::Log,
             [&](TkWindowRecord& w) { return BkAddLogView(w.native, control, x, y, width, height); });
}

void TkAddCheckBox(int window, int control, int x, int y, int width, int height, const std::string& text) {
  AddControl(window, control, TkKind::Check, [&](TkWindowRecord& w) {
    return BkAddCheckBox(w.native, control, x, y, width, height, text);
  });
}

void TkAddDropDown(int window, int control, int x, int y, int width, int height) {
  AddControl(window, control, TkKind::DropDown,
             [&](TkWindowRecord& w) { return BkAddDropDown(w.native, control, x, y, width, height); });
}

void TkAddProgressBar(int window, int control, int x, int y, int width, int height) {
  AddControl(window, control, TkKind::Progress,
             [&](TkWindowRecord& w) { return BkAddProgressBar(w.native, control, x, y, width, height); });
}

bool TkControlExists(int control) { return FindControl(control) != nullptr; }

// A log view is emptied and refilled through the log calls, so the change counts as a program
// edit. Spin text goes through atoi, so non-numeric text gives 0 before clamping. Lists ignore
// text.
void TkSetText(int control, const std::string& text) {
  TkControlRecord* c = FindControl(control);
  if (!c) return;
  switch (c->kind) {
    case TkKind::Log:
      TkLogTruncate(control, 0);
      TkLogAppend(control, text);
      break;
    case TkKind::Spin:
      TkSetSpinValue(control, std::atoi(text.c_str()));
      break;
    case TkKind::List:
      break;
    default:
      BkSetText(c->native, c->kind, text);
      break;
  }
}

// Returns "" for an unknown id; a list gives its selected item and a spin field its current value
// as decimal text.
std::string TkGetText(int control) {
  TkControlRecord* c = FindControl(control);
  if (!c) return "";
  switch (c->kind) {
    case TkKind::Log:
      return BkLogText(c->native);
    case TkKind::List:
      return BkListSelectedText(c->native);
    case TkKind::Spin:
      return std::to_string(TkGetSpinValue(control));
    default:
      return BkGetText(c->native, c->kind);
  }
}

// Negative sizes become 0; windows, by contrast, never go below 1.
void TkMoveControl(int control, int x, int y, int width, int height) {
  if (TkControlRecord* c = FindControl(control))
    BkMoveControl(c->native, c->kind, x, y, std::max(0, width), std::max(0, height));
}

void TkEnableControl(int control, bool enabled) {
  if (TkControlRecord* c = FindControl(control)) BkEnableControl(c->native, enabled);
}

bool TkControlEnabled(int control) { return Usable(FindControl(control)); }

bool TkControlRect(int control, int& x, int& y, int& width, int& height) {
  TkControlRecord* c = FindControl(control);
  return c && BkControlRect(c->native, c->kind, x, y, width, height);
}

void TkFocusControl(int control) {
  if (TkControlRecord* c = FindControl(control)) BkFocusControl(c->native, c->kind);
}

// The first control in registry order that has focus; -1 when none does.
int TkFocusedControl() {
  for (auto& [id, c] : TkCore.controls)
    if (BkHasFocus(c.native, c.kind)) return id;
  return -1;
}

// The TkFont value is not consulted; the backend only receives the control.
void TkSetFont(int control, TkFont) {
  if (TkControlRecord* c = FindControl(control)) BkSetLogFont(c->native, c->kind);
}

std::string TkLogFontName() { return BkLogFontName(); }

void TkListAdd(int control, const std::string& item) {
  if (TkControlRecord* c = ControlOfKind(control, TkKind::List)) BkListAdd(c->native, item);
}

void TkListClear(int control) {
  if (TkControlRecord* c = ControlOfKind(control, TkKind::List)) BkListClear(c->native);
}

// Drop-downs count their items, list boxes ask the backend, and any other kind gives 0.
int TkListCount(int control) {
  if (TkControlRecord* d = ControlOfKind(control, TkKind::DropDown))
    return static_cast<int>(BkDropDownItems(d->native).size());
  TkControlRecord* c = ControlOfKind(control, TkKind::List);
  return c ? BkListCount(c->native) : 0;
}

std::string TkListItemText(int control, int index) {
  TkControlRecord* c = ControlOfKind(control, TkKind::List);
  if (!c || index < 0 || index >= BkListCount(c->native)) return "";
  return BkListItemText(c->native, index);
}

void TkDropDownSetItems(int control, const std::vector<std::string>& items) {
  if (TkControlRecord* c = ControlOfKind(control, TkKind::DropDown)) BkDropDownSetItems(c->native, items);
}

// An index outside the items shows nothing (-1). TkSelectListItem passes true as the last argument
// where this passes false.
void TkDropDownShow(int control, int index) {
  TkControlRecord* c = ControlOfKind(control, TkKind::DropDown);
  if (!c) return;
  const int count = static_cast<int>(BkDropDownItems(c->native).size());
  BkDropDownShow(c->native, index >= 0 && index < count ? index : -1, false);
}

std::vector<std::string> TkDropDownItems(int control) {
  TkControlRecord* c = ControlOfKind(control, TkKind::DropDown);
  return c ? BkDropDownItems(c->native) : std::vector<std::string>();
}

int TkDropDownShown(int control) {
  TkControlRecord* c = ControlOfKind(control, TkKind::DropDown);
  return c ? BkDropDownShown(c->native) : -1;
}

// Off forces 0 and Done forces 1 whatever fraction is given: Done with 0.3 stores 1. If neither
// value changes the backend is not called.
void TkSetProgress(int control, double fraction, TkProgressState state) {
  TkControlRecord* c = ControlOfKind(control, TkKind::Progress);
  if (!c) return;
  fraction = std::clamp(fraction, 0.0, 1.0);
  if (state == TkProgressState::Off) fraction = 0;
  if (state == TkProgressState::Done) fraction = 1;
  if (c->fraction == fraction && c->progress == state) return;
  c->fraction = fraction;
  c->progress = state;
  BkSetProgress(c->native, fraction, state);
}

double TkProgressFraction(int control) {
  TkControlRecord* c = ControlOfKind(control, TkKind::Progress);
  return c ? c->fraction : 0;
}

TkProgressState TkProgressStateOf(int control) {
  TkControlRecord* c = ControlOfKind(control, TkKind::Progress);
  return c ? c->progress : TkProgressState::Off;
}

// Only buttons take a shortcut; nothing here clears one once set.
void TkSetShortcut(int control, TkKey key) {
  if (TkControlRecord* c = ControlOfKind(control, TkKind::Button)) {
    c->hasShortcut = true;
    c->shortcut = key;
  }
}

// A drop-down reports the index it shows; anything neither list nor drop-down gives -1.
int TkListSelection(int control) {
  if (TkControlRecord* d = ControlOfKind(control, TkKind::DropDown)) return BkDropDownShown(d->native);
  TkControlRecord* c = ControlOfKind(control, TkKind::List);
  return c ? BkListSelection(c->native) : -1;
}

// A check box is set alone. Checking an option button unchecks every other option button in the
// same window.
void TkSetChecked(int control, bool checked) {
  if (TkControlRecord* box = ControlOfKind(control, TkKind::Check)) {
    BkSetChecked(box->native, checked);
    return;
  }
  TkControlRecord* c = ControlOfKind(control, TkKind::Option);
  if (!c) return;
  if (checked) {
    // One of the window's option buttons: the others are cleared.
    for (auto& [id, o] : TkCore.controls)
      if (o.kind == TkKind::Option && o.window == c->window && id != control) BkSetChecked(o.native, false);
  }
  BkSetChecked(c->native, checked);
}

bool TkIsChecked(int control) {
  TkControlRecord* c = FindControl(control);
  return c && (c->kind == TkKind::Option || c->kind == TkKind::Check) && BkIsChecked(c->native);
}

void TkSetSpinValue(int control, int value) {
  if (TkControlRecord* c = ControlOfKind(control, TkKind::Spin))
    BkShowSpinValue(c->native, std::clamp(value, c->low, c->high));
}

// Example with range 0..10: typed "15" gives 10 and the field is rewritten to "10"; typed "x" with
// the arrows at 4 gives 4. The backend is written only when the text or the arrow value differs
// from the result.
int TkGetSpinValue(int control) {
  TkControlRecord* c = ControlOfKind(control, TkKind::Spin);
  if (!c) return 0;
  // What the user typed counts, even before the field lost the focus; text
  // that is no number gives the arrows' value. The field then shows the
  // value it gives.
  const std::string typed = BkSpinText(c->native);
  const int value = TkSpinValueOf(typed, c->low, c->high, BkSpinArrowValue(c->native));
  if (typed != std::to_string(value) || BkSpinArrowValue(c->native) != value) BkShowSpinValue(c->native, value);
  return value;
}

// An option button is checked through TkSetChecked, so its siblings clear; a check box flips. Then
// BkClick runs for buttons, options and checks; other kinds do nothing.
void TkClickControl(int control) {
  TkControlRecord* c = FindControl(control);
  if (!Usable(c)) return;
  if (c->kind == TkKind::Option) TkSetChecked(control, true);
  if (c->kind == TkKind::Check) BkSetChecked(c->native, !BkIsChecked(c->native));  // as the click toggles it
  if (c->kind == TkKind::Button || c->kind == TkKind::Option || c->kind == TkKind::Check) BkClick(c->native, c->kind);
}

// Blocked or disabled controls and indexes out of range are ignored, so this acts like a user
// choice and not a program setting.
void TkSelectListItem(int control, int index) {
  if (TkControlRecord* d = ControlOfKind(control, TkKind::DropDown)) {
    if (Usable(d) && index >= 0 && index < static_cast<int>(BkDropDownItems(d->native).size()))
      BkDropDownShow(d->native, index, true);
    return;
  }
  TkControlRecord* c = ControlOfKind(control, TkKind::List);
  if (!Usable(c) || index < 0 || index >= BkListCount(c->native)) return;
  BkSelectListItem(c->native, index);
}

// ---- Log view text -------------------------------------------------------------

size_t TkLogLength(int control) {
  TkControlRecord* c = ControlOfKind(control, TkKind::Log);
  return c ? BkLogLength(c->native) : 0;
}

// A length at or beyond the current text is skipped, except 0, which always reaches the backend.
// programEdit is raised around the backend call.
void TkLogTruncate(int control, size_t length) {
  TkControlRecord* c = ControlOfKind(control, TkKind::Log);
  if (!c || (length >= BkLogLength(c->native) && length != 0)) return;
  ++TkCore.programEdit;
  BkLogTruncate(c->native, length);
  --TkCore.programEdit;
}

// Empty text returns 0 without touching the backend. Line breaks are folded before appending, and
// the backend's reported growth is returned.
size_t TkLogAppend(int control, const std::string& text) {
  TkControlRecord* c = ControlOfKind(control, TkKind::Log);
  if (!c || text.empty()) return 0;
  ++TkCore.programEdit;
  const size_t grown = BkLogAppend(c->native, TkFoldLineBreaks(text));
  --TkCore.programEdit;
  return grown;
}

void TkLogShowEnd(int control) {
  if (TkControlRecord* c = ControlOfKind(control, TkKind::Log)) BkLogShowEnd(c->native);
}

// A log view reports at least 1 line, even when empty; any other id gives 0.
size_t TkLogLineCount(int control) {
  TkControlRecord* c = ControlOfKind(control, TkKind::Log);
  return c ? std::max<size_t>(1, BkLogLineCount(c->native)) : 0;
}

bool TkLogTakeUserEdit(int control) {
  TkControlRecord* c = ControlOfKind(control, TkKind::Log);
  return c && BkLogTakeUserEdit(c->native);
}

// All three are 0 when the id is not a log view.
void TkLogSelection(int control, size_t& start, size_t& end, size_t& caret) {
  start = end = caret = 0;
  if (TkControlRecord* c = ControlOfKind(control, TkKind::Log)) BkLogSelection(c->native, start, end, caret);
}

bool TkLogEndVisible(int control) {
  TkControlRecord* c = ControlOfKind(control, TkKind::Log);
  return c && BkLogEndVisible(c->native);
}

// ---- Events --------------------------------------------------------------------

bool TkWaitEvent(int ms, TkEvent& event) {
  // Each pass pops from the queue, dispatches native input, polls the device watches, then pops
  // again. With ms 100 and a poll due in 30 ms the wait is 30, and the next pass polls. A negative
  // ms waits without end unless a poll is due; ms 0 makes one pass and returns false.
  const bool forever = ms < 0;
  const int64_t until = MonotonicMs() + std::max(0, ms);
  for (;;) {
    if (PopEvent(event)) return true;
    BkDispatchPending();
    const int64_t poll = PollDevices();
    if (PopEvent(event)) return true;
    const int64_t now = MonotonicMs();
    int64_t wait = forever ? -1 : until - now;
    if (!forever && wait <= 0) return false;
    // A watch that polls wakes the wait when it is due.
    if (poll >= 0) wait = wait < 0 ? std::max<int64_t>(0, poll - now) : std::min(wait, std::max<int64_t>(0, poll - now));
    BkWaitForInput(static_cast<int>(wait));
  }
}

// A single non-blocking attempt: the queue, then one dispatch and poll, then the queue again.
bool TkTakeEvent(TkEvent& event) {
  if (PopEvent(event)) return true;
  BkDispatchPending();
  PollDevices();
  return PopEvent(event);
}

void TkWorkOffEvents() { TkServeEvents(0, nullptr); }

// Blocks for up to ms only when nothing is queued yet. Without a display it still drains the queue
// and returns false.
bool TkServeEvents(int ms, void (*take)(const TkEvent& event)) {
  if (TkCore.displayOpen) {
    if (ms > 0 && TkCore.queue.empty()) BkWaitForInput(ms);
    // What dispatching produces (a repaint after a resize) goes in the same call.
    BkDispatchPending();
    BkDispatchPending();
  }
  // What `take` does may queue more (a box it shows): served in this call too.
  TkEvent event;
  while (PopEvent(event))
    if (take) take(event);
  return TkCore.displayOpen;
}

// ---- Dialogs -------------------------------------------------------------------

TkBoxAnswer TkMessageBox(const std::string& caption, const std::string& text, TkBoxButtons buttons) {
  // Without a display no one can be asked: a question is answered No.
  if (!TkCore.displayOpen) return buttons == TkBoxButtons::Ok ? TkBoxAnswer::Ok : TkBoxAnswer::No;
  // The caption and text stay readable through TkCurrentBoxText and TkCurrentBoxCaption while the
  // backend shows the box, and are cleared after.
  TkCore.boxCaption = caption;
  TkCore.boxText = text;
  TkBoxAnswer answer = BkMessageBox(caption, TkFoldLineBreaks(text), buttons);
  // A box with only Ok reports Ok, whatever the backend returned.
  if (buttons == TkBoxButtons::Ok) answer = TkBoxAnswer::Ok;
  TkCore.boxCaption.clear();
  TkCore.boxText.clear();
  return answer;
}

bool TkOpenFileDialog(const std::string& title, const std::vector<TkFileFilter>& filters, int selectedFilter,
                      const std::string& initialFolder, const std::string& initialName,
                      const TkOpenFileOptions& options, std::string& chosen) {
  chosen.clear();
  if (!TkCore.displayOpen) return false;
  // An out-of-range selectedFilter becomes -1 for the backend and an empty filter name in the
  // exposed state.
  const bool known = selectedFilter >= 0 && selectedFilter < static_cast<int>(filters.size());
  TkCore.filterNames.clear();
  for (const TkFileFilter& f : filters) TkCore.filterNames.push_back(f.description);
  TkCore.fileDialog.title = title;
  TkCore.fileDialog.folder = initialFolder;
  TkCore.fileDialog.name = initialName;
  TkCore.fileDialog.filter = known ? filters[selectedFilter].description : "";
  const bool ok = BkOpenFileDialog(title, filters, known ? selectedFilter : -1, initialFolder, initialName, options,
                                   chosen);
  // The exposed file dialog state is reset once the dialog is gone, so TkCurrentFileDialog then
  // shows only defaults.
  TkCore.fileDialog = TkFileDialogState();
  if (!ok) chosen.clear();
  // Success needs both the backend's ok and a non-empty choice; chosen is cleared on failure.
  return ok && !chosen.empty();
}

void TkAnswerDialog(TkBoxAnswer answer) {
  if (!TkCore.dialogUp || TkCore.dialogAnswered) return;
  // The answer is recorded only if the backend accepted it.
  if (!BkAnswerDialog(answer)) return;
  TkCore.dialogAnswered = true;
  TkCore.dialogAnswer = answer;
}

bool TkDialogPending() {
  if (!TkCore.dialogUp || TkCore.dialogAnswered) return false;
  // Input that is already queued (a key press) may answer it.
  BkDispatchPending();
  // Rechecked because the dispatch may have answered or closed the dialog.
  return TkCore.dialogUp && !TkCore.dialogAnswered && BkDialogShown();
}

TkFileDialogState TkCurrentFileDialog() {
  TkFileDialogState state = TkCore.fileDialog;
  // Starts from the values set when the dialog opened and lets the backend fill in live ones while
  // a dialog is up.
  if (TkCore.dialogUp) BkReadFileDialog(state);
  return state;
}

std::string TkCurrentBoxText() { return TkCore.boxText; }
std::string TkCurrentBoxCaption() { return TkCore.boxCaption; }

// ---- Screenshots ---------------------------------------------------------------

bool TkSaveScreenshot(int window, const std::string& path) {
  TkWindowRecord* w = FindWindow(window);
  int width = 0, height = 0;
  std::vector<unsigned char> rgb;
  // An unknown window passes a null native handle; the backend decides whether that can be
  // captured.
  if (!BkCaptureWindow(window, w ? w->native : nullptr, width, height, rgb)) return false;
  if (width <= 0 || height <= 0 || rgb.size() != static_cast<size_t>(width) * height * 3) return false;
  // Writes binary PPM: header, then width*height*3 raw bytes. A 2x1 capture gives "P6\n2 1\n255\n"
  // followed by 6 bytes.
  std::string ppm = "P6\n" + std::to_string(width) + " " + std::to_string(height) + "\n255\n";
  ppm.append(rgb.begin(), rgb.end());
  PlatformError error;
  // The file is written in one replacement, so readers see either the old file or the whole new
  // one.
  return ReplaceFileAtomically(path, ppm, error);
}
