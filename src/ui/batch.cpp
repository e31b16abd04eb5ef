#include "ui/batch.h"

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstring>

#include "master/console.h"
#include "master/master_link.h"
#include "master/port_scan.h"
#include "platform/clock.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "programming/hex_watch.h"
#include "programming/program_master.h"
#include "programming/program_target.h"
#include "programming/target_run.h"
#include "settings/settings.h"
#include "ui/console_log_view.h"
#include "ui/message_box.h"

namespace {
// The signal that stopped the run (0: none), for the exit status.
std::atomic<int> stopSignal{0};

void OnStopSignal(int signalNumber) {
  int none = 0;
  stopSignal.compare_exchange_strong(none, signalNumber);
  RequestStop();
}

// --watch: programs the file at start and again each time it changes (once
// it has held still), until Ctrl+C. True when Ctrl+C came between runs: the
// outcome is then the last run's; false when it stopped a run.
bool ProgramOnChange(const std::string& hexPath) {
  ReportDetail("watching " + hexPath + ": it is programmed again each time it changes; Ctrl+C ends");
  HexFileWatch watch;
  watch.Start(hexPath, MonotonicMs());
  ProgramTarget(hexPath);
  std::fflush(stdout);
  if (StopRequested()) return false;
  for (;;) {
    SleepMs(kHexWatchPollMs);
    if (StopRequested()) return true;
    if (!watch.Due(MonotonicMs())) continue;
    watch.Programmed();
    ProgramTarget(hexPath);
    std::fflush(stdout);
    if (StopRequested()) return false;
  }
}

}  // namespace

int RunBatch(const CommandLine& options) {
  stopSignal.store(0);
  SetProgramDirectory();
  ChooseSettingsPath(options.settingsFile);
  LoadSettings();
  DefaultToFirstUsbPort();
  // A port named for this run is used as it is and not stored.
  const std::string storedPort = Settings.ComPort;
  MasterPortGivenForThisRun = !options.port.empty();
  if (MasterPortGivenForThisRun) Settings.ComPort = options.port;
  BatchAnswerYes = options.restoreSpeed;
  MessageBoxBackend = nullptr;

  ConsoleLogView view(stdout);
  AttachLogView(&view);
  // Ctrl+C or a termination request stops the procedure as the window's
  // Stop does; the speed offer and the save still follow.
  CatchStopSignals(OnStopSignal);

  bool endedBetweenRuns = false;  // --watch ended while waiting for a change
  if (stopSignal.load() != 0) {
    // Stopped before the procedure began: it does not begin.
    ReportStopped();
  } else {
    if (options.programTarget && options.watch)
      endedBetweenRuns = ProgramOnChange(options.hexFile);
    else if (options.programTarget)
      ProgramTarget(options.hexFile);
    if (options.programMaster) ProgramMaster();
  }

  // The exit sequence, without windows: the window geometry stays as loaded.
  // The speed offer comes before saving, since it is the only place where a
  // switch made by Program Master can be undone; the pause that lets a
  // window show its answer is not needed here. A master that could not be
  // put back counts as a failure too.
  if (SpeedRestorePending()) OfferSpeedRestore();
  CloseMaster();
  // Settings that could not be saved are a failure too: the next run would
  // start from the old ones.
  if (MasterPortGivenForThisRun) Settings.ComPort = storedPort;
  MasterPortGivenForThisRun = false;
  const bool saved = SaveSettings();
  const bool failed = ProcedureFailed || !saved;
  FinishConsoleLog(view);
  AttachLogView(nullptr);
  CatchStopSignals(nullptr);
  // As shells report a program ended by the signal: 128 + its number; but
  // watching ended between runs leaves the last run's outcome.
  if (const int signalNumber = stopSignal.load(); signalNumber && !endedBetweenRuns) return 128 + signalNumber;
  return failed ? 1 : 0;
}

int ListPorts(const CommandLine& options) {
  SetProgramDirectory();
  ChooseSettingsPath(options.settingsFile);
  LoadSettings();  // MaxPortNumber
  const std::vector<SerialPortInfo> ports = FindComPorts();
  // One port a line, its fields separated by tabs: name, description,
  // VID:PID, serial number, state. A field never holds a tab or line break.
  auto field = [](std::string text) {
    for (char& c : text)
      if (c == '\t' || c == '\n' || c == '\r') c = ' ';
    return text;
  };
  for (const SerialPortInfo& port : ports)
    std::printf("%s\t%s\t%s\t%s\t%s\n", field(port.name).c_str(), field(port.description).c_str(),
                UsbIdOf(port).c_str(), field(port.serialNumber).c_str(), PortStateText(port.state));
  std::fflush(stdout);
  if (ports.empty()) {
    std::fputs("No com ports found\n", stderr);
    return 1;
  }
  return 0;
}
