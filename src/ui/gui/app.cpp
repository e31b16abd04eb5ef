#include "ui/gui/app.h"

#include <cstdio>

#include "master/console.h"
#include "master/port_scan.h"
#include "platform/clock.h"
#include "programming/program_master.h"
#include "programming/program_target.h"
#include "settings/settings.h"
#include "ui/gui/configure_window.h"
#include "ui/gui/dialogs.h"
#include "ui/gui/log_view_window.h"
#include "ui/gui/toolkit.h"
#include "ui/message_box.h"
#include "ui/output_log.h"

namespace {

void HandleEventDuringRun(const TkEvent& event);

struct AppRecord {
  bool quit = false;
  bool running = false;  // a procedure started from the windows runs
  WindowLogView logView{kLogView, HandleEventDuringRun};
  bool logViewAttached = false;
};

AppRecord App;

// While a procedure runs, the window is served from inside its waits: the
// Stop button and the Escape key stop it, closing the main window asks
// whether to stop it and quit, and everything else is dropped (as it is when
// the log is refreshed outside a procedure).
void HandleEventDuringRun(const TkEvent& event) {
  if (!App.running || event.window != kMainWindow) return;
  const bool stop = (event.kind == TkEventKind::Click && event.control == kStopButton) ||
                    event.kind == TkEventKind::Escape;
  if (stop) {
    RequestStop();
  } else if (event.kind == TkEventKind::Close && !App.quit) {
    if (ShowMessageBox("Run in progress", "Stop the run and quit?", BoxButtons::YesNo) == BoxAnswer::Yes) {
      RequestStop();
      App.quit = true;  // once the procedure has ended
    }
  }
}

// Runs a procedure with the window served for Stop meanwhile; the Stop
// button can be pressed only then.
template <typename Procedure>
void RunProcedure(Procedure procedure) {
  App.running = true;
  TkEnableControl(kStopButton, true);
  procedure();
  TkEnableControl(kStopButton, false);
  App.running = false;
}

bool MainWindowGeometry(int32_t& x, int32_t& y, int32_t& width, int32_t& height) {
  int ox, oy, w, h;
  if (!TkWindowOuterPosition(kMainWindow, ox, oy) || !TkWindowInnerSize(kMainWindow, w, h)) return false;
  x = ox;
  y = oy;
  width = w;
  height = h;
  return true;
}

void PlaceLogView() {
  int width = 0, height = 0;
  if (!TkWindowInnerSize(kMainWindow, width, height)) return;
  TkMoveControl(kLogView, 10, 35, width - 20, height - 35 - 10);
}

void HandleMainEvent(const TkEvent& event) {
  switch (event.kind) {
    case TkEventKind::Click:
      switch (event.control) {
        case kConfigureButton:
          OpenConfigureWindow();
          break;
        case kProgramMasterButton:
          RunProcedure(ProgramMaster);
          WriteStatusLine();  // the master may have been found on another port
          break;
        case kProgramTargetButton: {
          const std::string path = ChooseHexFile();
          RunProcedure([&] { ProgramTarget(path); });
          WriteStatusLine();
          break;
        }
        case kInfoButton:
          ShowInfo();
          break;
        default:
          break;
      }
      break;
    case TkEventKind::Size: {
      // A minimised window keeps its log view as it was.
      int width = 0, height = 0;
      if (TkWindowInnerSize(kMainWindow, width, height) && width > 0 && height > 0) PlaceLogView();
      break;
    }
    case TkEventKind::Close:
      App.quit = true;
      break;
    default:
      break;
  }
}

}  // namespace

std::string StatusLineText() {
  return "Programming using " + Settings.MasterDevice + " on " + Settings.ComPort;
}

void WriteStatusLine() { TkSetText(kStatusLine, StatusLineText()); }

void OpenMainWindow() {
  const int w = kMainWindow;
  if (!TkOpenWindow(w, Settings.MainWindowX, Settings.MainWindowY, Settings.MainWindowWidth,
                    Settings.MainWindowHeight, "Korvane!", TkWindowStyle::Sizable))
    return;
  TkAddButton(w, kConfigureButton, 10, 10, 90, 20, "Configure");
  TkAddButton(w, kProgramMasterButton, 110, 10, 110, 20, "Program Master");
  TkAddButton(w, kProgramTargetButton, 240, 10, 110, 20, "Program Target");
  TkAddButton(w, kInfoButton, 370, 10, 20, 20, "?");
  TkAddLogView(w, kLogView, 10, 35, Settings.MainWindowWidth - 20, Settings.MainWindowHeight - 35 - 10);
  TkAddLabel(w, kStatusLine, 400, 15, 250, 20, "", TkAlign::Left);
  // Stops the procedure in progress; greyed at other times.
  TkAddButton(w, kStopButton, 652, 10, 38, 20, "Stop");
  TkEnableControl(kStopButton, false);
  TkSetMinimumSize(w, kMainMinWidth, kMainMinHeight);
  TkSetFont(kLogView, TkFont::Log);
  WriteStatusLine();
  AttachLogView(&App.logView);
  App.logViewAttached = true;
}

bool StartWindowed(const CommandLine& options, std::string& error) {
  if (!TkOpenDisplay(error)) return false;
  OutputLog.lines.clear();
  OutputLog.firstStale = 0;
  PortList.clear();
  App.quit = false;
  SetProgramDirectory();
  ChooseSettingsPath(options.settingsFile);
  LoadSettings();
  DefaultToFirstUsbPort();
  MessageBoxBackend = WindowMessageBox;
  MainWindowGeometrySource = MainWindowGeometry;
  OpenMainWindow();
  if (!TkWindowExists(kMainWindow)) {
    error = "can't open the main window";
    return false;
  }
  if (options.hexArgument) {
    const std::string path = ConfirmFlash(options.hexFile);
    if (!path.empty()) RunProcedure([&] { ProgramTarget(path); });
  }
  return true;
}

bool RunEventLoopPass(int waitMs) {
  TkEvent event;
  if (TkWaitEvent(waitMs, event)) {
    if (event.window == kMainWindow)
      HandleMainEvent(event);
    else if (event.window == kConfigureWindow)
      HandleConfigureEvent(event);
  }
  return !App.quit;
}

void RunExitSequence() {
  if (SpeedRestorePending()) {
    OfferSpeedRestore();
    SleepMs(1000);
  }
  SaveSettings();
  SleepMs(50);
  // The Configure window goes without its closing steps.
  AttachLogView(nullptr);
  App.logViewAttached = false;
  TkCloseAllWindows();
  MainWindowGeometrySource = nullptr;
  MessageBoxBackend = nullptr;
}

int RunWindowed(const CommandLine& options) {
  std::string error;
  if (!StartWindowed(options, error)) {
    std::fprintf(stderr, "korvane: %s\n", error.c_str());
    if (App.logViewAttached) {
      AttachLogView(nullptr);
      App.logViewAttached = false;
    }
    MessageBoxBackend = nullptr;
    MainWindowGeometrySource = nullptr;
    return 1;
  }
  // Between procedures the program sleeps until the window system wakes it.
  while (RunEventLoopPass(kTkNoTimeOut)) {
  }
  RunExitSequence();
  return 0;
}
