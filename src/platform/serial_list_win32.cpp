// The COM ports of a Windows system, listed without opening any of them.
#include <windows.h>
#include <initguid.h>
#include <devguid.h>
#include <setupapi.h>

#include <algorithm>
#include <cwchar>

#include "platform/serial.h"
#include "platform/text.h"

// The COM port device interface ({86E0D1E0-8089-11D0-9CE4-08003E301F73});
// declared here so that no DDK header is needed.
DEFINE_GUID(kComPortInterface, 0x86E0D1E0L, 0x8089, 0x11D0, 0x9C, 0xE4, 0x08, 0x00, 0x3E, 0x30, 0x1F, 0x73);

namespace {

// The number of a "COMn" name; 0 for any other name.
int ComNumber(const std::string& name) {
  if (name.size() < 4 || _strnicmp(name.c_str(), "COM", 3) != 0) return 0;
  int n = 0;
  for (size_t i = 3; i < name.size(); ++i) {
    if (name[i] < '0' || name[i] > '9' || n > 99999) return 0;
    n = n * 10 + (name[i] - '0');
  }
  return n;
}

std::string DeviceProperty(HDEVINFO set, SP_DEVINFO_DATA& device, DWORD property) {
  wchar_t text[512] = {};
  DWORD type = 0;
  if (!SetupDiGetDeviceRegistryPropertyW(set, &device, property, &type, reinterpret_cast<BYTE*>(text),
                                         sizeof text - sizeof(wchar_t), nullptr))
    return "";
  // REG_MULTI_SZ (the hardware ids): the first string.
  return WideToUtf8(text);
}

// The ports of one device set of SetupAPI, added to `ports` unless a port of
// that name is there already.
void AddDevicesOf(const GUID* guid, DWORD flags, std::vector<SerialPortInfo>& ports) {
  HDEVINFO set = SetupDiGetClassDevsW(guid, nullptr, nullptr, flags | DIGCF_PRESENT);
  if (set == INVALID_HANDLE_VALUE) return;
  SP_DEVINFO_DATA device;
  for (DWORD i = 0;; ++i) {
    ZeroMemory(&device, sizeof device);
    device.cbSize = sizeof device;
    if (!SetupDiEnumDeviceInfo(set, i, &device)) break;
    HKEY key = SetupDiOpenDevRegKey(set, &device, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_READ);
    if (key == INVALID_HANDLE_VALUE) continue;
    wchar_t name[64] = {};
    DWORD size = sizeof name - sizeof(wchar_t), type = 0;
    const LONG read = RegQueryValueExW(key, L"PortName", nullptr, &type, reinterpret_cast<BYTE*>(name), &size);
    RegCloseKey(key);
    if (read != ERROR_SUCCESS || type != REG_SZ) continue;
    SerialPortInfo port;
    port.name = WideToUtf8(name);
    if (ComNumber(port.name) == 0) continue;  // a printer port (LPT1) of the Ports class
    if (std::any_of(ports.begin(), ports.end(), [&](const SerialPortInfo& p) { return p.name == port.name; }))
      continue;
    // "USB-SERIAL CH340 (COM7)": the friendly name without the port's name.
    std::string friendly = DeviceProperty(set, device, SPDRP_FRIENDLYNAME);
    const std::string suffix = " (" + port.name + ")";
    if (friendly.size() > suffix.size() && friendly.compare(friendly.size() - suffix.size(), suffix.size(), suffix) == 0)
      friendly.resize(friendly.size() - suffix.size());
    port.product = friendly.empty() ? DeviceProperty(set, device, SPDRP_DEVICEDESC) : friendly;
    port.manufacturer = DeviceProperty(set, device, SPDRP_MFG);
    port.description = port.product.empty() ? "Serial port" : port.product;
    wchar_t instance[512] = {};
    std::string instanceId;
    if (SetupDiGetDeviceInstanceIdW(set, &device, instance, 511, nullptr)) instanceId = WideToUtf8(instance);
    ReadWindowsDeviceIds(DeviceProperty(set, device, SPDRP_HARDWAREID), instanceId, port);
    ports.push_back(std::move(port));
  }
  SetupDiDestroyDeviceInfoList(set);
}

// HKLM\HARDWARE\DEVICEMAP\SERIALCOMM: "\Device\Serial0" = "COM1" for every
// serial port a driver has made.
void AddSerialComm(std::vector<SerialPortInfo>& ports) {
  HKEY key;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_READ, &key) != ERROR_SUCCESS)
    return;
  for (DWORD i = 0;; ++i) {
    wchar_t valueName[256];
    DWORD nameSize = 256;
    wchar_t data[64] = {};
    DWORD dataSize = sizeof data - sizeof(wchar_t), type = 0;
    const LONG r = RegEnumValueW(key, i, valueName, &nameSize, nullptr, &type, reinterpret_cast<BYTE*>(data), &dataSize);
    if (r == ERROR_NO_MORE_ITEMS) break;
    if (r != ERROR_SUCCESS || type != REG_SZ) continue;
    SerialPortInfo port;
    port.name = WideToUtf8(data);
    if (ComNumber(port.name) == 0) continue;
    if (std::any_of(ports.begin(), ports.end(), [&](const SerialPortInfo& p) { return p.name == port.name; }))
      continue;
    // "\Device\Serial0", "\Device\VCP0" (FTDI), "\Device\Silabser0": the
    // driver's name for the port says what kind it is.
    std::string driver = WideToUtf8(valueName);
    const size_t slash = driver.find_last_of('\\');
    if (slash != std::string::npos) driver.erase(0, slash + 1);
    port.description = driver.rfind("Serial", 0) == 0 ? "Serial port" : "Serial port (" + driver + ")";
    ports.push_back(std::move(port));
  }
  RegCloseKey(key);
}

// COM1 to COM<highest> that name a device: a name look-up, no open.
void AddDosDevices(int32_t highest, std::vector<SerialPortInfo>& ports) {
  for (int32_t n = 1; n >= 1 && n <= highest; ++n) {
    const std::wstring name = L"COM" + std::to_wstring(n);
    wchar_t target[1024];
    if (QueryDosDeviceW(name.c_str(), target, 1024) == 0) continue;
    SerialPortInfo port;
    port.name = "COM" + std::to_string(n);
    port.description = "Serial port";
    ports.push_back(std::move(port));
  }
}

}  // namespace

// Whether another program holds a port can't be told on Windows without
// opening it (which switches its modem lines), so every port listed is Ok:
// the open that the procedure makes tells when it is in use. A user who may
// not open a port doesn't see it in the Ports class at all.
std::vector<SerialPortInfo> ListSerialPorts(int32_t maxPortNumber, const std::string&, const std::string&) {
  std::vector<SerialPortInfo> ports;
  if (maxPortNumber < 1) return ports;
  AddDevicesOf(&GUID_DEVCLASS_PORTS, 0, ports);
  AddDevicesOf(&kComPortInterface, DIGCF_DEVICEINTERFACE, ports);
  if (ports.empty()) AddSerialComm(ports);
  // Wine has no Ports class and fills SERIALCOMM only for the ports its
  // mount manager made; a system where neither gives a port is probed by name.
  if (ports.empty()) AddDosDevices(maxPortNumber, ports);
  std::sort(ports.begin(), ports.end(), [](const SerialPortInfo& a, const SerialPortInfo& b) {
    return ComNumber(a.name) < ComNumber(b.name);
  });
  if (ports.size() > static_cast<size_t>(maxPortNumber)) ports.resize(static_cast<size_t>(maxPortNumber));
  return ports;
}

std::string SerialPortGroup(const std::string&) { return ""; }
