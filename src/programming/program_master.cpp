#include "programming/program_master.h"

#include "master/command.h"
#include "master/console.h"
#include "master/master_link.h"
#include "master/port_scan.h"
#include "platform/paths.h"
#include "programming/progress.h"
#include "programming/target_run.h"
#include "settings/settings.h"
#include "ui/message_box.h"
#include "ui/output_log.h"

std::string PinLine() {
  return "PGD = " + std::to_string(Settings.PgdPin) + " : PGC = " + std::to_string(Settings.PgcPin) +
         " : MCLR = " + std::to_string(Settings.MclrPin);
}

std::string MasterProgramLines::ReadLine() {
  const size_t start = position;
  while (position < bytes.size()) {
    const char c = bytes[position];
    if (c == '\r' || c == '\n' || c == '\0') {
      std::string line = bytes.substr(start, position - start);
      ++position;
      if (c == '\r' && position < bytes.size() && bytes[position] == '\n') ++position;
      return line;
    }
    ++position;
  }
  return bytes.substr(start);
}

namespace {

// The upload's progress: the last log line, "*" per console command and "."
// per shown program line.
struct UploadMarks {
  std::string line = "*";
  void Gain(char mark) {
    line += mark;
    ReplaceLastLogLine(line);
    RefreshLog();
  }
};

// The lines a read of the whole file gives.
size_t CountLines(const MasterProgramLines& file) {
  MasterProgramLines copy;
  copy.bytes = file.bytes;
  size_t count = 0;
  while (!copy.AtEnd()) {
    copy.ReadLine();
    ++count;
  }
  return count;
}

void UploadMasterProgram(MasterProgramLines& file, const std::string& pinLine) {
  const int64_t lineDelay = Settings.LineDelay;
  // The progress bar counts the lines sent: the file's, and the console
  // commands around them.
  const double total = static_cast<double>(CountLines(file) + 3);
  double sent = 0;
  auto lineSent = [&] { SetProgress(ProgressPhase::Upload, ++sent / total); };
  SetProgress(ProgressPhase::Upload, 0);
  LogReply(SendBreak(lineDelay * 2));
  if (StoppedAtMaster()) return;
  UploadMarks progress;
  AppendLogLine(progress.line);
  RefreshLog();
  SendCommand("NEW\r", lineDelay * 15);
  if (StoppedAtMaster()) return;
  lineSent();
  progress.Gain('*');
  SendCommand("AUTOSAVE\r", lineDelay * 15);
  if (StoppedAtMaster()) return;
  lineSent();
  progress.Gain('*');
  // The file's second line gives way to the configured pins.
  SendCommand(file.ReadLine() + "\r", lineDelay);
  if (StoppedAtMaster()) return;
  lineSent();
  progress.Gain('.');
  file.ReadLine();
  SendCommand(pinLine + "\r", lineDelay);
  if (StoppedAtMaster()) return;
  lineSent();
  progress.Gain('.');
  for (long count = 1; !file.AtEnd(); ++count) {
    SendCommand(file.ReadLine() + "\r", lineDelay);
    if (StoppedAtMaster()) return;
    lineSent();
    if (count % 2 == 1) progress.Gain('.');
  }
  file.bytes.clear();
  LogReply(SendCommand(std::string(1, '\x1A'), lineDelay * 10));
  lineSent();
  AppendLogLine("Program Master completed");
}

void ProgramMicromite() {
  AppendLogLine("Program stage 1 started");
  bool ok = OpenMaster();
  if (ok) {
    LogReply(SendBreak(static_cast<int64_t>(Settings.LineDelay) * 2));
    ok = !StoppedAtMaster() && SwitchTo115200(true);
    if (StoppedAtMaster()) ok = false;
  }
  const std::string pinLine = PinLine();
  AppendLogLine(Settings.ComPort + "   " + pinLine);
  RefreshLog();
  if (ok) {
    const std::string path = SettingsFolder() + Settings.MasterProgramFile;
    MasterProgramLines file;
    PlatformError error;
    if (!ReadWholeFile(path, file.bytes, error)) {
      ProcedureFailed = true;
      ShowMessageBox("Information", "Couldn't open " + path, BoxButtons::Ok);
      ReportDetail("can't read " + path + ": " + Describe(error));
      AppendLogLine("Program Master failed");
    } else {
      UploadMasterProgram(file, pinLine);
    }
  }
  CloseMaster();
}

// An Arduino or PIC16F1455 master is loaded by the tool itself.
void ProgramWithTool() {
  AppendLogLine("Arduino program stage 1 started");
  std::vector<std::string> args = {"-d", "ascii:" + Settings.ComPort};
  if (!Settings.ArduinoSpeed.empty()) args.push_back(Settings.ArduinoSpeed);
  // Where the OS gives the tool a console window, it shows its progress
  // there; elsewhere its output goes to the log, line by line.
  RunTool(args, SettingsFolder(), ToolHasOwnConsole());
  if (!StopRequested()) AppendLogLine("Program Master completed");
}

}  // namespace

void ProgramMaster() {
  ProcedureFailed = false;
  ClearStopRequest();
  ClearLog();
  FindMasterAgain();
  BeginProgress(IsMicromiteMaster() ? ProgressPhase::Master : ProgressPhase::AdapterProbe);
  if (IsMicromiteMaster())
    ProgramMicromite();
  else
    ProgramWithTool();
  EndProgress();
  RefreshLog();
}
