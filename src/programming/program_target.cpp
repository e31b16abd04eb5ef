#include "programming/program_target.h"

#include "master/command.h"
#include "master/console.h"
#include "master/master_link.h"
#include "master/port_scan.h"
#include "programming/progress.h"
#include "programming/target_run.h"
#include "settings/settings.h"
#include "ui/message_box.h"
#include "ui/output_log.h"

namespace {
size_t LastSeparator(const std::string& path) { return path.find_last_of("\\/"); }

// Interrupts the Micromite, moves it to 115200 when needed and starts the
// programmer program it holds, which then serves the tool on the same port.
// Each step goes on even when the port did not open: the tool still runs and
// reports for itself. With the master there, the program started must answer
// as the programmer does, or the tool would only find out after 10 s. False
// when the procedure ends here: stopped, or a master that does not answer.
bool PrepareMicromite() {
  const int64_t lineDelay = Settings.LineDelay;
  // The progress bar counts the four steps.
  OpenMaster();
  SendBreak(lineDelay * 4);
  if (StoppedAtMaster()) return false;
  SetProgress(ProgressPhase::Master, 0.25);
  SwitchTo115200(false);
  if (StoppedAtMaster()) return false;
  SetProgress(ProgressPhase::Master, 0.5);
  SendBreak(lineDelay * 4);
  if (StoppedAtMaster()) return false;
  SetProgress(ProgressPhase::Master, 0.75);
  LogReply(SendCommand("RUN\r\n", lineDelay * 10));
  SetProgress(ProgressPhase::Master, 1);
  RefreshLog();
  if (StoppedAtMaster()) return false;
  if (MasterLinkAlive() && !MasterAnswersAsProgrammer()) {
    if (StoppedAtMaster()) return false;
    CloseMaster();
    AppendLogLine("The master does not answer as a programmer.");
    AppendLogLine("Hint: Load the programmer program into the master with Program Master.");
    ProcedureFailed = true;
    RefreshLog();
    return false;
  }
  CloseMaster();
  return true;
}
}  // namespace

std::string HexFolderPart(const std::string& hexPath) {
  const size_t cut = LastSeparator(hexPath);
  return cut == std::string::npos ? std::string() : hexPath.substr(0, cut + 1);
}

std::string HexFilePart(const std::string& hexPath) {
  const size_t cut = LastSeparator(hexPath);
  return cut == std::string::npos ? hexPath : hexPath.substr(cut + 1);
}

void ProgramTarget(const std::string& hexPath) {
  ProcedureFailed = false;
  ClearStopRequest();
  if (!hexPath.empty() && hexPath.find_first_of("\r\n") != std::string::npos) {
    // Possible in a Linux file name, but the settings file is made of lines
    // and the tool's parameters are shown as one: refused before anything
    // is sent or remembered.
    ClearLog();
    AppendLogLine("The HEX file's path holds a line break; Korvane can't program from it or remember it.");
    RefreshLog();
    ProcedureFailed = true;
    ShowMessageBox("Information", "The HEX file's path holds a line break.\nRename the file or its folder.",
                   BoxButtons::Ok);
  } else if (!hexPath.empty()) {
    ClearLog();
    Settings.HexFolder = HexFolderPart(hexPath);
    Settings.HexFile = HexFilePart(hexPath);
    RememberRecentHexFile(hexPath);
    AppendLogLine("Programming slave device");
    FindMasterAgain();
    BeginProgress(IsMicromiteMaster() ? ProgressPhase::Master : ProgressPhase::AdapterProbe);
    RefreshLog();
    if (!IsMicromiteMaster() || PrepareMicromite()) {
      SetProgress(ProgressPhase::AdapterProbe, 0);
      RunTargetProgrammer(hexPath);
    }
    EndProgress();
    if (SpeedRestorePending()) OfferSpeedRestore();
  }
  AppendLogLine("");
  AppendLogLine("");
  AppendLogLine("");
  RefreshLog();
}
