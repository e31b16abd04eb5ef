// The toolkit backend on FLTK 1.3 (X11): the native calls toolkit_core.cpp
// asks for.
#include <FL/Fl.H>
#include <FL/Fl_Box.H>
#include <FL/Fl_Button.H>
#include <FL/Fl_Check_Button.H>
#include <FL/Fl_Choice.H>
#include <FL/Fl_Progress.H>
#include <FL/Fl_Double_Window.H>
#include <FL/Fl_File_Chooser.H>
#include <FL/Fl_Hold_Browser.H>
#include <FL/Fl_Int_Input.H>
#include <FL/Fl_PNG_Image.H>
#include <FL/Fl_Repeat_Button.H>
#include <FL/Fl_Return_Button.H>
#include <FL/Fl_Round_Button.H>
#include <FL/Fl_Text_Buffer.H>
#include <FL/Fl_Text_Editor.H>
#include <FL/Fl_Tooltip.H>
#include <FL/fl_ask.H>
#include <FL/fl_draw.H>
#include <FL/x.H>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/clock.h"
#include "platform/paths.h"
#include "ui/gui/toolkit_backend.h"

// A top-level window whose controls keep their places when it is resized.
// It takes the keys of button shortcuts its controls leave alone, and, when
// asked to, files dropped on it (X's drag and drop delivers them as a paste
// of their URIs).
struct TkNativeWindow : public Fl_Double_Window {
  int id;
  bool acceptsDrops = false;
  TkNativeWindow(int id_, int x, int y, int w, int h) : Fl_Double_Window(x, y, w, h), id(id_) {}
  void resize(int X, int Y, int W, int H) override {
    const bool sized = W != w() || H != h();
    Fl_Double_Window::resize(X, Y, W, H);
    if (sized && id != kTkDialogWindow) TkPushEvent(TkEventKind::Size, id, -1);
  }
  int handle(int event) override;
};

struct TkNativeControl {
  Fl_Widget* widget = nullptr;
  Fl_Box* caption = nullptr;  // a group box's caption
  bool userEdited = false;    // a log view's text was changed by the user
  // A drop-down list's items, as given and as its menu shows them.
  std::vector<std::string> items;
  std::vector<std::string> labels;
  std::vector<Fl_Menu_Item> menu;
};

int TkNativeWindow::handle(int event) {
  switch (event) {
    case FL_KEYBOARD:
    case FL_SHORTCUT: {
      // Reached only when the focused control did not take the key.
      const int key = Fl::event_key();
      const int mods = Fl::event_state() & (FL_CTRL | FL_ALT | FL_SHIFT | FL_META);
      if (key == FL_F + 5 && mods == 0 && TkNoteKey(id, TkKey::F5)) return 1;
      if ((key == 's' || key == 'S') && mods == FL_CTRL && TkNoteKey(id, TkKey::CtrlS)) return 1;
      break;
    }
    case FL_DND_ENTER:
    case FL_DND_DRAG:
    case FL_DND_RELEASE:
      if (!acceptsDrops) break;
      // The window takes the drop itself (the log view would take it as
      // text), so the paste that follows comes to it.
      Fl::belowmouse(this);
      return 1;
    case FL_DND_LEAVE:
      if (acceptsDrops) return 1;
      break;
    case FL_PASTE:
      // Only a drop pastes to the window itself (the log view's own pastes go
      // to the log view); the pointer may have moved on since.
      if (!acceptsDrops) break;
      TkNoteDrop(id, TkPathsOfDroppedText(std::string(Fl::event_text() ? Fl::event_text() : "",
                                                      static_cast<size_t>(std::max(0, Fl::event_length())))));
      return 1;
    default:
      break;
  }
  return Fl_Double_Window::handle(event);
}

