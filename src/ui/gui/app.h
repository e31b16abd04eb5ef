// The windowed program: start-up, the main window, the event loop and exit.
#pragma once
#include <string>

#include "ui/command_line.h"

// Identifiers of the windows and their controls (unique across both windows).
enum WindowId { kMainWindow = 0, kConfigureWindow = 9 };
enum MainControlId {
  kLogView = 1,
  kProgramMasterButton = 5,
  kProgramTargetButton = 6,
  kConfigureButton = 7,
  kInfoButton = 8,
  kStatusLine = 36,
  kStopButton = 40,
  // Below the log view, in two rows that follow the window's bottom edge.
  kProgramAgainButton = 60,
  kWatchBox = 61,
  kRecentList = 62,
  kSaveLogButton = 63,
  kPhaseLabel = 64,
  kProgressBar = 65,
  kElapsedLabel = 66,
};

// The main window's smallest client area: every control stays in view.
constexpr int kMainMinWidth = 700;
constexpr int kMainMinHeight = 170;

// Start-up up to the event loop: settings, log font, main window, and the
// HEX file named on the command line. False (with `error`) when no window
// can be shown.
bool StartWindowed(const CommandLine& options, std::string& error);
// One pass of the event loop: waits at most `waitMs` (kTkNoTimeOut: as long as
// it takes) for an event and acts on
// it. Returns false once the main window's close request has come.
bool RunEventLoopPass(int waitMs = 5);
// The restore offer, the settings file, and closing every window.
void RunExitSequence();
// The whole windowed run; the process's exit status.
int RunWindowed(const CommandLine& options);

// The main window.
void OpenMainWindow();
// Where the log view and the rows below it go for a client size.
void PlaceMainControls(int width, int height);
// The recent files as the main window's list shows them: the file's name,
// its folder, and "(missing)" for one that is gone.
std::string RecentItemText(const std::string& path);
// The HEX file Program again programs: the last one programmed; "" when
// there is none.
std::string LastHexFile();
// Brings the phase, the bar and the elapsed time up to date with Progress.
void ShowProgress();
// Writes the log to `path` as a text file of this system (UTF-8, its line
// ends); false, and a box, when it can't.
bool SaveLogTo(const std::string& path);
std::string StatusLineText();
void WriteStatusLine();
