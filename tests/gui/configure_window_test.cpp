/*
 * Drives the Configure window through its real controls and checks what it shows, what it writes
 * into the global Settings record and what the main window's status line says afterwards. Each
 * test calls Start, sometimes with settings lines, before Open. Open and CloseWithOk click a
 * button and pump events until the window appears or is gone, so the checks that follow see a
 * settled window. Settings is set before opening and read after closing or after pumping until a
 * value lands. Outside Windows, the port tests aim the port scanner's folders at a fake device
 * tree of pseudo-terminals, and boxes records each message box shown, with its caption and text.
 */
#include <gtest/gtest.h>

#include <memory>

#include "gui_support.h"
#include "master/port_scan.h"
#include "settings/settings.h"
#include "ui/gui/configure_window.h"

namespace {

// Both helpers wait on the window's existence rather than on a fixed delay, because the click only
// queues events that PumpUntil must work off.
class ConfigureWindowTest : public WindowedTest {
 protected:
  void Open() {
    TkClickControl(kConfigureButton);
    ASSERT_TRUE(PumpUntil([] { return TkWindowExists(kConfigureWindow); }));
  }
  void CloseWithOk() {
    TkClickControl(kOkButton);
    ASSERT_TRUE(PumpUntil([] { return !TkWindowExists(kConfigureWindow); }));
  }
};

TEST_F(ConfigureWindowTest, OpensWithEveryControlInPlace) {
  Start();
  Open();
  int w = 0, h = 0, x = 0, y = 0;
  TkWindowInnerSize(kConfigureWindow, w, h);
  TkWindowOuterPosition(kConfigureWindow, x, y);
  // The default place and client size; 492 is also the width that Settings.ConfigWindowWidth holds
  // when no resize has been stored, as the reopening test checks.
  EXPECT_EQ(std::vector<int>({x, y, w, h}), std::vector<int>({200, 200, 492, 295}));
  struct Expect {
    int id, x, y, w, h;
    const char* text;
  };
  // Rectangles are client coordinates inside the Configure window. The texts are the defaults
  // Start leaves: port com4, Micromite speed 38400, pins 3, 2 and 4, line delay 15 and Arduino
  // speed -b3.
  const Expect controls[] = {
      {kGeneralGroup, 10, 10, 150, 250, "General settings:"},
      {kMicromiteGroup, 170, 10, 150, 250, "Micromite settings:"},
      {kArduinoGroup, 330, 10, 150, 250, "Arduino settings:"},
      {kPic16Option, 20, 30, 130, 25, "PIC16F1455 Master"},
      {kMicromiteOption, 20, 60, 130, 25, "MicroMite Master"},
      {kArduinoOption, 20, 90, 130, 25, "Arduino Master"},
      {kPortLabel, 20, 130, 100, 25, "Port = com4"},
      {kPortList, 20, 160, 100, 60, ""},
      {kMicromiteSpeedLabel, 180, 30, 100, 25, "Speed = 38400"},
      {kMicromiteSpeedList, 180, 50, 100, 60, ""},
      {kPgdLabel, 180, 130, 80, 25, "PGD"},
      {kPgcLabel, 180, 160, 80, 25, "PGC"},
      {kMclrLabel, 180, 190, 80, 25, "MCLR"},
      {kLineDelayLabel, 180, 220, 80, 25, "LineDelay (x10)"},
      {kPgdField, 260, 130, 60, 25, "3"},
      {kPgcField, 260, 160, 60, 25, "2"},
      {kMclrField, 260, 190, 60, 25, "4"},
      {kLineDelayField, 260, 220, 60, 25, "15"},
      {kArduinoSpeedLabel, 340, 30, 100, 25, "Speed = -b3"},
      {kArduinoSpeedList, 340, 50, 100, 60, ""},
      {kOkButton, 380, 265, 100, 25, "OK"},
      {kRefreshButton, 20, 228, 100, 25, "Refresh"},
  };
  for (const Expect& c : controls) {
    int cx, cy, cw, ch;
    ASSERT_TRUE(TkControlRect(c.id, cx, cy, cw, ch)) << c.id;
    EXPECT_EQ(std::vector<int>({cx, cy, cw, ch}), std::vector<int>({c.x, c.y, c.w, c.h})) << c.id;
    EXPECT_EQ(TkGetText(c.id), c.text) << c.id;
  }
  // The labels show the current speeds, yet no list item is selected: a selection is made only by
  // a click, which would apply at once.
  EXPECT_EQ(TkListCount(kMicromiteSpeedList), 7);
  EXPECT_EQ(TkListCount(kArduinoSpeedList), 4);
  for (int list : {kPortList, kMicromiteSpeedList, kArduinoSpeedList}) EXPECT_EQ(TkListSelection(list), -1);
  EXPECT_TRUE(TkIsChecked(kMicromiteOption));

  // Tab walks the option buttons, lists, fields and the button in creation order.
  TkFocusControl(kPic16Option);
  int x0 = 0, y0 = 0;
  ScreenPoint(kConfigureWindow, kOkButton, x0, y0);
  std::system(("xdotool mousemove " + std::to_string(x0) + " " + std::to_string(y0 - 40)).c_str());
  std::vector<int> order;
  // Twelve presses cover the eight stops of the cycle plus the option buttons, so the whole cycle
  // shows up wherever the Tab order starts from the first option button.
  for (int i = 0; i < 12; ++i) {
    XKey("Tab");
    order.push_back(TkFocusedControl());
  }
  // Within the radio group one stop is enough; what matters is the order.
  std::vector<int> compact;
  // Collapses runs of the same id, so a control that keeps the focus for more than one press
  // counts once.
  for (int id : order)
    if (compact.empty() || compact.back() != id) compact.push_back(id);
  const std::vector<int> cycle = {kPortList, kMicromiteSpeedList, kPgdField, kPgcField, kMclrField,
                                  kLineDelayField, kArduinoSpeedList, kOkButton};
  auto at = std::find(compact.begin(), compact.end(), kPortList);
  ASSERT_NE(at, compact.end());
  // Takes at most cycle.size() entries from the port list on. The std::min keeps a sequence that
  // ends early inside the vector, so it shows as a mismatch rather than a read past the end.
  std::vector<int> seen(at, std::min(compact.end(), at + static_cast<long>(cycle.size())));
  EXPECT_EQ(seen, cycle);

  SaveScreenshot(kConfigureWindow, "configure");
}

TEST_F(ConfigureWindowTest, MasterDeviceSpellings) {
  Start();
  struct Case {
    const char* stored;
    int selected;
  };
  // Arduino and micromite match in any case. Anything else, the empty string and an unknown name
  // included, selects the PIC16 option.
  const Case cases[] = {
      {"Arduino", kArduinoOption},   {"arduino", kArduinoOption}, {"micromite", kMicromiteOption},
      {"MICROMITE", kMicromiteOption}, {"PIC16F1455", kPic16Option}, {"", kPic16Option},
      {"pickit", kPic16Option},
  };
  for (const Case& c : cases) {
    Settings.MasterDevice = c.stored;
    Open();
    for (int option : {kPic16Option, kMicromiteOption, kArduinoOption})
      EXPECT_EQ(TkIsChecked(option), option == c.selected) << c.stored << " " << option;
    // Windows 10/11 and Wine 9 check an automatic option button that gets the
    // focus (Wine 8 does not): the focus must be on the checked one.
    EXPECT_EQ(TkFocusedControl(), c.selected) << c.stored;
    CloseWithOk();
    EXPECT_EQ(Settings.MasterDevice, c.stored) << "only a click changes it";
    // The status line repeats the stored spelling as it stands, so "MICROMITE" shows in capitals
    // because closing changed nothing.
    EXPECT_EQ(TkGetText(kStatusLine), std::string("Programming using ") + c.stored + " on com4");
  }
  // A click on the option already selected stores its own spelling.
  Settings.MasterDevice = "MICROMITE";
  Open();
  TkClickControl(kMicromiteOption);
  EXPECT_TRUE(PumpUntil([] { return Settings.MasterDevice == "micromite"; })) << Settings.MasterDevice;
  const std::pair<int, const char*> clicks[] = {
      {kArduinoOption, "Arduino"}, {kPic16Option, "PIC16F1455"}, {kMicromiteOption, "micromite"}};
  // Each click stores one fixed spelling: "Arduino", "PIC16F1455" or "micromite". The lambda
  // captures stored by reference, so each wait checks the current pair.
  for (auto [option, stored] : clicks) {
    TkClickControl(option);
    EXPECT_TRUE(PumpUntil([&] { return Settings.MasterDevice == stored; })) << Settings.MasterDevice;
    EXPECT_TRUE(TkIsChecked(option));
  }
}

TEST_F(ConfigureWindowTest, FieldsAreClampedAndTakenOnClosing) {
  Start();
  struct Case {
    int lineDelay, pin;
    int shownDelay, shownPin;
    int storedDelay, storedPin;
  };
  // The field shows the line delay divided by ten and clamped to 10..30, and closing stores the
  // shown value times ten. For example, 155 shows 15 and is stored as 150, losing the 5, while 400
  // shows 30 and is stored as 300. Pins are clamped to 1..100: 0 becomes 1 and 150 becomes 100.
  const Case cases[] = {
      {150, 0, 15, 1, 150, 1},
      {155, 150, 15, 100, 150, 100},
      {400, 3, 30, 3, 300, 3},
      {100, 100, 10, 100, 100, 100},
  };
  for (const Case& c : cases) {
    Settings.LineDelay = c.lineDelay;
    Settings.PgdPin = c.pin;
    Open();
    EXPECT_EQ(TkGetSpinValue(kLineDelayField), c.shownDelay) << c.lineDelay;
    EXPECT_EQ(TkGetSpinValue(kPgdField), c.shownPin) << c.pin;
    CloseWithOk();
    EXPECT_EQ(Settings.LineDelay, c.storedDelay) << c.lineDelay;
    EXPECT_EQ(Settings.PgdPin, c.storedPin) << c.pin;
  }
  // Typed text that is no number in range still closes with a value in range.
  Open();
  // Closing clamps typed text as well, so 250 becomes 100 and -4 becomes 1.
  TkSetText(kPgcField, "250");
  TkSetText(kMclrField, "-4");
  CloseWithOk();
  EXPECT_EQ(Settings.PgcPin, 100);
  EXPECT_EQ(Settings.MclrPin, 1);
}

TEST_F(ConfigureWindowTest, ListChoicesApplyAtOnceAndStay) {
  // The settings line gives the window a stored Micromite speed to start from. Item 5 of that list
  // is 115200, and item 3 of the Arduino list is -b4.
  Start({"uM SerialSpeed = 38400"});
  Open();
  TkSelectListItem(kMicromiteSpeedList, 5);
  EXPECT_TRUE(PumpUntil([] { return Settings.MicromiteSpeed == "115200"; })) << Settings.MicromiteSpeed;
  EXPECT_EQ(Settings.SavedMicromiteSpeed, "115200");
  EXPECT_EQ(TkGetText(kMicromiteSpeedLabel), "Speed = 115200");
  TkSelectListItem(kArduinoSpeedList, 3);
  EXPECT_TRUE(PumpUntil([] { return Settings.ArduinoSpeed == "-b4"; })) << Settings.ArduinoSpeed;
  EXPECT_EQ(TkGetText(kArduinoSpeedLabel), "Speed = -b4");
  // Closing through the window's own close request, not OK, still leaves both speeds changed: a
  // list choice is written at once, to MicromiteSpeed and SavedMicromiteSpeed alike.
  TkRequestClose(kConfigureWindow);
  EXPECT_TRUE(PumpUntil([] { return !TkWindowExists(kConfigureWindow); }));
  EXPECT_EQ(Settings.MicromiteSpeed, "115200") << "the window can't cancel";
  EXPECT_EQ(Settings.SavedMicromiteSpeed, "115200");
}

TEST_F(ConfigureWindowTest, ReopeningDropsTheOpenWindowWithoutItsClosingSteps) {
  Start();
  // The option click is stored at once. The pin value 42 and the new size are only taken when
  // closing, so reopening drops them.
  Open();
  TkClickControl(kArduinoOption);
  TkSetSpinValue(kPgdField, 42);
  TkResizeWindow(kConfigureWindow, 520, 320);
  ASSERT_TRUE(PumpUntil([] { return Settings.MasterDevice == "Arduino"; }));
  // The main window's button works while the Configure window is open.
  TkClickControl(kConfigureButton);
  // A pin field reading 3 again is the sign that a fresh window read Settings. The status line
  // still naming micromite shows that the old window's closing steps never ran.
  ASSERT_TRUE(PumpUntil([] { return TkGetSpinValue(kPgdField) == 3; })) << "not reopened";
  EXPECT_EQ(Settings.MasterDevice, "Arduino");
  EXPECT_EQ(Settings.PgdPin, 3);
  EXPECT_EQ(TkGetSpinValue(kPgdField), 3);
  EXPECT_TRUE(TkIsChecked(kArduinoOption));
  EXPECT_EQ(Settings.ConfigWindowWidth, 492);
  int w = 0, h = 0;
  TkWindowInnerSize(kConfigureWindow, w, h);
  EXPECT_EQ(w, 492);
  EXPECT_EQ(TkGetText(kStatusLine), "Programming using micromite on com4") << "no closing steps ran";
  // Closing the new window with OK stores its size and only then updates the status line to the
  // Arduino choice.
  TkResizeWindow(kConfigureWindow, 520, 320);
  CloseWithOk();
  EXPECT_EQ(Settings.ConfigWindowWidth, 520);
  EXPECT_EQ(Settings.ConfigWindowHeight, 320);
  EXPECT_EQ(TkGetText(kStatusLine), "Programming using Arduino on com4");
}

// The arrows and the Up and Down keys step a field by one and stop at the
// ends of its range.
TEST_F(ConfigureWindowTest, SpinFieldsStopAtTheEndsOfTheirRange) {
  Start();
  Open();
  struct Case {
    int field;
    int start;
    const char* input;  // "Up"/"Down" keys, "up"/"down" arrows
    int shown;
  };
  // Line delay runs from 10 to 30 and pins from 1 to 100. Each case starts at an end of the range,
  // where it must stay, or one step inside it.
  const Case cases[] = {
      {kLineDelayField, 30, "Up", 30},   {kLineDelayField, 30, "up", 30},   {kLineDelayField, 10, "Down", 10},
      {kLineDelayField, 10, "down", 10}, {kLineDelayField, 15, "Up", 16},   {kLineDelayField, 15, "down", 14},
      {kPgdField, 100, "Up", 100},       {kPgdField, 100, "up", 100},       {kPgdField, 1, "Down", 1},
      {kPgdField, 1, "down", 1},         {kMclrField, 99, "up", 100},       {kMclrField, 2, "Down", 1},
  };
  for (const Case& c : cases) {
    const std::string name = std::to_string(c.field) + " " + std::to_string(c.start) + " " + c.input;
    TkSetSpinValue(c.field, c.start);
    TkFocusControl(c.field);
    ASSERT_TRUE(PumpUntil([&] { return TkFocusedControl() == c.field; })) << name;
    const std::string input = c.input;
    if (input == "Up" || input == "Down") {
      XKey(input);
    } else {
      int x = 0, y = 0, cx, cy, cw, ch;
      ScreenPoint(kConfigureWindow, c.field, x, y);
      TkControlRect(c.field, cx, cy, cw, ch);
      // With x and y at the field's centre, x + cw/2 - 6 is 6 pixels in from the right edge. y -
      // ch/2 + 5 is 5 pixels below the top edge, where the up arrow is, and y + ch/2 - 5 is 5
      // pixels above the bottom edge, where the down arrow is.
      XClickAt(x + cw / 2 - 6, input == "up" ? y - ch / 2 + 5 : y + ch / 2 - 5);
    }
    EXPECT_EQ(TkGetSpinValue(c.field), c.shown) << name;
    // The text is checked as well as the value, so the number drawn must follow the step too.
    EXPECT_EQ(TkGetText(c.field), std::to_string(c.shown)) << name;
  }
}

// A spin field's number stands at its right edge, beside the arrows; each
// field's label fits its box and, with FLTK, stands on the field's middle
// line.
TEST_F(ConfigureWindowTest, SpinFieldsAreRightAlignedWithTheirLabelsBeside) {
  Start();
  Open();
  const Image image = Capture(kConfigureWindow);
  ASSERT_GT(image.width, 0);
  const std::pair<int, int> fields[] = {
      {kPgdField, kPgdLabel}, {kPgcField, kPgcLabel}, {kMclrField, kMclrLabel}, {kLineDelayField, kLineDelayLabel}};
  for (auto [field, label] : fields) {
    int fx, fy, fw, fh, lx, ly, lw, lh;
    TkControlRect(field, fx, fy, fw, fh);
    TkControlRect(label, lx, ly, lw, lh);
    // The number, left of the arrows (they take less than a third).
    const Ink number = InkIn(image, fx + 3, fy + 3, fw * 2 / 3, fh - 6);
    ASSERT_TRUE(number.found) << field;
    EXPECT_GT(number.left - fx, fw / 3) << field << ": the number stands at the field's left";
    // Starting 7 pixels left of the label's box lets text that spills out on the left be found and
    // fail the check.
    const Ink text = InkIn(image, lx - 7, ly, lw + 7, lh);  // inside the group's frame
    ASSERT_TRUE(text.found) << label;
    EXPECT_GE(text.left, lx) << label << ": the text reaches out of its box";
    EXPECT_LE(text.right, lx + lw - 1) << label;
#ifndef _WIN32
    // (A Windows static control writes its text from its top.)
    const int middle = (text.top + text.bottom) / 2;
    // For the PGD field, at y 130 with height 25, the label's middle must lie within 2 pixels of
    // 142.
    EXPECT_NEAR(middle, fy + fh / 2, 2) << label << ": the text stands off the field's middle line";
#endif
  }
}

#ifndef _WIN32
TEST_F(ConfigureWindowTest, PortListShowsThePortsOfTheTree) {
  PtyPair usb0, acm1;
  AddFakePort("ttyUSB0", usb0.slave);
  AddFakePort("ttyACM1", acm1.slave);
  Start({"Max port no = 32"});
  Open();
  const std::string dev = ttyTree.File("dev/");
  // ttyACM1 comes first in the list, so item 1 is ttyUSB0. Picking it stores the full path under
  // the fake tree's dev folder, with no message box.
  ASSERT_EQ(TkListCount(kPortList), 2);
  EXPECT_TRUE(boxes.empty());
  TkSelectListItem(kPortList, 1);
  EXPECT_TRUE(PumpUntil([&] { return Settings.ComPort == dev + "ttyUSB0"; })) << Settings.ComPort;
  EXPECT_EQ(TkGetText(kPortLabel), "Port = " + dev + "ttyUSB0");
}
#endif

#ifndef _WIN32
// Ports with what they are; picking one stores the bare name and, for a USB
// device, its identity; a port another program holds is listed with the
// reason and picking it says so.
TEST_F(ConfigureWindowTest, PortsShowWhatTheyAreAndWhyOneCantBeUsed) {
  FakeDeviceTree fake;
  PtyPair usb, acm;
  // The PortHolder opens the ACM port's slave, and that is what marks the port in use in the list.
  fake.UsbPort("ttyUSB0", "1-1", {"0403", "6001", "A50285BI", "FTDI", "FT232R USB UART"}, usb.slave);
  fake.UsbPort("ttyACM0", "1-2", {"04d8", "000a", "", "", "Micromite", true}, acm.slave);
  PortScanTtyClassFolder = fake.sys;
  PortScanDeviceFolder = fake.dev;
  PortHolder holder(acm.slave);
  Start({"Max port no = 32"});
  Open();
  ASSERT_EQ(TkListCount(kPortList), 2);
  TkSelectListItem(kPortList, 1);
  EXPECT_TRUE(PumpUntil([&] { return Settings.ComPort == fake.dev + "ttyUSB0"; })) << Settings.ComPort;
  // The item shows the device path, the product name and the vendor:product pair in upper-case
  // hex. MasterUsbId is stored in that same upper-case form, as 04D8:000A, even though the tree
  // holds 04d8:000a.
  EXPECT_EQ(TkGetText(kPortList), fake.dev + "ttyUSB0 \xE2\x80\x94 FT232R USB UART (0403:6001)");
  EXPECT_EQ(TkGetText(kPortLabel), "Port = " + fake.dev + "ttyUSB0");
  EXPECT_EQ(Settings.MasterUsbId, "0403:6001");
  EXPECT_EQ(Settings.MasterSerialNumber, "A50285BI");
  EXPECT_TRUE(boxes.empty());

  // Picking the held port still stores its path and identity and then explains, in an Information
  // box, why it can't be used. An empty serial number is stored as empty.
  TkSelectListItem(kPortList, 0);
  EXPECT_TRUE(PumpUntil([&] { return !boxes.empty(); }));
  EXPECT_EQ(TkGetText(kPortList), fake.dev + "ttyACM0 \xE2\x80\x94 Micromite (04D8:000A) \xE2\x80\x94 in use");
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].caption, "Information");
  EXPECT_EQ(boxes[0].text,
            fake.dev + "ttyACM0 can't be used: another program holds it.\nClose that program, then try again.");
  EXPECT_EQ(Settings.ComPort, fake.dev + "ttyACM0");
  EXPECT_EQ(Settings.MasterUsbId, "04D8:000A");
  EXPECT_EQ(Settings.MasterSerialNumber, "");
}