namespace {

struct FltkRecord {
  // Log font.
  bool logFontChosen = false;
  Fl_Font logFont = FL_COURIER;
  int logFontSize = 11;
  std::string logFontName = "Courier";
  // The dialog that is up.
  bool boxIsQuestion = false;
  Fl_Window* box = nullptr;
  Fl_File_Chooser* chooser = nullptr;
};

FltkRecord Fk;

// Whether the window a widget is in is held by a box.
bool HeldWindow(Fl_Window* top) {
  while (top && top->window()) top = top->window();
  for (auto& [id, w] : TkCore.windows)
    if (static_cast<Fl_Window*>(w.native) == top) return w.blocked;
  return false;
}

void WindowCallback(Fl_Widget* w, void*) {
  TkNativeWindow* win = static_cast<TkNativeWindow*>(w);
  if (HeldWindow(win)) return;  // a box is up
  // Escape comes here as FLTK's way to close a window: it is not a close
  // request.
  const bool escape = Fl::event() == FL_SHORTCUT && Fl::event_key() == FL_Escape;
  TkPushEvent(escape ? TkEventKind::Escape : TkEventKind::Close, win->id, -1);
}

void ControlCallback(Fl_Widget* w, void* data) {
  const int id = static_cast<int>(reinterpret_cast<intptr_t>(data));
  const TkControlRecord* c = TkFindControl(id);
  if (!c) return;
  if (c->kind == TkKind::Button || c->kind == TkKind::Check) TkPushEvent(TkEventKind::Click, c->window, id);
  if (c->kind == TkKind::DropDown && static_cast<Fl_Choice*>(w)->value() >= 0)
    TkPushEvent(TkEventKind::Select, c->window, id);
  if (c->kind == TkKind::List) {
    if (static_cast<Fl_Browser*>(w)->value() > 0) TkPushEvent(TkEventKind::Select, c->window, id);
  }
  if (c->kind == TkKind::Option) {
    // A click selects the button it lands on, even when it was selected.
    static_cast<Fl_Button*>(w)->setonly();
    TkPushEvent(TkEventKind::Select, c->window, id);
  }
}

// FLTK reads "@" as a symbol and "&" as a mnemonic in labels: escape both.
std::string LiteralLabel(const std::string& text) {
  std::string out;
  for (char ch : text) {
    if (ch == '@' || ch == '&') out += ch;
    out += ch;
  }
  return out;
}

TkNativeControl* AddWidget(TkNativeWindow* win, int control, Fl_Widget* w) {
  win->add(w);
  w->labelsize(11);
  w->callback(ControlCallback, reinterpret_cast<void*>(static_cast<intptr_t>(control)));
  w->show();
  win->redraw();
  TkNativeControl* c = new TkNativeControl;
  c->widget = w;
  return c;
}

class TkLabel : public Fl_Box {
 public:
  TkLabel(int x, int y, int w, int h) : Fl_Box(x, y, w, h) {}
  int TextLeft() const { return w() > 11 && !(align() & FL_ALIGN_RIGHT) ? 3 : 0; }
  int TextWidth() const { return w() > 11 ? w() - 3 - TextLeft() : w(); }
  void draw() override {
    draw_box();
    draw_label(x() + TextLeft(), y(), TextWidth(), h(), align());
  }
};

// A label's text in the normal size, or smaller down to 8 pixels where it
// would not fit its box's width otherwise.
void FitLabel(TkLabel* w) {
  int size = 11;
  const char* text = w->label() ? w->label() : "";
  const int room = w->TextWidth();
  for (; size > 8; --size) {
    fl_font(w->labelfont(), size);
    int tw = 0, th = 0;
    fl_measure(text, tw, th, 0);
    if (tw <= room) break;
  }
  w->labelsize(size);
}

// The X frame around a window: the offsets of the client area from the
// frame's top left corner (0 without a window manager), and the frame's
// screen position. The frame is the window's ancestor just below the root.
bool FrameGeometry(TkNativeWindow* win, int& left, int& top, int& frameX, int& frameY) {
  left = top = 0;
  frameX = win->x();
  frameY = win->y();
  if (!win->shown() || !fl_display) return false;
  const Window client = fl_xid(win);
  Window frame = client, root = 0, parent = 0, *children = nullptr;
  unsigned count = 0;
  for (;;) {
    if (!XQueryTree(fl_display, frame, &root, &parent, &children, &count)) return false;
    if (children) XFree(children);
    if (parent == root || parent == 0) break;
    frame = parent;
  }
  int cx = 0, cy = 0, fx = 0, fy = 0;
  Window dummy;
  XTranslateCoordinates(fl_display, client, root, 0, 0, &cx, &cy, &dummy);
  XWindowAttributes a;
  if (!XGetWindowAttributes(fl_display, frame, &a)) return false;
  XTranslateCoordinates(fl_display, frame, root, -a.border_width, -a.border_width, &fx, &fy, &dummy);
  left = cx - fx;
  top = cy - fy;
  frameX = fx;
  frameY = fy;
  return true;
}

// ---- Log view ---------------------------------------------------------------

// The buffer reports selection changes here too (nothing inserted or
// deleted): only a change of the text is a user's edit.
void LogModified(int, int inserted, int deleted, int, const char*, void* arg) {
  if (TkCore.programEdit == 0 && (inserted > 0 || deleted > 0)) static_cast<TkNativeControl*>(arg)->userEdited = true;
}

Fl_Text_Editor* Editor(TkNativeControl* c) { return static_cast<Fl_Text_Editor*>(c->widget); }

void ChooseLogFont() {
  if (Fk.logFontChosen) return;
  Fk.logFontChosen = true;
  const int n = Fl::set_fonts(nullptr);
  for (int i = FL_FREE_FONT; i < n; ++i) {
    int attributes = 0;
    const char* name = Fl::get_font_name(static_cast<Fl_Font>(i), &attributes);
    if (name && attributes == 0 && std::strcmp(name, "Courier New") == 0) {
      Fk.logFont = static_cast<Fl_Font>(i);
      Fk.logFontName = "Courier New";
      break;
    }
  }
  // 8 points at the screen's vertical resolution.
  float hdpi = 96, vdpi = 96;
  Fl::screen_dpi(hdpi, vdpi);
  if (!(vdpi > 30 && vdpi < 600)) vdpi = 96;
  Fk.logFontSize = std::max(6, static_cast<int>(std::lround(8.0 * vdpi / 72.0)));
}

// ---- Modal dialogs ----------------------------------------------------------

// While a box or the file dialog is up, the program's other windows take no
// input but keep their look: they are not deactivated (FLTK would grey every
// control, the log too), their input is dropped on its way to them.
// ---- Modal dialogs ----------------------------------------------------------

// While a box or the file dialog is up, the program's other windows take no
// input but keep their look: they are not deactivated (FLTK would grey every
// control, the log too), their input is dropped on its way to them.
bool IsInputEvent(int event) {
  switch (event) {
    case FL_PUSH: case FL_RELEASE: case FL_DRAG: case FL_MOVE: case FL_ENTER: case FL_MOUSEWHEEL:
    case FL_KEYDOWN: case FL_KEYUP: case FL_SHORTCUT: case FL_DND_ENTER: case FL_DND_DRAG:
    case FL_DND_RELEASE: case FL_PASTE:
      return true;
    default:
      return false;
  }
}

int HoldingDispatch(int event, Fl_Window* w) {
  if (IsInputEvent(event) && w && HeldWindow(w)) return 0;
  return Fl::handle_(event, w);
}

void HookTimeout(void*) {
  if (TkDialogShownHook) TkDialogShownHook();
}

void ArmHook() {
  if (TkDialogShownHook) Fl::add_timeout(0.05, HookTimeout);
}

Fl_Window* OwnerWindow() {
  Fl_Widget* f = Fl::focus();
  if (f) {
    Fl_Window* w = f->window();
    if (!w && f->type() >= FL_WINDOW) w = static_cast<Fl_Window*>(f);
    while (w && w->window()) w = w->window();
    if (w) return w;
  }
  return Fl::first_window();
}

// Breaks every line of `text` ("\n" between lines) that is wider than
// `width` pixels in the current font: after the last blank that fits, or,
// for a word wider than the whole line, inside the word.
std::string WrapLines(const std::string& text, int width) {
  std::string out;
  size_t start = 0;
  for (;;) {
    const size_t end = std::min(text.find('\n', start), text.size());
    std::string line = text.substr(start, end - start);
    while (fl_width(line.c_str(), static_cast<int>(line.size())) > width) {
      size_t fit = 0, blank = std::string::npos;
      while (fit < line.size()) {
        const size_t next = fit + std::max(1, fl_utf8len1(line[fit]));
        if (fl_width(line.c_str(), static_cast<int>(std::min(next, line.size()))) > width) break;
        if (line[fit] == ' ') blank = fit;
        fit = next;
      }
      if (fit == 0) fit = std::min(line.size(), static_cast<size_t>(std::max(1, fl_utf8len1(line[0]))));
      size_t cut = fit, resume = fit;
      if (fit < line.size() && line[fit] == ' ') {
        resume = fit + 1;
      } else if (blank != std::string::npos && blank > 0) {
        cut = blank;
        resume = blank + 1;
      }
      out.append(line, 0, cut);
      out += '\n';
      line.erase(0, resume);
    }
    out += line;
    if (end >= text.size()) break;
    out += '\n';
    start = end + 1;
  }
  return out;
}

void BoxButtonCallback(Fl_Widget*, void* data) {
  TkNoteUserAnswer(static_cast<TkBoxAnswer>(reinterpret_cast<intptr_t>(data)));
}

void BoxWindowCallback(Fl_Widget*, void*) {
  // The close box and Escape answer OK; a question has no way to cancel, so
  // they do nothing there.
  if (!Fk.boxIsQuestion) TkNoteUserAnswer(TkBoxAnswer::Ok);
}

// ---- Spin fields ------------------------------------------------------------

// The number input of a spin field: its text stands at its right edge. The
// input keeps FLTK's editing; only the area it draws and reads the mouse in
// is narrowed to the text's width at the right.
class SpinInput : public Fl_Int_Input {
 public:
  SpinInput(int x, int y, int w, int h) : Fl_Int_Input(x, y, w, h) {}
  void TextArea(int& X, int& Y, int& W, int& H) {
    const Fl_Boxtype b = box();
    X = x() + Fl::box_dx(b);
    Y = y() + Fl::box_dy(b);
    W = w() - Fl::box_dw(b);
    H = h() - Fl::box_dh(b);
    fl_font(textfont(), textsize());
    // The text, the margin FLTK keeps at its left and room for the caret.
    const int used = static_cast<int>(std::ceil(fl_width(value(), size()))) + 6;
    if (used < W) {
      X += W - used;
      W = used;
    }
  }
  void draw() override {
    // The text moves when its width changes: the whole field is drawn anew.
    clear_damage(FL_DAMAGE_ALL);
    draw_box(box(), color());
    int X, Y, W, H;
    TextArea(X, Y, W, H);
    drawtext(X, Y, W, H);
  }
  int handle(int event) override;
};

// The field: the input and two arrow buttons at its right edge. The arrows
// and the Up and Down keys step the value by one and stop at the range's ends.
class SpinField : public Fl_Group {
 public:
  SpinInput* input;
  Fl_Repeat_Button* up;
  Fl_Repeat_Button* down;
  int low = 0, high = 0, value = 0;
  static constexpr int kArrowWidth = 16;
  SpinField(int x, int y, int w, int h) : Fl_Group(x, y, w, h) {
    const int iw = std::max(0, w - kArrowWidth);
    input = new SpinInput(x, y, iw, h);
    up = new Fl_Repeat_Button(x + iw, y, w - iw, h / 2, "@-28>");
    down = new Fl_Repeat_Button(x + iw, y + h / 2, w - iw, h - h / 2, "@-22>");
    for (Fl_Button* b : {static_cast<Fl_Button*>(up), static_cast<Fl_Button*>(down)}) {
      b->labelsize(7);
      b->clear_visible_focus();  // Tab stops at the input only
      b->callback(Step, this);
    }
    end();
    resizable(input);
  }
  void Show(int v) {
    value = std::clamp(v, low, high);
    const std::string text = std::to_string(value);
    input->value(text.c_str());
    input->redraw();
  }
  // The value shown: typed text that is a number counts, brought into the
  // range; other text gives the last value set.
  int Read() {
    const int v = TkSpinValueOf(input->value(), low, high, value);
    if (v != value || std::to_string(v) != input->value()) Show(v);
    return value;
  }
  void StepBy(int delta) {
    Show(std::clamp(Read() + delta, low, high));
    input->position(input->size());
  }
  static void Step(Fl_Widget* w, void* data) {
    SpinField* f = static_cast<SpinField*>(data);
    f->StepBy(w == f->up ? 1 : -1);
  }
};

int SpinInput::handle(int event) {
  switch (event) {
    case FL_KEYBOARD:
      if (Fl::event_key() == FL_Up || Fl::event_key() == FL_Down) {
        static_cast<SpinField*>(parent())->StepBy(Fl::event_key() == FL_Up ? 1 : -1);
        return 1;
      }
      break;
    case FL_PUSH:
    case FL_DRAG:
    case FL_RELEASE: {
      if (event == FL_PUSH && Fl::focus() != this) {
        Fl::focus(this);
        handle(FL_FOCUS);
      }
      int X, Y, W, H;
      TextArea(X, Y, W, H);
      return handletext(event, X, Y, W, H);
    }
    default:
      break;
  }
  return Fl_Int_Input::handle(event);
}

// The windows' icon.
void SetWindowIcon() {
  static Fl_PNG_Image icon("korvane-48.png", kTkIconPng, static_cast<int>(kTkIconPngSize));
  if (icon.w() > 0 && icon.h() > 0) Fl_Window::default_icon(&icon);
}

}  // namespace

