// Serial ports as the operating system offers them, in the program's terms.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "platform/error.h"

struct SerialPort;  // one open, configured port

// Opens the port `name` and configures it: `baud`, 8 data bits, no parity,
// one stop bit, no flow control, RTS off, raw bytes both ways, exclusive
// access. The driver queues are sized only when both sizes are above 0 (where
// the OS has such a setting). nullptr when any step fails, with the reason
// in `error`; shows nothing. A port another program holds is Busy.
//   Windows: "\\.\" + the first 59 characters of `name`.
//   POSIX: `name` as it is when it holds a "/", else "/dev/" + `name`.
SerialPort* OpenSerialPort(const std::string& name, int32_t baud, int32_t inQueue, int32_t outQueue,
                           PlatformError& error);
void CloseSerialPort(SerialPort* port);

// Received bytes waiting to be read; 0 when none, or when the port can't be
// asked (a device that has gone away). Never blocks.
int32_t SerialBytesWaiting(SerialPort* port);

// True once the port has shown that its device went away (unplugged, a
// pseudo-terminal whose other side closed). Reads then find nothing and
// writes take nothing.
bool SerialPortGone(SerialPort* port);

// Reads up to `count` waiting bytes without waiting for more. Returns the
// count read; 0 when nothing was read or the read failed.
int32_t ReadSerialPort(SerialPort* port, char* buffer, int32_t count);

// Writes `count` bytes; gives up after 100 ms per byte plus 10 ms. Returns
// the count written; 0 when the write failed or nothing could be written.
int32_t WriteSerialPort(SerialPort* port, const char* bytes, int32_t count);

// A serial port as the system lists it, found without opening the port.
struct SerialPortInfo {
  enum class State {
    Ok,            // nothing known that stands in the way of opening it
    NoPermission,  // the user may not open the device
    InUse,         // another program holds it
  };
  std::string name;          // what OpenSerialPort takes: "COM7", "/dev/ttyUSB0"
  std::string description;   // "USB-SERIAL CH340", "Serial port"; "" when nothing is known
  std::string vendorId;      // USB: four upper-case hex digits ("1A86"); else ""
  std::string productId;     // USB: four upper-case hex digits ("7523"); else ""
  std::string serialNumber;  // USB: as the device reports it; "" when it has none
  std::string manufacturer;  // as the device or its driver reports it; may be ""
  std::string product;
  State state = State::Ok;
  std::string group;         // POSIX, NoPermission: the group that owns the device node

  bool IsUsb() const { return !vendorId.empty(); }
  bool operator==(const SerialPortInfo&) const = default;
};

// The serial ports present now, in order, at most `maxPortNumber` of them
// (none when it is below 1). No port is opened to list it: opening a port
// switches its modem lines, and a board that resets on DTR would restart.
//   Linux: the entries of `ttyClassFolder` (normally "/sys/class/tty/") with
//   a "device" link and a character device `deviceFolder` + name; legacy
//   ports (ttyS*) whose UART type is 0 have no UART behind them and are left
//   out. A USB port's ids, serial number and names come from its USB device.
//   macOS: the "cu.*" entries of `deviceFolder`.
//   Windows: the COM ports of the Ports class and the COM port interface
//   (SetupAPI); when those give nothing, HKLM\HARDWARE\DEVICEMAP\SERIALCOMM;
//   when that gives nothing too, the names COM1 to COM<maxPortNumber> that
//   name a device. Both folders are ignored.
// POSIX names are in natural order (ttyACM0, ttyUSB2, ttyUSB10), Windows
// names by their number.
std::vector<SerialPortInfo> ListSerialPorts(int32_t maxPortNumber, const std::string& ttyClassFolder,
                                            const std::string& deviceFolder);

// Fills the VID:PID and serial number of `port` from a Windows device's
// hardware id and instance id; leaves them "" when the ids carry none.
//   "USB\VID_1A86&PID_7523\5&2F1E3A2&0&1": no serial number (Windows made
//   up the last part, which holds "&"); "USB\VID_04D8&PID_000A\12345": 12345;
//   "FTDIBUS\VID_0403+PID_6001+A50285BIA\0000": A50285BI (the last
//   character of that part is the port's letter).
void ReadWindowsDeviceIds(const std::string& hardwareId, const std::string& instanceId, SerialPortInfo& port);

// The group that owns the device node of port `name` (POSIX); "" when it
// can't be told, and always on Windows.
std::string SerialPortGroup(const std::string& name);

// Natural order of port names: digit runs compare by their value.
bool NaturalLess(const std::string& a, const std::string& b);
