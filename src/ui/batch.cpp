#include "ui/batch.h"

#include <csignal>
#include <cstdio>
#include <cstring>

#include "master/console.h"
#include "master/master_link.h"
#include "master/port_scan.h"
#include "platform/clock.h"
#include "platform/paths.h"
#include "programming/hex_watch.h"
#include "programming/program_master.h"
#include "programming/program_target.h"
#include "programming/target_run.h"
#include "settings/settings.h"
#include "ui/console_log_view.h"
#include "ui/message_box.h"

namespace {

// How often a watched file is looked at.
constexpr int64_t kWatchPollMs = 100;

// Ctrl+C (SIGINT) ends watching: the handler only asks for the stop.
extern "C" void StopOnSignal(int) { RequestStop(); }
void StopWatchingOnInterrupt() { std::signal(SIGINT, StopOnSignal); }

// --watch: programs the file at start and again each time it changes (once
// it has held still), until Ctrl+C. The outcome is the last run's.
void ProgramOnChange(const std::string& hexPath) {
  StopWatchingOnInterrupt();
  ReportDetail("watching " + hexPath + ": it is programmed again each time it changes; Ctrl+C ends");
  HexFileWatch watch;
  watch.Start(hexPath, MonotonicMs());
  ProgramTarget(hexPath);
  std::fflush(stdout);
  while (!StopRequested()) {
    SleepMs(kWatchPollMs);
    if (StopRequested() || !watch.Due(MonotonicMs())) continue;
    watch.Programmed();
    ProgramTarget(hexPath);
    std::fflush(stdout);
  }
}

}  // namespace

int RunBatch(const CommandLine& options) {
  SetProgramDirectory();
  ChooseSettingsPath(options.settingsFile);
  LoadSettings();
  BatchAnswerYes = options.restoreSpeed;
  MessageBoxBackend = nullptr;

  ConsoleLogView view(stdout);
  AttachLogView(&view);

  if (options.programTarget && options.watch)
    ProgramOnChange(options.hexFile);
  else if (options.programTarget)
    ProgramTarget(options.hexFile);
  if (options.programMaster) ProgramMaster();

  // The exit sequence, without windows: the window geometry stays as loaded.
  // The speed offer comes before saving, since it is the only place where a
  // switch made by Program Master can be undone; the pause that lets a
  // window show its answer is not needed here. A master that could not be
  // put back counts as a failure too.
  if (SpeedRestorePending()) OfferSpeedRestore();
  CloseMaster();
  // Settings that could not be saved are a failure too: the next run would
  // start from the old ones.
  const bool saved = SaveSettings();
  const bool failed = ProcedureFailed || !saved;
  FinishConsoleLog(view);
  AttachLogView(nullptr);
  return failed ? 1 : 0;
}

int ListPorts(const CommandLine& options) {
  SetProgramDirectory();
  ChooseSettingsPath(options.settingsFile);
  LoadSettings();  // MaxPortNumber
  const std::vector<std::string> ports = FindComPorts(PortScanTtyClassFolder, PortScanDeviceFolder);
  for (const std::string& port : ports) std::printf("%s\n", port.c_str());
  std::fflush(stdout);
  if (ports.empty()) {
    std::fputs("No com ports found\n", stderr);
    return 1;
  }
  return 0;
}
