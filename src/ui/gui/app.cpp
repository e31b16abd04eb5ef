#include "ui/gui/app.h"

#include <cstdio>

#include "master/console.h"
#include "master/port_scan.h"
#include "platform/clock.h"
#include "platform/paths.h"
#include "platform/text.h"
#include "programming/hex_watch.h"
#include "programming/program_master.h"
#include "programming/program_target.h"
#include "programming/progress.h"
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
  // What the progress row shows.
  uint32_t shownChanges = 0;
  int64_t shownSeconds = -1;
  // Watch: the file, and when it was last looked at.
  bool watching = false;
  HexFileWatch watch;
  int64_t lastPollMs = 0;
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

// The height of the rows below the log view.
constexpr int kBottomRows = 60;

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
  PlaceMainControls(width, height);
}

void FillRecentList() {
  std::vector<std::string> items;
  for (const std::string& path : Settings.RecentHexFiles) items.push_back(RecentItemText(path));
  TkDropDownSetItems(kRecentList, items);
  TkDropDownShow(kRecentList, items.empty() ? -1 : 0);
}

// Every road to Program Target from the window ends here. Watch follows the
// file programmed last.
void ProgramHexFile(const std::string& path) {
  RunProcedure([&] { ProgramTarget(path); });
  WriteStatusLine();  // the master may have been found on another port
  FillRecentList();
  ShowProgress();
  if (App.watching && !LastHexFile().empty() && LastHexFile() != App.watch.path) {
    App.watch.Start(LastHexFile(), MonotonicMs());
    AppendLogLine("Watching " + App.watch.path + ": it is programmed each time it changes.");
    RefreshLog();
  }
}

// The usual confirmation, then the run.
void ConfirmAndProgram(const std::string& path) {
  const std::string confirmed = ConfirmFlash(path);
  if (!confirmed.empty()) ProgramHexFile(confirmed);
}

void ProgramAgain() {
  const std::string last = LastHexFile();
  if (last.empty()) {
    // Nothing programmed yet: the file is chosen as Program Target does.
    ProgramHexFile(ChooseHexFile());
    return;
  }
  ConfirmAndProgram(last);
}

void ProgramRecent(int index) {
  if (index < 0 || index >= static_cast<int>(Settings.RecentHexFiles.size())) return;
  const std::string path = Settings.RecentHexFiles[static_cast<size_t>(index)];
  if (!FileExists(path)) {
    ShowMessageBox("Information", path + "\rno longer exists.", BoxButtons::Ok);
    FillRecentList();
    return;
  }
  ConfirmAndProgram(path);
  // The list shows the file programmed last again, also after a No.
  FillRecentList();
}

void ProgramDropped(const std::vector<std::string>& paths) {
  if (paths.empty()) return;
  // One file at a time: the first one dropped.
  const std::string& path = paths.front();
  if (IsDirectory(path)) {
    ShowMessageBox("Information", path + "\ris a folder; drop a HEX file.", BoxButtons::Ok);
    return;
  }
  ConfirmAndProgram(path);
}

void SaveLog() {
  const std::vector<TkFileFilter> filters = {{"Text (*.txt)", "*.txt"}, {"All files (*.*)", "*.*"}};
  TkOpenFileOptions options;
  options.save = true;
  options.pathMustExist = true;
  options.fileMustExist = false;
  options.keepCurrentFolder = true;
  std::string chosen;
  std::string folder = Settings.HexFolder;
  if (folder.size() > 1 && (folder.back() == '/' || folder.back() == '\\')) folder.pop_back();
  if (!TkOpenFileDialog("Save the log", filters, 0, folder, "korvane-log.txt", options, chosen)) return;
  SaveLogTo(chosen);
}

void SetWatching(bool on) {
  if (on == App.watching) return;
  if (on) {
    const std::string last = LastHexFile();
    if (last.empty()) {
      TkSetChecked(kWatchBox, false);
      ShowMessageBox("Information", "Program a HEX file first: Watch programs it again each time it changes.",
                     BoxButtons::Ok);
      return;
    }
    App.watch.Start(last, MonotonicMs());
    AppendLogLine("Watching " + last + ": it is programmed each time it changes.");
  } else {
    AppendLogLine("Stopped watching " + App.watch.path + ".");
  }
  App.watching = on;
  TkSetChecked(kWatchBox, on);
  RefreshLog();
}

