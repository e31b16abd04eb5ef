#include "ui/gui/configure_window.h"

#include <algorithm>
#include <cctype>

#include "master/port_scan.h"
#include "settings/settings.h"
#include "ui/gui/app.h"
#include "ui/message_box.h"

namespace {

const char* const kMicromiteSpeeds[] = {"4800", "9600", "19200", "38400", "57600", "115200", "230400"};
const char* const kArduinoSpeeds[] = {"-b1", "-b2", "-b3", "-b4"};

// The master kinds, top to bottom: the option button, its text and row, and
// the spelling the settings file keeps. A stored kind is recognised whatever
// its letter case; one not recognised shows as the first.
struct MasterKind {
  int option;
  const char* text;
  int y;
  const char* stored;
};
const MasterKind kMasterKinds[] = {
    {kPic16Option, "PIC16F1455 Master", 30, "PIC16F1455"},
    {kMicromiteOption, "MicroMite Master", 60, "micromite"},
    {kArduinoOption, "Arduino Master", 90, "Arduino"},
};

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// The port list from PortList: each port with its description, and why it
// can't be used when it can't.
void FillPortList() {
  TkListClear(kPortList);
  for (const SerialPortInfo& port : PortList) TkListAdd(kPortList, PortListText(port));
}

// Devices may have come or gone: the list is made again when the ports
// differ from those shown (their states included). Nothing is said when
// none is left; the list just empties.
void FollowDevices() {
  std::vector<SerialPortInfo> now = FindComPorts();
  if (now == PortList) return;
  PortList = std::move(now);
  FillPortList();
}

}  // namespace

void OpenConfigureWindow() {
  // An open window is dropped without its closing steps.
  TkDestroyWindow(kConfigureWindow);
  const int w = kConfigureWindow;
  if (!TkOpenWindow(w, Settings.ConfigWindowX, Settings.ConfigWindowY, Settings.ConfigWindowWidth,
                    Settings.ConfigWindowHeight, "Configure", TkWindowStyle::Sizable))
    return;

  TkAddGroupBox(w, kGeneralGroup, 10, 10, 150, 250, "General settings:");
  TkAddGroupBox(w, kMicromiteGroup, 170, 10, 150, 250, "Micromite settings:");
  TkAddGroupBox(w, kArduinoGroup, 330, 10, 150, 250, "Arduino settings:");
  for (const MasterKind& kind : kMasterKinds) TkAddOptionButton(w, kind.option, 20, kind.y, 130, 25, kind.text);
  TkAddLabel(w, kPortLabel, 20, 130, 100, 25, "Port = " + Settings.ComPort, TkAlign::Left);
  TkAddListBox(w, kPortList, 20, 160, 100, 60);
  TkAddLabel(w, kMicromiteSpeedLabel, 180, 30, 100, 25, "Speed = " + Settings.MicromiteSpeed, TkAlign::Left);
  TkAddListBox(w, kMicromiteSpeedList, 180, 50, 100, 60);
  TkAddLabel(w, kPgdLabel, 180, 130, 80, 25, "PGD", TkAlign::Right);
  TkAddLabel(w, kPgcLabel, 180, 160, 80, 25, "PGC", TkAlign::Right);
  TkAddLabel(w, kMclrLabel, 180, 190, 80, 25, "MCLR", TkAlign::Right);
  TkAddLabel(w, kLineDelayLabel, 180, 220, 80, 25, "LineDelay (x10)", TkAlign::Right);
  TkAddSpinField(w, kPgdField, 260, 130, 60, 25, 1, 100);
  TkAddSpinField(w, kPgcField, 260, 160, 60, 25, 1, 100);
  TkAddSpinField(w, kMclrField, 260, 190, 60, 25, 1, 100);
  TkAddSpinField(w, kLineDelayField, 260, 220, 60, 25, 10, 30);
  TkAddLabel(w, kArduinoSpeedLabel, 340, 30, 100, 25, "Speed = " + Settings.ArduinoSpeed, TkAlign::Left);
  TkAddListBox(w, kArduinoSpeedList, 340, 50, 100, 60);
  TkAddButton(w, kOkButton, 380, 265, 100, 25, "OK");
  TkAddButton(w, kRefreshButton, 20, 228, 100, 25, "Refresh");

  for (const char* s : kMicromiteSpeeds) TkListAdd(kMicromiteSpeedList, s);
  for (const char* s : kArduinoSpeeds) TkListAdd(kArduinoSpeedList, s);

  const std::string device = Lower(Settings.MasterDevice);
  int checked = kMasterKinds[0].option;
  for (const MasterKind& kind : kMasterKinds)
    if (device == Lower(kind.stored)) checked = kind.option;
  TkSetChecked(checked, true);

  TkSetSpinValue(kPgdField, Settings.PgdPin);
  TkSetSpinValue(kPgcField, Settings.PgcPin);
  TkSetSpinValue(kMclrField, Settings.MclrPin);
  TkSetSpinValue(kLineDelayField, Settings.LineDelay / 10);
  // The focus goes to the checked option button: Windows checks an automatic
  // option button that gets the focus, which would change the master shown.
  TkFocusControl(checked);

  // Drawn before the scan holds up the interface.
  TkWorkOffEvents();
  ScanComPorts();
  if (!TkWindowExists(kConfigureWindow)) return;
  FillPortList();
  TkWatchDevices(kConfigureWindow, kPortWatchMs);
}