// ---- Display ----------------------------------------------------------------

bool BkOpenDisplay(std::string& error) {
  const char* name = std::getenv("DISPLAY");
  // A busy X server lets new connections queue only so far, and drops
  // those it has no room for yet: XOpenDisplay then fails at once with
  // EAGAIN or ECONNRESET. Such a server is there, only slow: ask again for a
  // while before giving up.
  Display* d = nullptr;
  for (int tries = 0; tries < 100; ++tries) {
    errno = 0;
    d = XOpenDisplay(nullptr);
    if (d || (errno != EAGAIN && errno != ECONNRESET)) break;
    SleepMs(20);
  }
  if (!d) {
    error = std::string("can't open the display \"") + (name ? name : "") +
            "\" (is DISPLAY set and the X server running?)";
    return false;
  }
  fl_open_display(d);
  Fl::scheme("gtk+");
  Fl::visual(FL_DOUBLE | FL_INDEX);
  FL_NORMAL_SIZE = 11;
  Fl_Tooltip::enable(0);
  Fl_Window::default_xclass("korvane");  // matches the desktop entry
  SetWindowIcon();
  return true;
}

void BkDispatchPending() { Fl::check(); }

void BkWaitForInput(int ms) {
  if (ms < 0)
    Fl::wait();  // until something arrives: no time-out at all
  else
    Fl::wait(static_cast<double>(ms) / 1000.0);
}

