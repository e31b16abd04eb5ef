// The USB identity that Windows device ids carry. Plain text work, built on
// every system so that its cases are tested everywhere.
#include "platform/serial.h"

namespace {

// Four hex digits after `key` ("VID_") in an id, upper-cased; "" when absent.
std::string IdAfter(const std::string& id, const char* key) {
  const size_t at = id.find(key);
  if (at == std::string::npos || at + 4 + 4 > id.size()) return "";
  std::string value = id.substr(at + 4, 4);
  for (char& c : value) {
    if (c >= 'a' && c <= 'f') c = static_cast<char>(c - 'a' + 'A');
    if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) return "";
  }
  return value;
}

}  // namespace

void ReadWindowsDeviceIds(const std::string& hardwareId, const std::string& instanceId, SerialPortInfo& port) {
  std::string upper = instanceId + "\n" + hardwareId;
  for (char& c : upper)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  port.vendorId = IdAfter(upper, "VID_");
  port.productId = IdAfter(upper, "PID_");
  if (port.vendorId.empty() || port.productId.empty()) {
    port.vendorId.clear();
    port.productId.clear();
    return;
  }
  const size_t pid = upper.find("PID_");
  if (pid >= instanceId.size()) return;  // the ids came from the hardware id only
  const size_t after = pid + 8;
  if (after < instanceId.size() && instanceId[after] == '+') {
    const size_t end = instanceId.find('\\', after);
    std::string serial = instanceId.substr(after + 1, end == std::string::npos ? std::string::npos : end - after - 1);
    if (serial.size() > 1) serial.pop_back();
    port.serialNumber = serial;
  } else if (after < instanceId.size() && instanceId[after] == '\\') {
    const std::string last = instanceId.substr(after + 1);
    if (!last.empty() && last.find('&') == std::string::npos) port.serialNumber = last;
  }
}

