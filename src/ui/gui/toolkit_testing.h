// What the tests drive and inspect the windows with: the user's actions,
// delivered the toolkit's own way, and read-backs of what the windows show.
// The program itself uses none of it.
#pragma once
#include <string>
#include <vector>

#include "ui/gui/toolkit.h"

// ---- Windows and controls -------------------------------------------------

// Gives the window a new client size, as the user's resize would.
void TkResizeWindow(int window, int width, int height);
// False while the program disabled the window or a box holds it.
bool TkWindowEnabled(int window);
void TkEnableWindow(int window, bool enabled);

bool TkControlExists(int control);
// False while the program disabled the control, its window, or a box holds it.
bool TkControlEnabled(int control);
bool TkControlRect(int control, int& x, int& y, int& width, int& height);
int TkFocusedControl();  // -1 when none of ours has the focus
// The name of the face the log font resolved to.
std::string TkLogFontName();
int TkListCount(int control);  // list boxes and drop-down lists
// The text of item `index` ("" when there is none).
std::string TkListItemText(int control, int index);
// A drop-down list's items and the one shown (-1: none).
std::vector<std::string> TkDropDownItems(int control);
int TkDropDownShown(int control);
// What a progress bar was last set to.
double TkProgressFraction(int control);
TkProgressState TkProgressStateOf(int control);
// The smallest client size a window takes (0 x 0: none set).
void TkMinimumSize(int window, int& width, int& height);

// Selection of the log view as byte offsets; equal when nothing is selected.
void TkLogSelection(int control, size_t& start, size_t& end, size_t& caret);
// True when the last line of the log view's text is inside the visible area.
bool TkLogEndVisible(int control);

// ---- Events ---------------------------------------------------------------

// Dispatches what the window system has pending and returns the next
// program-level event, without waiting.
bool TkTakeEvent(TkEvent& event);

// What a user's action on a control does, delivered the toolkit's own way:
// nothing when the control or its window is disabled.
void TkClickControl(int control);
void TkSelectListItem(int control, int index);  // list boxes and drop-down lists
void TkRequestClose(int window);
// Files dropped on the window as a file manager drops them.
void TkDropFiles(int window, const std::vector<std::string>& paths);

// ---- Dialogs --------------------------------------------------------------

// The box's window identifier while it is up (for screenshots).
constexpr int kTkDialogWindow = 99;

// Called (once) right after a modal box or the file dialog is up, from inside
// its wait, to look at the program and answer. nullptr: none.
extern void (*TkDialogShownHook)();
// Answers the box that is up as if the user pressed that button; for the file
// dialog Ok/Yes confirms `TkDialogAnswerPath` and No cancels. The first answer
// counts: the dialog is no longer pending once it has one, and later answers
// are ignored.
void TkAnswerDialog(TkBoxAnswer answer);
// True from the moment a box or the file dialog is up until it is answered,
// by TkAnswerDialog or by the user (input already queued is dispatched
// first, since it may answer it).
bool TkDialogPending();
extern std::string TkDialogAnswerPath;
// The file dialog's start, as it was opened.
struct TkFileDialogState {
  std::string title;
  std::string folder;
  std::string name;
  std::string filter;
};
TkFileDialogState TkCurrentFileDialog();
// Text shown by the box that is up.
std::string TkCurrentBoxText();
std::string TkCurrentBoxCaption();

// ---- Screenshots ----------------------------------------------------------

// Writes the client area of a window as a binary PPM image. False when it
// can't.
bool TkSaveScreenshot(int window, const std::string& path);