// ---- Windows ----------------------------------------------------------------

TkNativeWindow* BkCreateWindow(int window, int x, int y, int width, int height, const std::string& title) {
  TkNativeWindow* win = new TkNativeWindow(window, x, y, width, height);
  win->copy_label(title.c_str());
  win->end();
  win->callback(WindowCallback);
  win->size_range(1, 1);  // sizable, no minimum
  return win;
}

void BkShowWindow(TkNativeWindow* win, int x, int y) {
  win->show();
  // Wait for the window to be mapped (and framed, with a window manager).
  const int64_t until = MonotonicMs() + 500;
  for (;;) {
    Fl::check();
    XWindowAttributes a;
    if (XGetWindowAttributes(fl_display, fl_xid(win), &a) && a.map_state == IsViewable) break;
    if (MonotonicMs() >= until) break;
    Fl::wait(0.01);
  }
  // The position given is the outer frame's: where a window manager put the
  // frame elsewhere, the window is moved so that its frame lies there.
  int left, top, fx, fy;
  if (FrameGeometry(win, left, top, fx, fy) && (fx != x || fy != y)) {
    win->position(win->x() + (x - fx), win->y() + (y - fy));
    const int64_t settle = MonotonicMs() + 300;
    while (MonotonicMs() < settle) {
      Fl::wait(0.01);
      if (FrameGeometry(win, left, top, fx, fy) && fx == x && fy == y) break;
    }
  }
}

void BkDestroyWindow(TkNativeWindow* win) {
  win->hide();
  Fl::delete_widget(win);
  Fl::do_widget_deletion();
}

bool BkWindowInnerSize(TkNativeWindow* win, int& width, int& height) {
  width = win->w();
  height = win->h();
  return true;
}

bool BkWindowOuterPosition(TkNativeWindow* win, int& x, int& y) {
  int left, top;
  FrameGeometry(win, left, top, x, y);
  return true;
}

void BkResizeWindow(TkNativeWindow* win, int width, int height) {
  win->size(width, height);
  Fl::check();
}

void BkSetMinimumSize(TkNativeWindow* win, int width, int height) { win->size_range(width, height); }

bool BkWindowVisible(TkNativeWindow* win) { return win->visible(); }
bool BkWindowEnabled(TkNativeWindow* win) { return win->active(); }

void BkEnableWindow(TkNativeWindow* win, bool enabled) {
  if (enabled)
    win->activate();
  else
    win->deactivate();
}

void BkHoldWindow(TkNativeWindow*, bool) {
  // Input to held windows is dropped on its way; the filter goes when no
  // window is held any more.
  bool any = false;
  for (auto& [id, w] : TkCore.windows) any = any || w.blocked;
  Fl::event_dispatch(any ? HoldingDispatch : nullptr);
}

void BkRequestClose(TkNativeWindow* win) { win->do_callback(); }

// X tells nothing of devices: the core polls, and the window looks (on Linux
// a look at the tty class is cheap).
bool BkTellsDeviceChanges(TkNativeWindow*) { return false; }

void BkAcceptFileDrops(TkNativeWindow* win) { win->acceptsDrops = true; }

void BkDropFiles(TkNativeWindow* win, const std::vector<std::string>& paths) {
  // What X's drag and drop hands over: a text/uri-list of the files.
  std::string list;
  for (const std::string& p : paths) {
    list += "file://";
    for (unsigned char ch : p) {
      if (ch <= ' ' || ch == '%' || ch >= 0x7F) {
        char hex[4];
        std::snprintf(hex, sizeof hex, "%%%02X", ch);
        list += hex;
      } else {
        list += static_cast<char>(ch);
      }
    }
    list += "\r\n";
  }
  if (!win->handle(FL_DND_ENTER) || !win->handle(FL_DND_RELEASE)) return;
  Fl::e_text = list.data();
  Fl::e_length = static_cast<int>(list.size());
  if (Fl::belowmouse()) Fl::belowmouse()->handle(FL_PASTE);
  Fl::e_text = nullptr;
  Fl::e_length = 0;
}

