// The serial ports present now, what they are, and the master's port found
// again when its name changed.
#pragma once
#include <string>
#include <vector>

#include "platform/error.h"
#include "platform/serial.h"

// The ports the last scan found, in order (full device paths on POSIX).
extern std::vector<SerialPortInfo> PortList;

// The device tree that the scan looks at: "/sys/class/tty/" and "/dev/"
// unless set otherwise (tests set a tree of their own).
extern std::string PortScanTtyClassFolder;
extern std::string PortScanDeviceFolder;

// Refills PortList from the tree above; shows "OOPS!" / "No com ports found"
// when empty.
void ScanComPorts();

// The scan over a given device tree: the tty class folder (Linux) and the
// device folder. Windows ignores both.
void ScanComPortsIn(const std::string& ttyClassFolder, const std::string& deviceFolder);

// The ports of the tree above present now, at most MaxPortNumber of them;
// none is opened. Shows nothing.
std::vector<SerialPortInfo> FindComPorts();

// Points the scan at a device tree below `root` ("" for the real one):
// <root>/sys/class/tty/ and <root>/dev/.
void UseDeviceRoot(const std::string& root);

// ---- what a port is -------------------------------------------------------------

// "04D8:000A"; "" for a port that is not a USB device.
std::string UsbIdOf(const SerialPortInfo& port);
// "ok", "no permission", "in use".
const char* PortStateText(SerialPortInfo::State state);
// The port as a list shows it: "COM7 — USB-SERIAL CH340 (1A86:7523)", with
// " — no permission (group dialout)" or " — in use" for one that can't be
// used now.
std::string PortListText(const SerialPortInfo& port);
// Why a port can't be used now, in sentences for a message box ("" for one
// that is Ok).
std::string PortUnusableText(const SerialPortInfo& port);

// The second line of "Master not found!": why `port` did not open.
std::string MasterNotFoundReason(const std::string& port, const PlatformError& error);

// ---- the master's port -------------------------------------------------------------

// Makes `port` the master's port: its name goes to ComPort, and for a USB
// device its VID:PID and serial number go with it; for another port the
// remembered identity is dropped.
void ChooseMasterPort(const SerialPortInfo& port);

// Set for a run whose port was named on the command line: that port is
// used as it is, never looked for elsewhere.
extern bool MasterPortGivenForThisRun;

// Before a procedure opens the master's port: when the remembered USB device
// is no longer at ComPort (the name is gone, or another device has it) and
// is present under another name, ComPort becomes that name and the log says
// "Master found on COM9 (was COM5)". True when the name changed.
bool FindMasterAgain();

// On the first start of a system where the default "com4" can never name a
// port (Linux), with no settings file yet: ComPort becomes the first USB
// serial port present, when there is one.
void DefaultToFirstUsbPort();