// A changed watched file is programmed without the confirmation; the speed
// question gets the answer the user gave last.
void PollWatch() {
  const int64_t now = MonotonicMs();
  if (now - App.lastPollMs < kHexWatchPollMs) return;
  App.lastPollMs = now;
  if (!App.watch.Due(now)) return;
  App.watch.Programmed();
  SpeedAnswer.reuse = true;
  ProgramHexFile(App.watch.path);
  SpeedAnswer.reuse = false;
  AppendLogLine("Watching " + App.watch.path + ".");
  RefreshLog();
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
        case kProgramTargetButton:
          ProgramHexFile(ChooseHexFile());
          break;
        case kInfoButton:
          ShowInfo();
          break;
        case kProgramAgainButton:
          ProgramAgain();
          break;
        case kWatchBox:
          SetWatching(TkIsChecked(kWatchBox));
          break;
        case kSaveLogButton:
          SaveLog();
          break;
        default:
          break;
      }
      break;
    case TkEventKind::Select:
      if (event.control == kRecentList) ProgramRecent(TkListSelection(kRecentList));
      break;
    case TkEventKind::Drop:
      ProgramDropped(TkTakeDroppedFiles());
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
  // The rows below the log view; PlaceMainControls gives them their places.
  TkAddButton(w, kProgramAgainButton, 0, 0, 1, 1, "Program again");
  TkAddCheckBox(w, kWatchBox, 0, 0, 1, 1, "Watch");
  TkAddDropDown(w, kRecentList, 0, 0, 1, 1);
  TkAddButton(w, kSaveLogButton, 0, 0, 1, 1, "Save log");
  TkAddLabel(w, kPhaseLabel, 0, 0, 1, 1, "", TkAlign::Left);
  TkAddProgressBar(w, kProgressBar, 0, 0, 1, 1);
  TkAddLabel(w, kElapsedLabel, 0, 0, 1, 1, "", TkAlign::Right);
  TkSetShortcut(kProgramAgainButton, TkKey::F5);
  TkSetShortcut(kSaveLogButton, TkKey::CtrlS);
  TkSetFont(kLogView, TkFont::Log);
  WriteStatusLine();
  PlaceLogView();
  TkSetMinimumSize(w, kMainMinWidth, kMainMinHeight);
  TkAcceptFileDrops(w);
  FillRecentList();
  App.watching = false;
  App.shownChanges = Progress.changes - 1;
  App.shownSeconds = -1;
  ShowProgress();
  App.logView.beforeServe = ShowProgress;
  AttachLogView(&App.logView);
  App.logViewAttached = true;
}

void PlaceMainControls(int width, int height) {
  const int rows = height - kBottomRows;
  TkMoveControl(kLogView, 10, 35, width - 20, rows - 35);
  // First row: the loop's buttons and the recent files.
  const int y1 = rows + 5;
  TkMoveControl(kProgramAgainButton, 10, y1, 110, 20);
  TkMoveControl(kWatchBox, 130, y1, 70, 20);
  TkMoveControl(kRecentList, 205, y1, width - 205 - 100, 20);
  TkMoveControl(kSaveLogButton, width - 90, y1, 80, 20);
  // Second row: the phase, its bar and the time since the start.
  const int y2 = rows + 32;
  TkMoveControl(kPhaseLabel, 10, y2, 160, 18);
  TkMoveControl(kProgressBar, 175, y2, width - 175 - 95, 18);
  TkMoveControl(kElapsedLabel, width - 90, y2, 80, 18);
}

std::string RecentItemText(const std::string& path) {
  const std::string name = HexFilePart(path);
  const std::string folder = HexFolderPart(path);
  std::string text = name;
  if (!FileExists(path)) text += " (missing)";
  if (!folder.empty()) text += "  \xE2\x80\x94  " + folder;
  return text;
}

std::string LastHexFile() {
  return Settings.RecentHexFiles.empty() ? std::string() : Settings.RecentHexFiles.front();
}

void ShowProgress() {
  if (!TkWindowExists(kMainWindow)) return;
  if (Progress.changes != App.shownChanges) {
    App.shownChanges = Progress.changes;
    TkSetText(kPhaseLabel, PhaseText(Progress.phase));
    TkProgressState state = TkProgressState::Running;
    if (Progress.phase == ProgressPhase::Idle) state = TkProgressState::Off;
    if (Progress.phase == ProgressPhase::Finished) state = TkProgressState::Done;
    if (Progress.phase == ProgressPhase::Failed) state = TkProgressState::Failed;
    TkSetProgress(kProgressBar, Progress.fraction, state);
  }
  const int64_t seconds = Progress.phase == ProgressPhase::Idle ? -1 : ProgressElapsedMs() / 1000;
  if (seconds != App.shownSeconds) {
    App.shownSeconds = seconds;
    TkSetText(kElapsedLabel, seconds < 0 ? std::string() : ElapsedText(seconds * 1000));
  }
}

bool SaveLogTo(const std::string& path) {
  PlatformError error;
  if (ReplaceFileAtomically(path, LogAsText(NativeLineEnd()), error)) return true;
  ShowMessageBox("Information", "Couldn't save the log to " + path, BoxButtons::Ok);
  ReportDetail("can't save the log to " + path + ": " + Describe(error));
  return false;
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
    if (!path.empty()) ProgramHexFile(path);
  }
  return true;
}

bool RunEventLoopPass(int waitMs) {
  TkEvent event;
  // A watched file is looked at a few times a second.
  if (App.watching && (waitMs < 0 || waitMs > kHexWatchPollMs)) waitMs = static_cast<int>(kHexWatchPollMs);
  if (TkWaitEvent(waitMs, event)) {
    if (event.window == kMainWindow)
      HandleMainEvent(event);
    else if (event.window == kConfigureWindow)
      HandleConfigureEvent(event);
  }
  if (App.watching && !App.quit) PollWatch();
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
  App.watching = false;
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