// ---- Controls -----------------------------------------------------------------

TkNativeControl* BkAddButton(TkNativeWindow* win, int control, int x, int y, int width, int height,
                             const std::string& text) {
  Fl_Button* b = new Fl_Button(x, y, width, height);
  b->copy_label(LiteralLabel(text).c_str());
  return AddWidget(win, control, b);
}

TkNativeControl* BkAddLabel(TkNativeWindow* win, int control, int x, int y, int width, int height,
                            const std::string& text, TkAlign align) {
  TkLabel* b = new TkLabel(x, y, width, height);
  b->box(FL_NO_BOX);
  // A right-aligned label names the field at its right: its text stands on
  // the field's middle line.
  b->align(align == TkAlign::Right ? (FL_ALIGN_INSIDE | FL_ALIGN_RIGHT)
                                   : (FL_ALIGN_INSIDE | FL_ALIGN_TOP | FL_ALIGN_LEFT));
  b->copy_label(LiteralLabel(text).c_str());
  TkNativeControl* c = AddWidget(win, control, b);
  FitLabel(b);
  return c;
}

TkNativeControl* BkAddGroupBox(TkNativeWindow* win, int control, int x, int y, int width, int height,
                               const std::string& text) {
  // An engraved frame half a text line down, the caption over its top edge.
  Fl_Box* frame = new Fl_Box(x, y + 7, width, height - 7);
  frame->box(FL_ENGRAVED_FRAME);
  TkNativeControl* c = AddWidget(win, control, frame);
  c->caption = new Fl_Box(x + 8, y, 10, 14);
  c->caption->box(FL_FLAT_BOX);
  c->caption->labelsize(11);
  c->caption->align(FL_ALIGN_LEFT | FL_ALIGN_INSIDE | FL_ALIGN_CLIP);
  win->add(c->caption);
  BkSetText(c, TkKind::GroupBox, text);
  return c;
}

TkNativeControl* BkAddOptionButton(TkNativeWindow* win, int control, int x, int y, int width, int height,
                                   const std::string& text, bool) {
  // The option buttons of a window are radio buttons of one group.
  Fl_Round_Button* b = new Fl_Round_Button(x, y, width, height);
  b->type(FL_RADIO_BUTTON);
  b->copy_label(LiteralLabel(text).c_str());
  TkNativeControl* c = AddWidget(win, control, b);
  b->when(FL_WHEN_RELEASE | FL_WHEN_NOT_CHANGED);
  return c;
}

TkNativeControl* BkAddListBox(TkNativeWindow* win, int control, int x, int y, int width, int height) {
  Fl_Hold_Browser* b = new Fl_Hold_Browser(x, y, width, height);
  b->box(FL_DOWN_BOX);
  b->textsize(11);
  b->has_scrollbar(Fl_Browser_::VERTICAL);
  b->format_char(0);  // items are plain text
  TkNativeControl* c = AddWidget(win, control, b);
  b->when(FL_WHEN_CHANGED | FL_WHEN_NOT_CHANGED);
  return c;
}

TkNativeControl* BkAddSpinField(TkNativeWindow* win, int control, int x, int y, int width, int height, int low,
                                int high) {
  SpinField* s = new SpinField(x, y, width, height);
  s->low = low;
  s->high = high;
  s->input->textsize(11);
  s->Show(low);
  TkNativeControl* c = AddWidget(win, control, s);
  // Values are read when they are needed.
  s->callback(static_cast<Fl_Callback*>(nullptr));
  s->when(FL_WHEN_NEVER);
  s->input->when(FL_WHEN_NEVER);
  return c;
}

TkNativeControl* BkAddCheckBox(TkNativeWindow* win, int control, int x, int y, int width, int height,
                               const std::string& text) {
  Fl_Check_Button* b = new Fl_Check_Button(x, y, width, height);
  b->copy_label(LiteralLabel(text).c_str());
  return AddWidget(win, control, b);
}

TkNativeControl* BkAddDropDown(TkNativeWindow* win, int control, int x, int y, int width, int height) {
  Fl_Choice* ch = new Fl_Choice(x, y, width, height);
  ch->textsize(11);
  TkNativeControl* c = AddWidget(win, control, ch);
  // A choice of the item already shown counts too.
  ch->when(FL_WHEN_RELEASE | FL_WHEN_NOT_CHANGED);
  return c;
}

TkNativeControl* BkAddProgressBar(TkNativeWindow* win, int control, int x, int y, int width, int height) {
  Fl_Progress* p = new Fl_Progress(x, y, width, height);
  p->minimum(0);
  p->maximum(1);
  p->value(0);
  p->selection_color(fl_rgb_color(0x3C, 0x8C, 0x3C));
  TkNativeControl* c = AddWidget(win, control, p);
  p->callback(static_cast<Fl_Callback*>(nullptr));
  return c;
}

TkNativeControl* BkAddLogView(TkNativeWindow* win, int control, int x, int y, int width, int height) {
  Fl_Text_Editor* ed = new Fl_Text_Editor(x, y, width, height);
  Fl_Text_Buffer* buf = new Fl_Text_Buffer(0, 64 * 1024);
  ed->buffer(buf);
  ed->box(FL_DOWN_BOX);
  ed->wrap_mode(Fl_Text_Display::WRAP_NONE, 0);
  ed->scrollbar_align(FL_ALIGN_BOTTOM_RIGHT);
  ed->cursor_style(Fl_Text_Display::NORMAL_CURSOR);
  ed->show_cursor();
  TkNativeControl* c = AddWidget(win, control, ed);
  buf->add_modify_callback(LogModified, c);
  ed->callback(static_cast<Fl_Callback*>(nullptr));
  ed->when(FL_WHEN_NEVER);
  return c;
}

