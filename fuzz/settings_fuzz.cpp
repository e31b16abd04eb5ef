// Any bytes as a settings file: reading never fails, and what is read, once
// written and read again, comes back unchanged, every field of the record
// (SettingsRecord's operator== compares them all).
#include <cstdint>
#include <cstdlib>
#include <string>

#include "settings/settings.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ReadSettings(std::string(reinterpret_cast<const char*>(data), size));
  const SettingsRecord first = Settings;
  const std::string written = SettingsFileBytes();
  Settings = SettingsRecord();
  ReadSettings(written);
  if (!(Settings == first)) std::abort();
  if (SettingsFileBytes() != written) std::abort();
  return 0;
}
