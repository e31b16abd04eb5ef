// The program's entry: the windows, or the batch mode when asked for.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "master/port_scan.h"
#include "platform/arguments.h"
#include "platform/process.h"
#include "ui/batch.h"
#include "ui/command_line.h"
#include "ui/gui/app.h"

int main(int argc, char** argv) {
  PrepareProcessSignals();
  // A device tree of its own (tests, a chroot): the port scan looks there.
  if (const char* root = std::getenv("KORVANE_DEVICE_ROOT")) UseDeviceRoot(root);
  // The strings in args own the text and argvUtf8 points into them, so args must stay unchanged
  // while the parser runs; argvUtf8 ends with a null entry, as argv does.
  std::vector<std::string> args = ProgramArguments(argc, argv);
  std::vector<char*> argvUtf8;
  for (std::string& a : args) argvUtf8.push_back(a.data());
  argvUtf8.push_back(nullptr);
  const CommandLine options = ParseCommandLine(static_cast<int>(args.size()), argvUtf8.data());
  // An error, help, version, batch or port-listing request makes a console run, which attaches the
  // parent's console before anything is printed.
  const bool windowed = options.error.empty() && !options.help && !options.version && !options.programTarget &&
                        !options.programMaster && !options.listPorts;
  if (!windowed) UseParentConsole();
  if (!options.error.empty()) {
    ShowUsageError("korvane: " + options.error + "\n\n" + UsageText());
    return 2;
  }
  if (options.help) {
    std::fputs(UsageText(), stdout);
    return 0;
  }
  if (options.version) {
    std::printf("korvane %s\n", KORVANE_VERSION);
    return 0;
  }
  // Port listing is checked before batch programming; the windows open only when neither was asked
  // for.
  if (options.listPorts) return ListPorts(options);
  if (options.programTarget || options.programMaster) return RunBatch(options);
  return RunWindowed(options);
}