void BkFreeControl(TkNativeControl* c, TkKind kind, bool destroy) {
  if (kind == TkKind::Log) {
    Fl_Text_Buffer* buf = Editor(c)->buffer();
    buf->remove_modify_callback(LogModified, c);
    Editor(c)->buffer(nullptr);
    delete buf;
  }
  if (destroy) {
    for (Fl_Widget* w : {c->widget, static_cast<Fl_Widget*>(c->caption)}) {
      if (!w) continue;
      if (Fl_Window* win = w->window()) win->redraw();
      if (w->parent()) w->parent()->remove(w);
      delete w;
    }
  }
  delete c;
}

void BkSetText(TkNativeControl* c, TkKind kind, const std::string& text) {
  if (kind == TkKind::GroupBox) {
    const std::string label = LiteralLabel(" " + text + " ");
    c->caption->copy_label(label.c_str());
    fl_font(c->caption->labelfont(), c->caption->labelsize());
    const int w = std::min(c->widget->w() - 16, static_cast<int>(fl_width(label.c_str())) + 2);
    c->caption->resize(c->widget->x() + 8, c->widget->y() - 7, std::max(0, w), 14);
  } else {
    c->widget->copy_label(LiteralLabel(text).c_str());
    if (kind == TkKind::Label) FitLabel(static_cast<TkLabel*>(c->widget));
  }
  if (c->widget->window()) c->widget->window()->redraw();
}

std::string BkGetText(TkNativeControl* c, TkKind kind) {
  // Undo the label escapes.
  std::string out;
  const char* l = (c->caption ? c->caption : c->widget)->label();
  for (size_t i = 0; l && l[i]; ++i) {
    if ((l[i] == '@' || l[i] == '&') && l[i + 1] == l[i]) ++i;
    out += l[i];
  }
  if (kind == TkKind::GroupBox && out.size() >= 2) out = out.substr(1, out.size() - 2);
  return out;
}

void BkMoveControl(TkNativeControl* c, TkKind, int x, int y, int width, int height) {
  c->widget->resize(x, y, width, height);
  if (c->widget->window()) c->widget->window()->redraw();
}

bool BkControlRect(TkNativeControl* c, TkKind kind, int& x, int& y, int& width, int& height) {
  x = c->widget->x();
  y = c->widget->y();
  width = c->widget->w();
  height = c->widget->h();
  if (kind == TkKind::GroupBox) {  // the frame starts below the caption's top
    y -= 7;
    height += 7;
  }
  return true;
}

bool BkControlEnabled(TkNativeControl* c) { return c->widget->active_r() && !HeldWindow(c->widget->window()); }

void BkEnableControl(TkNativeControl* c, bool enabled) {
  if (enabled)
    c->widget->activate();
  else
    c->widget->deactivate();
}

void BkFocusControl(TkNativeControl* c, TkKind kind) {
  if (kind == TkKind::Spin)
    static_cast<SpinField*>(c->widget)->input->take_focus();
  else
    c->widget->take_focus();
}

bool BkHasFocus(TkNativeControl* c, TkKind kind) {
  Fl_Widget* f = Fl::focus();
  // A spin field's focus is on its inner input.
  return f && (f == c->widget || (kind == TkKind::Spin && f->parent() == c->widget));
}

void BkSetLogFont(TkNativeControl* c, TkKind kind) {
  ChooseLogFont();
  if (kind == TkKind::Log) {
    Editor(c)->textfont(Fk.logFont);
    Editor(c)->textsize(Fk.logFontSize);
  } else {
    c->widget->labelfont(Fk.logFont);
    c->widget->labelsize(Fk.logFontSize);
  }
  c->widget->redraw();
}

std::string BkLogFontName() {
  ChooseLogFont();
  return Fk.logFontName + " " + std::to_string(Fk.logFontSize) + "px";
}

void BkClick(TkNativeControl* c, TkKind) { c->widget->do_callback(); }

void BkListAdd(TkNativeControl* c, const std::string& item) { static_cast<Fl_Browser*>(c->widget)->add(item.c_str()); }
void BkListClear(TkNativeControl* c) { static_cast<Fl_Browser*>(c->widget)->clear(); }
std::string BkListItemText(TkNativeControl* c, int index) {
  const char* t = static_cast<Fl_Browser*>(c->widget)->text(index + 1);
  return t ? t : "";
}
int BkListCount(TkNativeControl* c) { return static_cast<Fl_Browser*>(c->widget)->size(); }
int BkListSelection(TkNativeControl* c) { return static_cast<Fl_Browser*>(c->widget)->value() - 1; }

std::string BkListSelectedText(TkNativeControl* c) {
  Fl_Browser* b = static_cast<Fl_Browser*>(c->widget);
  const char* t = b->value() > 0 ? b->text(b->value()) : nullptr;
  return t ? t : "";
}

void BkSelectListItem(TkNativeControl* c, int index) {
  static_cast<Fl_Browser*>(c->widget)->value(index + 1);
  c->widget->do_callback();
}

void BkDropDownSetItems(TkNativeControl* c, const std::vector<std::string>& items) {
  Fl_Choice* ch = static_cast<Fl_Choice*>(c->widget);
  c->items = items;
  c->labels.clear();
  // Menu labels read '/' as a submenu only through add(): the array is made
  // here, and its labels have '@' and '&' escaped.
  for (const std::string& item : items) c->labels.push_back(LiteralLabel(item));
  c->menu.assign(items.size() + 1, Fl_Menu_Item());
  for (size_t i = 0; i < items.size(); ++i) {
    std::memset(&c->menu[i], 0, sizeof(Fl_Menu_Item));
    c->menu[i].text = c->labels[i].c_str();
    c->menu[i].labelsize_ = 11;
  }
  std::memset(&c->menu.back(), 0, sizeof(Fl_Menu_Item));
  ch->menu(c->menu.data());
  ch->value(-1);
  ch->redraw();
}

