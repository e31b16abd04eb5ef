// The windowed run of a build without windows (KORVANE_GUI=OFF): the program
// says so and how to run it instead.
#include <cstdio>

#include "platform/arguments.h"
#include "ui/gui/app.h"

int RunWindowed(const CommandLine&) {
  UseParentConsole();
  std::fprintf(stderr, "korvane: this build has no windows; use --program-target or --program-master\n\n%s",
               UsageText());
  return 2;
}
