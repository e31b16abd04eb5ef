#include "master/console.h"

#include "master/command.h"
#include "master/master_link.h"
#include "platform/clock.h"
#include "settings/settings.h"
#include "ui/message_box.h"
#include "ui/output_log.h"

namespace {
// The console speed the master is moved to before the tool or an upload uses it.
const char* const kFastSpeed = "115200";
constexpr int64_t kReopenPauseMs = 200;
// The programmer program's answer to the probe comes at once; a master still
// at its prompt never gives it.
constexpr int64_t kProbeWaitMs = 2000;
}  // namespace

std::string SendBreak(int64_t delayMs, bool stoppable) {
  return SendCommand(std::string(1, '\x03'), delayMs, stoppable);
}

bool StoppedAtMaster() {
  if (!StopRequested()) return false;
  if (MasterLink.port) WriteMaster("\x03", 1);
  CloseMaster();
  ReportStopped();
  RefreshLog();
  return true;
}

bool MasterAnswersAsProgrammer() {
  if (!MasterLink.port) return false;
  // What the master said before (the echo of RUN) is not the answer.
  char buffer[256];
  while (ReadMaster(buffer, sizeof buffer) > 0) {
  }
  if (WriteMaster(">", 1) != 1) return false;
  const int64_t until = MonotonicMs() + kProbeWaitMs;
  for (;;) {
    const int32_t n = ReadMaster(buffer, sizeof buffer);
    for (int32_t i = 0; i < n; ++i)
      if (buffer[i] == '<') return true;
    const int64_t left = until - MonotonicMs();
    if (n < 0 || left <= 0) return false;
    if (!ProcedureWait(left < 5 ? left : 5)) return false;
  }
}

bool SwitchTo115200(bool logReply) {
  if (Settings.MicromiteSpeed == kFastSpeed) return true;
  const std::string reply = SendCommand(std::string("OPTION BAUDRATE ") + kFastSpeed + "\r\n", Settings.LineDelay);
  if (logReply) LogReply(reply);
  // From here on the master is taken to run at 115200, whether or not the
  // port opens again: the command has gone out (or there was no port at all).
  Settings.MicromiteSpeed = kFastSpeed;
  CloseMaster();
  if (!ProcedureWait(kReopenPauseMs)) return false;
  if (logReply) RefreshLog();
  const bool open = OpenMaster();
  AppendLogLine(open ? "Baud Rate changed to 115200" : "Baud Rate change failed");
  return open;
}

bool SpeedRestorePending() {
  return IsMicromiteMaster() && Settings.MicromiteSpeed != Settings.SavedMicromiteSpeed;
}

SpeedAnswerRecord SpeedAnswer;

void OfferSpeedRestore() {
  if (!SpeedRestorePending()) return;
  bool restore = SpeedAnswer.restore;
  if (!SpeedAnswer.reuse || !SpeedAnswer.known) {
    restore = ShowMessageBox("micromite", "Change baudrate back to " + Settings.SavedMicromiteSpeed + " ?",
                             BoxButtons::YesNo) == BoxAnswer::Yes;
    SpeedAnswer.known = true;
    SpeedAnswer.restore = restore;
  }
  if (restore) {
    OpenMaster();  // still at 115200, where the master runs now
    Settings.MicromiteSpeed = Settings.SavedMicromiteSpeed;
    // Begun, it ends as it began, even when the run it follows was stopped:
    // a master left between speeds is lost to the next run.
    SendBreak(static_cast<int64_t>(Settings.LineDelay) * 4, false);
    LogReply(SendCommand("OPTION BAUDRATE " + Settings.MicromiteSpeed + "\r\n", Settings.LineDelay, false));
    AppendLogLine("Port Speed changed back to " + Settings.MicromiteSpeed);
    CloseMaster();
  } else {
    AppendLogLine("Port Speed remains at 115200");
  }
  RefreshLog();
  FocusLog();
}