std::vector<std::string> BkDropDownItems(TkNativeControl* c) { return c->items; }

int BkDropDownShown(TkNativeControl* c) { return static_cast<Fl_Choice*>(c->widget)->value(); }

void BkDropDownShow(TkNativeControl* c, int index, bool asUser) {
  Fl_Choice* ch = static_cast<Fl_Choice*>(c->widget);
  ch->value(index);
  ch->redraw();
  if (asUser) ch->do_callback();
}

void BkSetProgress(TkNativeControl* c, double fraction, TkProgressState state) {
  Fl_Progress* p = static_cast<Fl_Progress*>(c->widget);
  p->selection_color(state == TkProgressState::Failed ? fl_rgb_color(0xC8, 0x32, 0x28) : fl_rgb_color(0x3C, 0x8C, 0x3C));
  p->value(static_cast<float>(fraction));
  p->redraw();
}

void BkSetChecked(TkNativeControl* c, bool checked) { static_cast<Fl_Button*>(c->widget)->value(checked ? 1 : 0); }
bool BkIsChecked(TkNativeControl* c) { return static_cast<Fl_Button*>(c->widget)->value() != 0; }

void BkShowSpinValue(TkNativeControl* c, int value) { static_cast<SpinField*>(c->widget)->Show(value); }
std::string BkSpinText(TkNativeControl* c) { return static_cast<SpinField*>(c->widget)->input->value(); }
int BkSpinArrowValue(TkNativeControl* c) { return static_cast<SpinField*>(c->widget)->value; }

// ---- Log view text ------------------------------------------------------------

size_t BkLogLength(TkNativeControl* c) { return static_cast<size_t>(Editor(c)->buffer()->length()); }

void BkLogTruncate(TkNativeControl* c, size_t length) {
  Fl_Text_Buffer* buf = Editor(c)->buffer();
  buf->unselect();
  buf->remove(static_cast<int>(length), buf->length());
}

size_t BkLogAppend(TkNativeControl* c, const std::string& text) {
  Fl_Text_Buffer* buf = Editor(c)->buffer();
  const int before = buf->length();
  buf->insert(before, text.c_str());
  return static_cast<size_t>(buf->length() - before);
}

std::string BkLogText(TkNativeControl* c) {
  char* t = Editor(c)->buffer()->text();
  std::string s(t ? t : "");
  std::free(t);
  return s;
}

void BkLogShowEnd(TkNativeControl* c) {
  Fl_Text_Editor* ed = Editor(c);
  Fl_Text_Buffer* buf = ed->buffer();
  buf->unselect();
  ed->insert_position(buf->length());
  ed->show_insert_position();
  // Scrolled to the left edge of the last line's end.
  ed->redraw();
}

size_t BkLogLineCount(TkNativeControl* c) {
  Fl_Text_Buffer* buf = Editor(c)->buffer();
  return static_cast<size_t>(buf->count_lines(0, buf->length())) + 1;
}

bool BkLogTakeUserEdit(TkNativeControl* c) {
  const bool was = c->userEdited;
  c->userEdited = false;
  return was;
}

void BkLogSelection(TkNativeControl* c, size_t& start, size_t& end, size_t& caret) {
  Fl_Text_Editor* ed = Editor(c);
  int s = 0, e = 0;
  if (ed->buffer()->selection_position(&s, &e)) {
    start = static_cast<size_t>(s);
    end = static_cast<size_t>(e);
  } else {
    start = end = static_cast<size_t>(ed->insert_position());
  }
  caret = static_cast<size_t>(ed->insert_position());
}

bool BkLogEndVisible(TkNativeControl* c) {
  Fl_Text_Editor* ed = Editor(c);
  Fl::flush();
  int X = 0, Y = 0;
  return ed->position_to_xy(ed->buffer()->length(), &X, &Y) != 0;
}

// ---- Dialogs --------------------------------------------------------------------

TkBoxAnswer BkMessageBox(const std::string& caption, const std::string& text, TkBoxButtons buttons) {
  // As with MessageBoxW, the control that had the focus gets it back once
  // the box is answered (the tracker notices if it went meanwhile).
  Fl_Widget_Tracker hadFocus(Fl::focus());
  TkModalScope modal;
  Fl_Window* owner = OwnerWindow();
  // Lines wider than the box takes are wrapped.
  fl_font(FL_HELVETICA, 11);
  const int maxText = std::max(200, std::min(560, Fl::w() - 80));
  const std::string shown = LiteralLabel(WrapLines(text, maxText));
  int tw = 0, th = 0;
  fl_measure(shown.c_str(), tw, th, 0);
  const int bw = 80, bh = 24, gap = 10, margin = 16;
  const int nButtons = buttons == TkBoxButtons::Ok ? 1 : 2;
  const int width = std::max(tw + 2 * margin, nButtons * bw + (nButtons - 1) * gap + 2 * margin);
  const int height = margin + th + margin + bh + margin;
  int x = 0, y = 0;
  if (owner) {
    x = owner->x() + (owner->w() - width) / 2;
    y = owner->y() + (owner->h() - height) / 2;
  } else {
    x = (Fl::w() - width) / 2;
    y = (Fl::h() - height) / 2;
  }
  TkNativeWindow* box = new TkNativeWindow(kTkDialogWindow, std::max(0, x), std::max(0, y), width, height);
  box->copy_label(caption.c_str());
  Fl_Box* textBox = new Fl_Box(margin, margin, width - 2 * margin, th);
  textBox->copy_label(shown.c_str());
  textBox->labelsize(11);
  textBox->align(FL_ALIGN_INSIDE | FL_ALIGN_TOP_LEFT);
  int bx = width - margin - nButtons * bw - (nButtons - 1) * gap;
  const int by = height - margin - bh;
  Fl_Button* first = nullptr;
  if (buttons == TkBoxButtons::Ok) {
    first = new Fl_Return_Button(bx, by, bw, bh, "OK");
    first->callback(BoxButtonCallback, reinterpret_cast<void*>(static_cast<intptr_t>(TkBoxAnswer::Ok)));
    Fk.boxIsQuestion = false;
  } else {
    first = new Fl_Return_Button(bx, by, bw, bh, "Yes");
    first->callback(BoxButtonCallback, reinterpret_cast<void*>(static_cast<intptr_t>(TkBoxAnswer::Yes)));
    bx += bw + gap;
    Fl_Button* no = new Fl_Button(bx, by, bw, bh, "No");
    no->callback(BoxButtonCallback, reinterpret_cast<void*>(static_cast<intptr_t>(TkBoxAnswer::No)));
    Fk.boxIsQuestion = true;
  }
  first->labelsize(11);
  box->end();
  box->callback(BoxWindowCallback);
  box->set_modal();
  TkRegisterWindow(kTkDialogWindow, box);
  Fk.box = box;
  box->show();
  first->take_focus();
  ArmHook();
  while (!TkCore.dialogAnswered && box->shown()) Fl::wait(0.05);
  const TkBoxAnswer answer = TkCore.dialogAnswered ? TkCore.dialogAnswer
                                                   : (buttons == TkBoxButtons::Ok ? TkBoxAnswer::Ok : TkBoxAnswer::No);
  TkUnregisterWindow(kTkDialogWindow);
  Fk.box = nullptr;
  box->hide();
  Fl::delete_widget(box);
  Fl::do_widget_deletion();
  if (!hadFocus.deleted()) hadFocus.widget()->take_focus();
  return answer;
}