// While the window is open the list follows the devices: one plugged in, one
// whose holder lets go, one pulled out. Refresh lists them at once, and says
// so when there is none.
TEST_F(ConfigureWindowTest, TheListFollowsTheDevicesAndRefreshListsThemAgain) {
  FakeDeviceTree fake;
  PtyPair one, two;
  fake.UsbPort("ttyUSB0", "1-1", {"0403", "6001", "A1", "", "FT232R USB UART"}, one.slave);
  PortScanTtyClassFolder = fake.sys;
  PortScanDeviceFolder = fake.dev;
  auto holder = std::make_unique<PortHolder>(one.slave);
  Start({"Max port no = 32"});
  Open();
  ASSERT_EQ(TkListCount(kPortList), 1);
  const std::string inUse = fake.dev + "ttyUSB0 \xE2\x80\x94 FT232R USB UART (0403:6001) \xE2\x80\x94 in use";
  const std::string ok = fake.dev + "ttyUSB0 \xE2\x80\x94 FT232R USB UART (0403:6001)";
  auto items = [] {
    std::vector<std::string> shown;
    for (int i = 0; i < TkListCount(kPortList); ++i) shown.push_back(TkListItemText(kPortList, i));
    return shown;
  };
  EXPECT_EQ(items(), std::vector<std::string>{inUse});

  fake.UsbPort("ttyUSB1", "1-2", {"1a86", "7523", "", "", "USB-SERIAL CH340"}, two.slave);
  const std::string added = fake.dev + "ttyUSB1 \xE2\x80\x94 USB-SERIAL CH340 (1A86:7523)";
  // The list is updated while the window is open: the new port is added after the existing one.
  // Releasing the holder drops the in-use mark, and removing a device drops its item.
  EXPECT_TRUE(PumpUntil([&] { return items() == std::vector<std::string>{inUse, added}; }));
  holder.reset();
  EXPECT_TRUE(PumpUntil([&] { return items() == std::vector<std::string>{ok, added}; }));
  fake.Remove("ttyUSB0");
  EXPECT_TRUE(PumpUntil([&] { return items() == std::vector<std::string>{added}; }));
  EXPECT_TRUE(boxes.empty());

  fake.Remove("ttyUSB1");
  // Only Refresh reports an empty scan. The automatic updates above showed no box even as ports
  // changed.
  TkClickControl(kRefreshButton);
  EXPECT_TRUE(PumpUntil([&] { return !boxes.empty(); }));
  EXPECT_EQ(TkListCount(kPortList), 0);
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, "No com ports found");
}
#endif

TEST_F(ConfigureWindowTest, NoPortFoundLeavesTheListEmpty) {
  // With Max port no set to 0 no port is listed, and opening the window reports it in an OOPS!
  // box. Closing keeps com7, since no item could be picked.
  Start({"Max port no = 0", "comport = com7"});
  Open();
  ASSERT_FALSE(boxes.empty());
  EXPECT_EQ(boxes.back().caption, "OOPS!");
  EXPECT_EQ(boxes.back().text, "No com ports found");
  EXPECT_EQ(TkListCount(kPortList), 0);
  CloseWithOk();
  EXPECT_EQ(Settings.ComPort, "com7");
}

}  // namespace
