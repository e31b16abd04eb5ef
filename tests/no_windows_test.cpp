// A build without windows (KORVANE_GUI=OFF): a run that would open the main
// window says there is none, shows the usage, and ends with the status of a
// usage error.
#include <gtest/gtest.h>

#include "test_support.h"

namespace {

TEST(NoWindowsBuild, AWindowedRunPrintsTheMessageAndTheUsageAndExits2) {
  TempFolder dir;
  WriteSettings(dir, {});
  const CommandResult help = RunKorvane(dir, "--help");
  ASSERT_EQ(help.status, 0);
  for (const char* args : {"", "app.hex"}) {
    SCOPED_TRACE(args);
    const CommandResult r = RunKorvane(dir, args);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "korvane: this build has no windows; use --program-target or --program-master\n\n" + help.out);
  }
}

}  // namespace