bool BkOpenFileDialog(const std::string& title, const std::vector<TkFileFilter>& filters, int selectedFilter,
                      const std::string& initialFolder, const std::string& initialName,
                      const TkOpenFileOptions& options, std::string& chosen) {
  // FLTK reads a filter as "Description (pattern)", one per tab.
  std::string filterText;
  for (size_t i = 0; i < filters.size(); ++i) {
    if (i) filterText += '\t';
    std::string d = filters[i].description;
    if (d.find("(" + filters[i].pattern + ")") == std::string::npos) d += " (" + filters[i].pattern + ")";
    filterText += d;
  }
  // The chooser leaves the process's current folder as it is.
  const std::string startFolder = initialFolder.empty() ? CurrentFolder() : initialFolder;
  TkModalScope modal;
  for (;;) {
    Fl_File_Chooser chooser(startFolder.c_str(), filterText.c_str(), Fl_File_Chooser::CREATE, title.c_str());
    chooser.preview(0);
    if (selectedFilter >= 0) chooser.filter_value(selectedFilter);
    if (!initialName.empty())
      chooser.value((startFolder + (startFolder.back() == '/' ? "" : "/") + initialName).c_str());
    Fk.chooser = &chooser;
    chooser.show();
    ArmHook();
    while (chooser.shown() && !TkCore.dialogAnswered) Fl::wait(0.05);
    std::string result;
    const bool answeredByCall = TkCore.dialogAnswered;
    if (answeredByCall) {
      chooser.hide();
      if (TkCore.dialogAnswer != TkBoxAnswer::No) result = TkDialogAnswerPath;
    } else if (chooser.value() && chooser.count() > 0) {
      result = chooser.value();
    }
    Fk.chooser = nullptr;
    if (result.empty()) return false;
    if (result.size() > options.maxPathLength) return false;  // does not fit: the dialog fails
    // Replacing a file is asked first, as the system dialogs do.
    const bool replaceDeclined = options.save && !answeredByCall && FileExists(result) && !IsDirectory(result) &&
                                 fl_choice("%s already exists.\nDo you want to replace it?", "No", "Yes", nullptr,
                                           result.c_str()) != 1;
    if (!replaceDeclined && TkPathAcceptable(result, options)) {
      chosen = result;
      return true;
    }
    if (answeredByCall) return false;
    // Not acceptable: the dialog stays, as it would on other systems.
  }
}

bool BkAnswerDialog(TkBoxAnswer) {
  // The dialog's wait sees the answer.
  return true;
}

bool BkDialogShown() { return (Fk.box && Fk.box->shown()) || (Fk.chooser && Fk.chooser->shown()); }

void BkReadFileDialog(TkFileDialogState& state) {
  // What the dialog itself shows, read back from it.
  Fl_File_Chooser* c = Fk.chooser;
  if (!c) return;
  state.folder = c->directory() ? c->directory() : "";
  const char* value = c->count() > 0 ? c->value() : nullptr;
  std::string name = value ? value : "";
  std::string dir = state.folder;
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  if (name == dir || name == dir + "/") name.clear();  // an empty name field
  const size_t slash = name.rfind('/');
  state.name = slash == std::string::npos ? name : name.substr(slash + 1);
  const int f = c->filter_value();
  state.filter = f >= 0 && f < static_cast<int>(TkCore.filterNames.size()) ? TkCore.filterNames[f] : "";
}

// ---- Screenshots ------------------------------------------------------------------

bool BkCaptureWindow(int, TkNativeWindow* win, int& width, int& height, std::vector<unsigned char>& rgb) {
  if (!win || !win->shown()) return false;
  // What the window should show now: the exposures the server has reported
  // up to this moment (a box closed over it, say) are drawn first.
  XSync(fl_display, False);
  Fl::check();
  Fl::flush();
  win->make_current();
  width = win->w();
  height = win->h();
  uchar* pixels = fl_read_image(nullptr, 0, 0, width, height);
  if (!pixels) return false;
  rgb.assign(pixels, pixels + static_cast<size_t>(width) * height * 3);
  delete[] pixels;
  return true;
}
