// The port list over fake device trees whose devices are pseudo-terminals,
// and the master found again under another name. The Windows build lists
// COM ports: port_scan_windows_test.cpp, run under Wine by wine_test.cpp.
#include <gtest/gtest.h>

#include <cctype>
#include <fcntl.h>
#include <grp.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include "master/port_scan.h"
#include "platform/paths.h"
#include "settings/settings.h"
#include "test_support.h"

namespace {

using State = SerialPortInfo::State;

const FakeDeviceTree::Usb kFtdi{"0403", "6001", "A50285BI", "FTDI", "FT232R USB UART", false};
const FakeDeviceTree::Usb kMicromite{"04d8", "000a", "", "Microchip", "Micromite", true};

// "0403:6001": how a device's ids are stored.
std::string UsbId(const FakeDeviceTree::Usb& usb) {
  std::string id = usb.vendor + ":" + usb.product;
  for (char& c : id) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return id;
}

// One line per port: name, description, VID:PID, serial, state, group.
std::string Lines(const std::vector<SerialPortInfo>& ports, const std::string& dev) {
  std::string text;
  for (const SerialPortInfo& p : ports) {
    std::string name = p.name.rfind(dev, 0) == 0 ? p.name.substr(dev.size()) : p.name;
    text += name + "|" + p.description + "|" + UsbIdOf(p) + "|" + p.serialNumber + "|" + PortStateText(p.state) +
            (p.group.empty() ? "" : "|" + p.group) + "\n";
  }
  return text;
}

class PortListTest : public ::testing::Test {
 protected:
  FakeDeviceTree fake;
  BoxRecorder boxes;
  void SetUp() override {
    Settings = SettingsRecord();
    PortScanTtyClassFolder = fake.sys;
    PortScanDeviceFolder = fake.dev;
  }
  void TearDown() override {
    PortScanTtyClassFolder = "/sys/class/tty/";
    PortScanDeviceFolder = "/dev/";
    MasterPortGivenForThisRun = false;
  }
  std::string List() { return Lines(FindComPorts(), fake.dev); }
};

// Distribution kernels register ttyS0 to ttyS31 whether or not a UART is
// behind them; those without one report type 0 and come before any USB
// adapter in name order. Every node leads to a terminal, so only the type
// keeps them out.
TEST_F(PortListTest, PhantomLegacyPortsAreLeftOutAndUsbPortsSayWhatTheyAre) {
  PtyPair legacy, usb, acm, uart, console;
  for (int i = 0; i < 32; ++i) {
    const std::string name = "ttyS" + std::to_string(i);
    fake.Device(name, true);
    fake.UartType(name, "0");
    fake.Link(name, legacy.slave);
  }
  fake.UsbPort("ttyUSB0", "1-1", kFtdi, usb.slave);
  EXPECT_EQ(List(), "ttyUSB0|FT232R USB UART|0403:6001|A50285BI|ok\n");

  // A CDC-ACM device (its tty right below the USB interface, no serial
  // number), a legacy port with a UART (type 4, a 16550A), a console with
  // no device behind it, a device with no node and one whose node is a file.
  fake.UsbPort("ttyACM0", "1-2", kMicromite, acm.slave);
  fake.Device("ttyS32", true);
  fake.UartType("ttyS32", "4");
  fake.Link("ttyS32", uart.slave);
  fake.Device("tty0", false);
  fake.Link("tty0", console.slave);
  fake.Device("ttyUSB1", true);
  fake.Device("ttyUSB2", true);
  WriteFile(fake.dev + "ttyUSB2", "a plain file");
  EXPECT_EQ(List(),
            "ttyACM0|Micromite|04D8:000A||ok\n"
            "ttyS32|Serial port|||ok\n"
            "ttyUSB0|FT232R USB UART|0403:6001|A50285BI|ok\n");
  EXPECT_TRUE(boxes.shown.empty());

  // The list shows each with its description.
  const std::vector<SerialPortInfo> ports = FindComPorts();
  ASSERT_EQ(ports.size(), 3u);
  EXPECT_EQ(PortListText(ports[0]), fake.dev + "ttyACM0 \xE2\x80\x94 Micromite (04D8:000A)");
  EXPECT_EQ(PortListText(ports[1]), fake.dev + "ttyS32 \xE2\x80\x94 Serial port");
}

// Opening a port raises DTR, which resets a board with auto-reset: the list
// is made without opening any device.
TEST_F(PortListTest, ListingOpensNoDevice) {
  PtyPair usb, acm;
  fake.UsbPort("ttyUSB0", "1-1", kFtdi, usb.slave);
  fake.UsbPort("ttyACM0", "1-2", kMicromite, acm.slave);
  const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  ASSERT_GE(inotify_add_watch(watch, usb.slave.c_str(), IN_OPEN), 0);
  ASSERT_GE(inotify_add_watch(watch, acm.slave.c_str(), IN_OPEN), 0);
  EXPECT_EQ(FindComPorts().size(), 2u);
  ScanComPorts();
  EXPECT_EQ(PortList.size(), 2u);
  char events[4096];
  EXPECT_LT(read(watch, events, sizeof events), 0) << "a device was opened";
  // The watch sees an open when there is one.
  close(open(usb.slave.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK));
  EXPECT_GT(read(watch, events, sizeof events), 0);
  close(watch);
}

TEST_F(PortListTest, MaxPortNumberBoundsTheList) {
  PtyPair a, b, c;
  fake.UsbPort("ttyUSB0", "1-1", kFtdi, a.slave);
  fake.UsbPort("ttyUSB10", "1-3", {"1a86", "7523", "", "", "USB-SERIAL CH340"}, b.slave);
  fake.UsbPort("ttyACM0", "1-2", kMicromite, c.slave);
  struct Case {
    int32_t max;
    std::vector<std::string> names;
  };
  const Case cases[] = {
      {1, {"ttyACM0"}},
      {2, {"ttyACM0", "ttyUSB0"}},
      {32, {"ttyACM0", "ttyUSB0", "ttyUSB10"}},
      {0, {}},
      {-7, {}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.max);
    Settings.MaxPortNumber = k.max;
    boxes.shown.clear();
    PortList.clear();
    ScanComPorts();
    std::vector<std::string> names;
    for (const SerialPortInfo& p : PortList) names.push_back(p.name.substr(fake.dev.size()));
    EXPECT_EQ(names, k.names);
    EXPECT_EQ(boxes.shown, k.names.empty() ? std::vector<std::string>{"OOPS!: No com ports found"}
                                           : std::vector<std::string>{});
  }
}

// A port another program holds is listed as in use, and as ok again once it
// lets go; the program holding it is a process of its own.
TEST_F(PortListTest, APortHeldByAnotherProcessIsInUse) {
  PtyPair usb;
  fake.UsbPort("ttyUSB0", "1-1", kFtdi, usb.slave);
  {
    PortHolder holder(usb.slave);
    EXPECT_EQ(List(), "ttyUSB0|FT232R USB UART|0403:6001|A50285BI|in use\n");
    const std::vector<SerialPortInfo> ports = FindComPorts();
    ASSERT_EQ(ports.size(), 1u);
    EXPECT_EQ(PortListText(ports[0]), fake.dev + "ttyUSB0 \xE2\x80\x94 FT232R USB UART (0403:6001) \xE2\x80\x94 in use");
    EXPECT_EQ(PortUnusableText(ports[0]),
              fake.dev + "ttyUSB0 can't be used: another program holds it.\nClose that program, then try again.");
  }
  EXPECT_EQ(List(), "ttyUSB0|FT232R USB UART|0403:6001|A50285BI|ok\n");
}

// A device the user may not open is listed with the group that owns it. The
// tests run as root, who may open anything: the list is made by a child
// without root's rights, and comes back through a pipe. That user can't see
// the descriptors of root's processes, but a lock one of them holds on a
// device shows the device in use.
TEST_F(PortListTest, ADeviceWithoutPermissionNamesItsGroup) {
  PtyPair locked, open, flocked;
  ASSERT_EQ(chmod(locked.slave.c_str(), 0660), 0);
  ASSERT_EQ(chmod(open.slave.c_str(), 0666), 0);
  struct stat st{};
  ASSERT_EQ(stat(locked.slave.c_str(), &st), 0);
  const group* g = getgrgid(st.st_gid);
  const std::string groupName = g ? g->gr_name : std::to_string(st.st_gid);
  fake.UsbPort("ttyUSB0", "1-1", kFtdi, locked.slave);
  fake.UsbPort("ttyUSB1", "1-2", {"1a86", "7523", "", "", "USB-SERIAL CH340"}, open.slave);
  ASSERT_EQ(chmod(flocked.slave.c_str(), 0666), 0);
  fake.UsbPort("ttyUSB2", "1-3", {"10c4", "ea60", "0001", "", "CP2102 USB to UART Bridge Controller"},
               flocked.slave);
  PortHolder holder(flocked.slave, true);
  chmod(fake.tree.path.c_str(), 0755);
  int out[2];
  ASSERT_EQ(pipe(out), 0);
  const bool ran = AsUnprivileged([&] {
    const std::vector<SerialPortInfo> ports = FindComPorts();
    std::string text = Lines(ports, fake.dev);
    if (!ports.empty()) text += PortUnusableText(ports[0]);
    if (write(out[1], text.data(), text.size()) != static_cast<ssize_t>(text.size())) _exit(1);
  });
  close(out[1]);
  std::string text;
  char chunk[1024];
  for (ssize_t n; (n = read(out[0], chunk, sizeof chunk)) > 0;) text.append(chunk, static_cast<size_t>(n));
  close(out[0]);
  EXPECT_TRUE(ran);
  EXPECT_EQ(text,
            "ttyUSB0|FT232R USB UART|0403:6001|A50285BI|no permission|" + groupName + "\n"
            "ttyUSB1|USB-SERIAL CH340|1A86:7523||ok\n"
            "ttyUSB2|CP2102 USB to UART Bridge Controller|10C4:EA60|0001|in use\n" +
            fake.dev + "ttyUSB0 can't be used: it belongs to the group " + groupName +
            ", and you are not in it.\nAdd yourself with\n    sudo usermod -aG " + groupName +
            " $USER\nthen log out and in again.");
}

// The second line of "Master not found!" for each reason a port fails to open.
TEST_F(PortListTest, MasterNotFoundSaysWhy) {
  PtyPair pty;
  struct stat st{};
  ASSERT_EQ(stat(pty.slave.c_str(), &st), 0);
  const group* g = getgrgid(st.st_gid);
  const std::string groupName = g ? g->gr_name : std::to_string(st.st_gid);
  using Reason = PlatformError::Reason;
  struct Case {
    std::string port;
    PlatformError error;
    std::string reason;
  };
  const Case cases[] = {
      {"/dev/ttyUSB7", {Reason::NotFound, "No such file or directory"}, "The port is not present."},
      {pty.slave, {Reason::AccessDenied, "Permission denied"},
       "No permission: add yourself to the group " + groupName + " (sudo usermod -aG " + groupName +
           " $USER) and log in again."},
      {"/nonexistent/ttyUSB7", {Reason::AccessDenied, "Permission denied"}, "No permission to open the port."},
      {pty.slave, {Reason::Busy, "held by another program"}, "The port is in use by another program."},
      {pty.slave, {Reason::NotSupported, "Inappropriate ioctl for device"},
       "The port can't be opened: not supported (Inappropriate ioctl for device)."},
  };
  for (const Case& c : cases) EXPECT_EQ(MasterNotFoundReason(c.port, c.error), c.reason) << c.reason;
}

// ---- the master found again ------------------------------------------------------

class FindMasterTest : public PortListTest {
 protected:
  PtyPair one, two;
  LogFixture log;
  void Remember(const std::string& name, const FakeDeviceTree::Usb& usb) {
    Settings.ComPort = fake.dev + name;
    Settings.MasterUsbId = UsbId(usb);
    Settings.MasterSerialNumber = usb.serial;
  }
};

// The adapter was plugged into another socket: ttyUSB0 became ttyUSB1.
TEST_F(FindMasterTest, AMovedDeviceIsFoundUnderItsNewName) {
  fake.UsbPort("ttyUSB0", "1-1", kFtdi, one.slave);
  Remember("ttyUSB0", kFtdi);
  EXPECT_FALSE(FindMasterAgain());  // where it was: nothing happens
  EXPECT_TRUE(log.lines().empty());

  fake.Remove("ttyUSB0");
  fake.UsbPort("ttyUSB1", "1-4", kFtdi, two.slave);
  EXPECT_TRUE(FindMasterAgain());
  EXPECT_EQ(Settings.ComPort, fake.dev + "ttyUSB1");
  EXPECT_EQ(log.lines(), std::vector<std::string>{"Master found on " + fake.dev + "ttyUSB1 (was " + fake.dev +
                                                  "ttyUSB0)"});
  EXPECT_EQ(Settings.MasterUsbId, "0403:6001");
  EXPECT_EQ(Settings.MasterSerialNumber, "A50285BI");
}

// Whether the stored name is kept: each case is a tree and a remembered
// device; the result is the name afterwards.
TEST_F(FindMasterTest, TheStoredNameIsKeptUnlessTheRememberedDeviceIsElsewhere) {
  const FakeDeviceTree::Usb otherFtdi{"0403", "6001", "B00000XY", "FTDI", "FT232R USB UART", false};
  const FakeDeviceTree::Usb noSerial{"1a86", "7523", "", "", "USB-SERIAL CH340", false};
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, FakeDeviceTree::Usb>> ports;
    FakeDeviceTree::Usb remembered;
    bool givenForThisRun;
    std::string after;
  };
  const Case cases[] = {
      {"another device took the name", {{"ttyUSB0", otherFtdi}, {"ttyUSB1", kFtdi}}, kFtdi, false, "ttyUSB1"},
      {"the remembered device is gone", {{"ttyUSB1", otherFtdi}}, kFtdi, false, "ttyUSB0"},
      {"two devices without serial number can't be told apart", {{"ttyUSB1", noSerial}, {"ttyUSB2", noSerial}},
       noSerial, false, "ttyUSB0"},
      {"one device without serial number is found", {{"ttyUSB2", noSerial}}, noSerial, false, "ttyUSB2"},
      {"a port named for this run is used as it is", {{"ttyUSB1", kFtdi}}, kFtdi, true, "ttyUSB0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeDeviceTree tree;
    PortScanTtyClassFolder = tree.sys;
    PortScanDeviceFolder = tree.dev;
    PtyPair ptys[2];
    int i = 0, bus = 1;
    for (const auto& [name, usb] : c.ports) tree.UsbPort(name, "1-" + std::to_string(bus++), usb, ptys[i++].slave);
    Settings.ComPort = tree.dev + "ttyUSB0";
    Settings.MasterUsbId = UsbId(c.remembered);
    Settings.MasterSerialNumber = c.remembered.serial;
    MasterPortGivenForThisRun = c.givenForThisRun;
    FindMasterAgain();
    EXPECT_EQ(Settings.ComPort, tree.dev + c.after);
  }
}

// ---- batch mode ------------------------------------------------------------------

class PortsBatchTest : public PortListTest {
 protected:
  TempFolder work;
  CommandResult Korvane(const std::string& args) {
    return RunKorvane(work, args,
                      "KORVANE_DEVICE_ROOT=" + ShellQuote(fake.tree.path) +
                          " FAKE_PIC32PROG_RECORD=" + ShellQuote(work.File("record")));
  }
};

TEST_F(PortsBatchTest, ListPortsPrintsOnePortALineTabSeparated) {
  PtyPair usb, acm;
  fake.UsbPort("ttyUSB0", "1-1", kFtdi, usb.slave);
  fake.UsbPort("ttyACM0", "1-2", kMicromite, acm.slave);
  PortHolder holder(acm.slave);
  const CommandResult r = Korvane("--list-ports");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, fake.dev + "ttyACM0\tMicromite\t04D8:000A\t\tin use\n" + fake.dev +
                       "ttyUSB0\tFT232R USB UART\t0403:6001\tA50285BI\tok\n");
  EXPECT_EQ(r.err, "");
  EXPECT_FALSE(FileExists(work.File("Korvane.inf")));  // listing changes no setting

