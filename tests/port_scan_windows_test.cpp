// The Windows port list over COM ports. It runs under Wine, driven by
// wine_test.cpp, which makes the prefix's COM ports pseudo-terminals.
#include <gtest/gtest.h>

#include <cstdlib>

#include "master/port_scan.h"
#include "settings/settings.h"
#include "test_support.h"

namespace {

// Run under Wine by WineTest.ThePortListReadsTheSerialCommKeyOfThePrefix,
// which makes the prefix's COM ports and names the ports that must be found;
// on its own it has nothing to list.
TEST(PortScanOnWindows, FindsTheComPortsNamed) {
  const char* expected = std::getenv("KORVANE_EXPECTED_PORTS");
  const char* highest = std::getenv("KORVANE_MAX_PORT");
  if (!expected || !highest) GTEST_SKIP() << "run from WineTest.ThePortListReadsTheSerialCommKeyOfThePrefix";
  BoxRecorder boxes;
  Settings = SettingsRecord();
  Settings.MaxPortNumber = std::atoi(highest);
  ScanComPorts();
  std::string found;
  for (const SerialPortInfo& port : PortList) found += (found.empty() ? "" : " ") + port.name;
  std::string described;
  for (const SerialPortInfo& port : PortList) described += PortListText(port) + "\n";
  EXPECT_EQ(found, expected) << described;
  EXPECT_EQ(boxes.shown.size(), found.empty() ? 1u : 0u);
}

}  // namespace
