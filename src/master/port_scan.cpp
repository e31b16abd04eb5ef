/*
 * Lists the serial ports under a settable device tree, describes them for lists and message boxes,
 * and keeps the master's port in the settings. ChooseMasterPort records a port's name with its USB
 * VID:PID and serial number; FindMasterAgain uses these to follow the device to a new name, and
 * DefaultToFirstUsbPort picks a first port when no settings file exists. PortList holds what
 * ScanComPorts last found, while FindComPorts scans without touching it or showing anything.
 */
#include "master/port_scan.h"

#include "platform/paths.h"
#include "settings/settings.h"
#include "ui/message_box.h"
#include "ui/output_log.h"

std::vector<SerialPortInfo> PortList;
std::string PortScanTtyClassFolder = "/sys/class/tty/";
std::string PortScanDeviceFolder = "/dev/";
bool MasterPortGivenForThisRun = false;

namespace {
const char kDash[] = " \xE2\x80\x94 ";  // " — "

std::string NoPermissionText(const std::string& group) {
  return group.empty() ? "no permission" : "no permission (group " + group + ")";
}

// True when `port` is the USB device remembered as the master's.
bool IsRememberedDevice(const SerialPortInfo& port) {
  // An empty MasterUsbId matches nothing, so a master that is not a USB device is never followed;
  // an empty serial number lets any device with the same VID:PID match.
  return !Settings.MasterUsbId.empty() && UsbIdOf(port) == Settings.MasterUsbId &&
         (Settings.MasterSerialNumber.empty() || port.serialNumber == Settings.MasterSerialNumber);
}
}  // namespace

std::vector<SerialPortInfo> FindComPorts() {
  return ListSerialPorts(Settings.MaxPortNumber, PortScanTtyClassFolder, PortScanDeviceFolder);
}

void ScanComPortsIn(const std::string& ttyClassFolder, const std::string& deviceFolder) {
  PortList = ListSerialPorts(Settings.MaxPortNumber, ttyClassFolder, deviceFolder);
  if (PortList.empty()) ShowMessageBox("OOPS!", "No com ports found", BoxButtons::Ok);
}

void ScanComPorts() { ScanComPortsIn(PortScanTtyClassFolder, PortScanDeviceFolder); }

void UseDeviceRoot(const std::string& root) {
  std::string base = root;
  while (!base.empty() && base.back() == '/') base.pop_back();
  PortScanTtyClassFolder = base + "/sys/class/tty/";
  PortScanDeviceFolder = base + "/dev/";
}

// ---- what a port is -------------------------------------------------------------

std::string UsbIdOf(const SerialPortInfo& port) {
  // A port that is not USB gives "", the value ChooseMasterPort stores to mean no remembered
  // device.
  return port.IsUsb() ? port.vendorId + ":" + port.productId : std::string();
}

const char* PortStateText(SerialPortInfo::State state) {
  switch (state) {
    case SerialPortInfo::State::NoPermission: return "no permission";
    case SerialPortInfo::State::InUse: return "in use";
    // Ok, and any value outside the enum, fall through to "ok".
    case SerialPortInfo::State::Ok: break;
  }
  return "ok";
}

std::string PortListText(const SerialPortInfo& port) {
  std::string text = port.name;
  if (!port.description.empty()) text += kDash + port.description;
  if (port.IsUsb()) text += " (" + UsbIdOf(port) + ")";
  // A port has one state, so at most one of these two suffixes is added.
  if (port.state == SerialPortInfo::State::NoPermission) text += kDash + NoPermissionText(port.group);
  if (port.state == SerialPortInfo::State::InUse) text += kDash + std::string("in use");
  return text;
}

std::string PortUnusableText(const SerialPortInfo& port) {
  switch (port.state) {
    case SerialPortInfo::State::NoPermission:
      if (port.group.empty()) return port.name + " can't be used: you have no permission to open it.";
      return port.name + " can't be used: it belongs to the group " + port.group +
             ", and you are not in it.\nAdd yourself with\n    sudo usermod -aG " + port.group +
             " $USER\nthen log out and in again.";
    case SerialPortInfo::State::InUse:
      return port.name + " can't be used: another program holds it.\nClose that program, then try again.";
    case SerialPortInfo::State::Ok: break;
  }
  return "";
}

std::string MasterNotFoundReason(const std::string& port, const PlatformError& error) {
  switch (error.reason) {
    case PlatformError::Reason::NotFound:
      return "The port is not present.";
    case PlatformError::Reason::AccessDenied: {
      // The port's group is looked up only on a denial, to name it in the usermod hint.
      const std::string group = SerialPortGroup(port);
      if (group.empty()) return "No permission to open the port.";
      return "No permission: add yourself to the group " + group + " (sudo usermod -aG " + group +
             " $USER) and log in again.";
    }
    case PlatformError::Reason::Busy:
      return "The port is in use by another program.";
    default:
      return "The port can't be opened: " + Describe(error) + ".";
  }
}

// ---- the master's port -------------------------------------------------------------

void ChooseMasterPort(const SerialPortInfo& port) {
  Settings.ComPort = port.name;
  Settings.MasterUsbId = UsbIdOf(port);
  Settings.MasterSerialNumber = port.IsUsb() ? port.serialNumber : std::string();
}

bool FindMasterAgain() {
  // A port named on the command line, or a master never identified as a USB device, is not
  // searched for.
  if (MasterPortGivenForThisRun || Settings.MasterUsbId.empty()) return false;
  const std::vector<SerialPortInfo> ports = FindComPorts();
  const SerialPortInfo* found = nullptr;
  int matches = 0;
  for (const SerialPortInfo& port : ports) {
    // Still where it was: nothing to do.
    if (SameSettingsName(port.name, Settings.ComPort) && IsRememberedDevice(port)) return false;
    // matches counts every remembered device seen while found keeps the first; with a serial
    // number set, that first match is taken even when more exist.
    if (IsRememberedDevice(port) && matches++ == 0) found = &port;
  }
  // Without a serial number two devices of one kind can't be told apart:
  // neither is taken for the master.
  if (!found || (Settings.MasterSerialNumber.empty() && matches > 1)) return false;
  AppendLogLine("Master found on " + found->name + " (was " + Settings.ComPort + ")");
  // Only the name changes; the remembered VID:PID and serial number stay as they were.
  Settings.ComPort = found->name;
  return true;
}

void DefaultToFirstUsbPort() {
  // An existing settings file keeps the user's own ComPort, even "com4".
  if (FileExists(SettingsPath)) return;
  for (const SerialPortInfo& port : FindComPorts()) {
    // Only where port names are device paths: there "com4" names nothing.
    if (port.IsUsb() && port.name.find('/') != std::string::npos) {
      ChooseMasterPort(port);
      return;
    }
  }
}