  fake.Remove("ttyUSB0");
  fake.Remove("ttyACM0");
  const CommandResult none = Korvane("--list-ports");
  EXPECT_EQ(none.status, 1);
  EXPECT_EQ(none.out, "");
  EXPECT_EQ(none.err, "No com ports found\n");
}

// A procedure finds the master under its new name, gives the tool that
// name and stores it; a port named with --port is used for that run only.
TEST_F(PortsBatchTest, TheMasterIsFoundAgainAndAPortForOneRunIsNotStored) {
  InstallFakeTool(work.path);
  PtyPair usb;
  fake.UsbPort("ttyUSB1", "1-4", kFtdi, usb.slave);
  WriteSettings(work, {{"General", "Master Device = Arduino"}, {"General", "comport = " + fake.dev + "ttyUSB0"}});
  WriteFile(work.File("Korvane.inf"),
            ReadFile(work.File("Korvane.inf")) + "[Master port]\r\nUSB id = 0403:6001\r\nSerial number = A50285BI\r\n");
  CommandResult r = Korvane("--program-master");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("Master found on " + fake.dev + "ttyUSB1 (was " + fake.dev + "ttyUSB0)\n"), std::string::npos)
      << r.out;
  std::string saved = ReadFile(work.File("Korvane.inf"));
  EXPECT_NE(saved.find("comport = " + fake.dev + "ttyUSB1\r\n"), std::string::npos) << saved;
  EXPECT_NE(saved.find("\r\n[Master port]\r\nUSB id = 0403:6001\r\nSerial number = A50285BI\r\n"), std::string::npos)
      << saved;

  r = Korvane("--program-master --port /dev/ttyXYZ7");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(ReadFile(work.File("record")).find("arg: ascii:/dev/ttyXYZ7\n"), std::string::npos)
      << ReadFile(work.File("record"));
  EXPECT_EQ(r.out.find("Master found"), std::string::npos) << r.out;
  saved = ReadFile(work.File("Korvane.inf"));
  EXPECT_NE(saved.find("comport = " + fake.dev + "ttyUSB1\r\n"), std::string::npos) << saved;
}

// With no settings file yet, the first USB serial port present becomes the
// master's port instead of "com4", which can't name a port here.
TEST_F(PortsBatchTest, TheFirstStartTakesTheFirstUsbPort) {
  InstallFakeTool(work.path);
  PtyPair legacy, usb;
  fake.Device("ttyS4", true);
  fake.UartType("ttyS4", "4");
  fake.Link("ttyS4", legacy.slave);
  fake.UsbPort("ttyUSB3", "1-1", kFtdi, usb.slave);
  // The default master is a Micromite: its port opens (nothing there answers
  // as a programmer, so the run ends there).
  const CommandResult r = Korvane("--program-target app.hex");
  EXPECT_NE(r.out.find("Connected to Master at 38400"), std::string::npos) << r.out;
  EXPECT_EQ(r.err.find("Master not found!"), std::string::npos) << r.err;
  const std::string saved = ReadFile(work.File("Korvane.inf"));
  EXPECT_NE(saved.find("comport = " + fake.dev + "ttyUSB3\r\n"), std::string::npos) << saved;
  EXPECT_NE(saved.find("USB id = 0403:6001\r\n"), std::string::npos) << saved;
}

}  // namespace
