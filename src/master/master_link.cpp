/*
 * Keeps the one serial connection to the master in MasterLink and wraps the platform serial calls
 * around it. OpenMaster opens ComPort at the MicromiteSpeed setting and reports a failure in the
 * log, in a box and in ProcedureFailed; CloseMaster notices a device that vanished. ReadMaster and
 * WriteMaster return -1 whenever the link is closed, so a closed link is told apart from an empty
 * read.
 */
#include "master/master_link.h"

#include "master/port_scan.h"
#include "platform/serial.h"
#include "settings/settings.h"
#include "ui/message_box.h"
#include "ui/output_log.h"

MasterLinkRecord MasterLink;

SerialPort* OpenComPort(const std::string& portName, int32_t baud, int32_t inQueue, int32_t outQueue,
                        PlatformError* error) {
  // A null `error` still gives OpenSerialPort a target to fill; what lands there is dropped.
  PlatformError ignored;
  return OpenSerialPort(portName, baud, inQueue, outQueue, error ? *error : ignored);
}

void CloseComPort(SerialPort* port) { CloseSerialPort(port); }

int32_t SpeedOf(const std::string& speedText) { return ParseSettingsInteger(speedText); }

bool OpenMaster() {
  // Already open: the port is kept as it is, nothing is logged and no second open is tried.
  if (MasterLink.port) return true;
  PlatformError error;
  SerialPort* port = OpenComPort(Settings.ComPort, SpeedOf(Settings.MicromiteSpeed), 8192, 8192, &error);
  if (port) {
    MasterLink.port = port;
    AppendLogLine("Connected to Master at " + Settings.MicromiteSpeed);
    return true;
  }
  AppendLogLine("Master not found!");
  ProcedureFailed = true;
  ShowMessageBox("OOPS!",
                 "Master not found! " + Settings.ComPort + ":" + Settings.MicromiteSpeed + "\n" +
                     MasterNotFoundReason(Settings.ComPort, error),
                 BoxButtons::Ok);
  ReportDetail("can't open port " + Settings.ComPort + ": " + Describe(error));
  return false;
}

void CloseMaster() {
  if (!MasterLink.port) return;
  // The procedures keep their waits and go on to the end when the master
  // goes away mid-way; what they sent after that reached nobody, so the log
  // and the outcome must say so.
  const bool lost = SerialPortGone(MasterLink.port);
  CloseComPort(MasterLink.port);
  MasterLink.port = nullptr;
  if (lost) {
    AppendLogLine("Master connection lost");
    ProcedureFailed = true;
  }
}

bool MasterLinkAlive() { return MasterLink.port && !SerialPortGone(MasterLink.port); }

int32_t ReadMaster(char* buffer, int32_t capacity) {
  if (!MasterLink.port) return -1;
  // Only bytes already waiting are read, so the call never waits for more: with 3 bytes waiting
  // and capacity 5120, 3 are read.
  const int32_t waiting = SerialBytesWaiting(MasterLink.port);
  if (waiting <= 0 || capacity <= 0) return 0;
  return ReadSerialPort(MasterLink.port, buffer, waiting < capacity ? waiting : capacity);
}

int32_t WriteMaster(const char* bytes, int32_t count) {
  if (!MasterLink.port) return -1;
  return WriteSerialPort(MasterLink.port, bytes, count);
}