void CloseConfigureWindow() {
  if (!TkWindowExists(kConfigureWindow)) return;
  int x = Settings.ConfigWindowX, y = Settings.ConfigWindowY;
  int width = Settings.ConfigWindowWidth, height = Settings.ConfigWindowHeight;
  TkWindowOuterPosition(kConfigureWindow, x, y);
  TkWindowInnerSize(kConfigureWindow, width, height);
  Settings.ConfigWindowX = x;
  Settings.ConfigWindowY = y;
  Settings.ConfigWindowWidth = width;
  Settings.ConfigWindowHeight = height;
  Settings.PgdPin = TkGetSpinValue(kPgdField);
  Settings.PgcPin = TkGetSpinValue(kPgcField);
  Settings.MclrPin = TkGetSpinValue(kMclrField);
  Settings.LineDelay = TkGetSpinValue(kLineDelayField) * 10;
  WriteStatusLine();
  TkDestroyWindow(kConfigureWindow);
}

void HandleConfigureEvent(const TkEvent& event) {
  if (event.window != kConfigureWindow || !TkWindowExists(kConfigureWindow)) return;
  switch (event.kind) {
    case TkEventKind::Close:
      CloseConfigureWindow();
      return;
    case TkEventKind::Click:
      if (event.control == kOkButton) CloseConfigureWindow();
      if (event.control == kRefreshButton) {
        ScanComPorts();  // says so when there is none
        if (TkWindowExists(kConfigureWindow)) FillPortList();
      }
      return;
    case TkEventKind::DeviceChange:
      FollowDevices();
      return;
    case TkEventKind::Select:
      break;
    default:
      return;
  }
  switch (event.control) {
    case kPortList: {
      // The list shows each port with its description; the stored port is
      // the bare name.
      const int index = TkListSelection(kPortList);
      if (index < 0 || static_cast<size_t>(index) >= PortList.size()) return;
      const SerialPortInfo port = PortList[static_cast<size_t>(index)];
      ChooseMasterPort(port);
      TkSetText(kPortLabel, "Port = " + Settings.ComPort);
      // A port that can't be used now is taken all the same (the user may be
      // about to free it), but not silently.
      if (port.state != SerialPortInfo::State::Ok)
        ShowMessageBox("Information", PortUnusableText(port), BoxButtons::Ok);
      break;
    }
    case kMicromiteSpeedList:
      if (TkListSelection(kMicromiteSpeedList) < 0) return;
      Settings.MicromiteSpeed = TkGetText(kMicromiteSpeedList);
      Settings.SavedMicromiteSpeed = Settings.MicromiteSpeed;
      TkSetText(kMicromiteSpeedLabel, "Speed = " + Settings.MicromiteSpeed);
      break;
    case kArduinoSpeedList:
      if (TkListSelection(kArduinoSpeedList) < 0) return;
      Settings.ArduinoSpeed = TkGetText(kArduinoSpeedList);
      TkSetText(kArduinoSpeedLabel, "Speed = " + Settings.ArduinoSpeed);
      break;
    default:
      for (const MasterKind& kind : kMasterKinds)
        if (event.control == kind.option) Settings.MasterDevice = kind.stored;
      break;
  }
}
