// The port scan over a fake device tree whose devices are pseudo-terminals.
// The Windows build probes COM ports: port_scan_windows_test.cpp, run under
// Wine by wine_test.cpp.
#include <gtest/gtest.h>

#include <chrono>
#include <sys/stat.h>
#include <unistd.h>

#include "master/master_link.h"
#include "master/port_scan.h"
#include "platform/paths.h"
#include "settings/settings.h"
#include "test_support.h"

namespace {

// A fake device tree: <root>/sys/class/tty/<name>/ (with a "device" link
// for serial devices) and <root>/dev/<name>.
struct FakeDeviceTree {
  TempFolder tree;
  std::string sys, dev;
  FakeDeviceTree() : sys(tree.File("sys/class/tty/")), dev(tree.File("dev/")) {
    MakeDir(tree.File("sys"));
    MakeDir(tree.File("sys/class"));
    MakeDir(sys);
    MakeDir(dev);
  }
  static void MakeDir(const std::string& path) { mkdir(path.c_str(), 0755); }
  void Device(const std::string& name, bool withLink) {
    MakeDir(sys + name);
    if (!withLink) return;
    EXPECT_EQ(symlink(("../../devices/" + name).c_str(), (sys + name + "/device").c_str()), 0);
  }
  // The UART type a serial-core port reports (0: no UART behind it).
  void UartType(const std::string& name, const std::string& type) { WriteFile(sys + name + "/type", type + "\n"); }
  void Link(const std::string& name, const std::string& target) {
    EXPECT_EQ(symlink(target.c_str(), (dev + name).c_str()), 0);
  }
};

class PortScanTest : public ::testing::Test {
 protected:
  FakeDeviceTree fake;
  const std::string& sys = fake.sys;
  const std::string& dev = fake.dev;
  PtyPair usb9, usb10, acm0, console;
  BoxRecorder boxes;

  void SetUp() override {
    Settings = SettingsRecord();
    // Serial devices have a "device" link in the tty class; consoles don't.
    for (const char* name : {"ttyUSB10", "ttyUSB9", "ttyUSB2", "ttyACM0", "ttyACM1"}) fake.Device(name, true);
    fake.Device("tty0", false);
    fake.Device("ttyS5", false);
    fake.Link("ttyUSB10", usb10.slave);
    fake.Link("ttyUSB9", usb9.slave);
    WriteFile(dev + "ttyUSB2", "a plain file, not a terminal");
    fake.Link("ttyACM0", acm0.slave);
    // ttyACM1 has no device node at all.
    fake.Link("tty0", console.slave);
    fake.Link("ttyS5", console.slave);
  }
  double Scan() {
    const auto t0 = std::chrono::steady_clock::now();
    ScanComPortsIn(sys, dev);
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
  }
};

TEST_F(PortScanTest, ListsTheDevicesThatOpenInNaturalOrder) {
  SerialPort* held = OpenComPort(dev + "ttyACM0", 38400, 8192, 8192);  // another program has it
  ASSERT_NE(held, nullptr);
  PortList = {"stale"};
  const double took = Scan();
  EXPECT_EQ(PortList, (std::vector<std::string>{dev + "ttyUSB9", dev + "ttyUSB10"}));
  EXPECT_TRUE(boxes.shown.empty());
  EXPECT_GE(took, 5 * 20);  // five candidates, 20 ms after each probe

  // The probes leave nothing open; a second scan starts afresh.
  CloseComPort(held);
  Scan();
  EXPECT_EQ(PortList, (std::vector<std::string>{dev + "ttyACM0", dev + "ttyUSB9", dev + "ttyUSB10"}));
  SerialPort* again = OpenComPort(dev + "ttyUSB10", 38400, 8192, 8192);
  EXPECT_NE(again, nullptr);
  CloseComPort(again);
}

TEST_F(PortScanTest, MaxPortNumberLimitsThePortsThatOpened) {
  SerialPort* held = OpenComPort(dev + "ttyACM0", 38400, 8192, 8192);
  ASSERT_NE(held, nullptr);
  struct Case {
    int32_t max;
    std::vector<std::string> found;
  };
  // ttyACM0 (held), ttyACM1 and ttyUSB2 don't open; they use up no place.
  const Case cases[] = {
      {1, {"ttyUSB9"}},
      {2, {"ttyUSB9", "ttyUSB10"}},
      {3, {"ttyUSB9", "ttyUSB10"}},
      {0, {}},
      {-7, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.max);
    Settings.MaxPortNumber = c.max;
    boxes.shown.clear();
    PortList = {"stale"};
    Scan();
    std::vector<std::string> expected;
    for (const std::string& name : c.found) expected.push_back(dev + name);
    EXPECT_EQ(PortList, expected);
    EXPECT_EQ(boxes.shown, expected.empty() ? std::vector<std::string>{"OOPS!: No com ports found"}
                                            : std::vector<std::string>{});
  }
  CloseComPort(held);
}

// Distribution kernels register ttyS0 to ttyS31 whether or not a UART is
// behind them; those without one report type 0 and come before any USB
// adapter in name order.
class LegacyPortsTest : public ::testing::Test {
 protected:
  FakeDeviceTree fake;
  PtyPair legacy, usb;
  BoxRecorder boxes;
  void SetUp() override {
    Settings = SettingsRecord();
    // Every legacy node leads to a terminal that opens, so a probe of any of
    // them would list it.
    for (int i = 0; i < 32; ++i) {
      const std::string name = "ttyS" + std::to_string(i);
      fake.Device(name, true);
      fake.UartType(name, "0");
      fake.Link(name, legacy.slave);
    }
    fake.Device("ttyUSB0", true);
    fake.Link("ttyUSB0", usb.slave);
  }
};

TEST_F(LegacyPortsTest, PortsWithoutAUartAreNotProbed) {
  ASSERT_EQ(Settings.MaxPortNumber, 32);
  ScanComPortsIn(fake.sys, fake.dev);
  EXPECT_EQ(PortList, std::vector<std::string>{fake.dev + "ttyUSB0"});
  EXPECT_TRUE(boxes.shown.empty());

  // A legacy port with a UART behind it (type 4, a 16550A) is probed.
  fake.Device("ttyS32", true);
  fake.UartType("ttyS32", "4");
  fake.Link("ttyS32", legacy.slave);
  ScanComPortsIn(fake.sys, fake.dev);
  EXPECT_EQ(PortList, (std::vector<std::string>{fake.dev + "ttyS32", fake.dev + "ttyUSB0"}));
}

TEST_F(LegacyPortsTest, ListPortsPrintsThePortsFound) {
  TempFolder work;
  const CommandResult r = RunKorvane(work, "--list-ports", "KORVANE_DEVICE_ROOT=" + ShellQuote(fake.tree.path));
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, fake.dev + "ttyUSB0\n");
  EXPECT_EQ(r.err, "");
  EXPECT_FALSE(FileExists(work.File("Korvane.inf")));  // listing changes no setting

  unlink((fake.dev + "ttyUSB0").c_str());
  const CommandResult none = RunKorvane(work, "--list-ports", "KORVANE_DEVICE_ROOT=" + ShellQuote(fake.tree.path));
  EXPECT_EQ(none.status, 1);
  EXPECT_EQ(none.out, "");
  EXPECT_EQ(none.err, "No com ports found\n");
}

}  // namespace
