// The Windows port scan over COM ports. It runs under Wine, driven by
// wine_test.cpp, which links the prefix's COM ports to pseudo-terminals.
#include <gtest/gtest.h>

#include <cstdlib>

#include "master/port_scan.h"
#include "settings/settings.h"
#include "test_support.h"

namespace {

// Run under Wine by WineTest.ThePortScanFindsTheComPortsOfThePrefix, which
// makes the prefix's COM links and names the ports that must be found; on
// its own it has nothing to scan.
TEST(PortScanOnWindows, FindsTheComPortsNamed) {
  const char* expected = std::getenv("KORVANE_EXPECTED_PORTS");
  const char* highest = std::getenv("KORVANE_MAX_PORT");
  if (!expected || !highest) GTEST_SKIP() << "run from WineTest.ThePortScanFindsTheComPortsOfThePrefix";
  BoxRecorder boxes;
  Settings = SettingsRecord();
  Settings.MaxPortNumber = std::atoi(highest);
  ScanComPorts();
  std::string found;
  for (const SerialPortInfo& port : PortList) found += (found.empty() ? "" : " ") + port.name;
  EXPECT_EQ(found, expected);
  EXPECT_EQ(boxes.shown.size(), found.empty() ? 1u : 0u);
}

}  // namespace
