// The USB identity read from Windows device ids: the forms the common
// drivers give, and ids that carry none.
#include <gtest/gtest.h>

#include "platform/serial.h"

namespace {

TEST(WindowsDeviceIds, TheIdsGiveVidPidAndSerialNumberWhereTheyHoldThem) {
  struct Case {
    const char* hardwareId;
    const char* instanceId;
    const char* vendor;
    const char* product;
    const char* serial;
  };
  const Case cases[] = {
      // usbser.sys (CDC-ACM) with a serial number of the device's own.
      {"USB\\VID_04D8&PID_000A&REV_0100", "USB\\VID_04D8&PID_000A\\12345", "04D8", "000A", "12345"},
      // No serial number: Windows makes the last part up, with "&" in it.
      {"USB\\VID_1A86&PID_7523&REV_0254", "USB\\VID_1A86&PID_7523\\5&2F1E3A2&0&1", "1A86", "7523", ""},
      // FTDI's bus: the serial number and the port's letter after "+".
      {"FTDIBUS\\COMPORT&VID_0403&PID_6001", "FTDIBUS\\VID_0403+PID_6001+A50285BIA\\0000", "0403", "6001",
       "A50285BI"},
      // One interface of a composite device: the serial number is its parent's.
      {"USB\\VID_2341&PID_0043&REV_0001&MI_00", "USB\\VID_2341&PID_0043&MI_00\\6&3A0B1C2&0&0000", "2341", "0043", ""},
      // Lower-case hex, as some drivers write it.
      {"USB\\Vid_10c4&Pid_ea60&Rev_0100", "USB\\VID_10C4&PID_EA60\\0001", "10C4", "EA60", "0001"},
      // The ids only in the hardware id.
      {"USB\\VID_067B&PID_2303", "ROOT\\PORTS\\0000", "067B", "2303", ""},
      // No USB device: a port of the mainboard, a virtual port, broken ids.
      {"ACPI\\PNP0501", "ACPI\\PNP0501\\1", "", "", ""},
      {"", "", "", "", ""},
      {"USB\\VID_12&PID_34", "USB\\VID_12&PID_34\\X", "", "", ""},
      {"USB\\VID_04D8", "USB\\VID_04D8\\X", "", "", ""},
  };
  for (const Case& c : cases) {
    SerialPortInfo port;
    ReadWindowsDeviceIds(c.hardwareId, c.instanceId, port);
    EXPECT_EQ(port.vendorId, c.vendor) << c.instanceId;
    EXPECT_EQ(port.productId, c.product) << c.instanceId;
    EXPECT_EQ(port.serialNumber, c.serial) << c.instanceId;
  }
}

}  // namespace
