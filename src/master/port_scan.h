// Which serial ports can be opened now.
#pragma once
#include <string>
#include <vector>

// The names the last scan could open, in order (full device paths on POSIX).
extern std::vector<std::string> PortList;

// The device tree that ScanComPorts looks at: "/sys/class/tty/" and "/dev/"
// unless set otherwise (tests set a tree of their own).
extern std::string PortScanTtyClassFolder;
extern std::string PortScanDeviceFolder;

// Refills PortList from the tree above; shows "OOPS!" / "No com ports found"
// when empty.
void ScanComPorts();

// The scan over a given device tree: the tty class folder (Linux) and the
// device folder. Windows ignores both.
void ScanComPortsIn(const std::string& ttyClassFolder, const std::string& deviceFolder);
