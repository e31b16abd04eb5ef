/*
 * Turns argv into a CommandLine in two stages: one pass over the arguments stores each recognised
 * option and stops at the first error. Then checks on how options combine run in a fixed order.
 * Each check runs only while no error is set, so the first problem found is the one reported.
 */
#include "ui/command_line.h"

const char* UsageText() {
  return "Usage:\n"
         "  korvane [--settings FILE] [HEXFILE]\n"
         "      Opens the windows; a HEX file named here is programmed after a confirmation.\n"
         "  korvane [--settings FILE] --program-target HEXFILE [--port NAME] [--watch] [--restore-speed=yes|no]\n"
         "      Programs the target chip from HEXFILE through the configured master;\n"
         "      with --watch again each time HEXFILE changes, until Ctrl+C.\n"
         "  korvane [--settings FILE] --program-master [--port NAME] [--restore-speed=yes|no]\n"
         "      Loads the programmer software into the configured master.\n"
         "  korvane [--settings FILE] --list-ports\n"
         "      Lists the serial ports present, one per line: name, description,\n"
         "      VID:PID, serial number and state (ok, no permission, in use), tab-separated.\n"
         "\n"
         "Options:\n"
         "  --settings FILE        use FILE instead of Korvane.inf beside the program\n"
         "  --port NAME            use the port NAME for this run; the stored port stays\n"
         "  --restore-speed=yes|no answer to \"Change baudrate back to ...\" (default yes)\n"
         "  --help                 show this text\n"
         "  --version              show the version\n"
         "\n"
         "Without windows the log goes to standard output and message boxes to\n"
         "standard error. Exit status: 0 success, 1 failure, 2 usage error,\n"
         "130 or 143 when stopped by SIGINT (Ctrl+C) or SIGTERM; with --watch that of\n"
         "the last run.\n";
}

// Quotes are removed anywhere in the argument, not only at its ends: a"b"c becomes abc.
std::string WithoutQuotes(const std::string& argument) {
  std::string out;
  for (char c : argument)
    if (c != '"') out += c;
  return out;
}

CommandLine ParseCommandLine(int argc, char** argv) {
  CommandLine cl;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // Takes the next argument by advancing i, so the loop does not see it again. Anything is
    // accepted as the value, even "--watch". With no next argument it sets the error and leaves
    // `into` unchanged.
    auto takeValue = [&](std::string& into) {
      if (i + 1 >= argc) {
        cl.error = "option " + arg + " needs a value";
        return;
      }
      into = argv[++i];
    };
    if (arg == "--settings") {
      takeValue(cl.settingsFile);
    } else if (arg.rfind("--settings=", 0) == 0) {
      // 11 is the length of "--settings=". "--settings=" alone leaves settingsFile empty, which no
      // later check rejects.
      cl.settingsFile = arg.substr(11);
    } else if (arg == "--port") {
      takeValue(cl.port);
      if (cl.error.empty() && cl.port.empty()) cl.error = "--port needs a port name";
    } else if (arg.rfind("--port=", 0) == 0) {
      // 7 is the length of "--port=".
      cl.port = arg.substr(7);
      if (cl.port.empty()) cl.error = "--port needs a port name";
    } else if (arg == "--program-target") {
      cl.programTarget = true;
      takeValue(cl.hexFile);
    } else if (arg == "--program-master") {
      cl.programMaster = true;
    } else if (arg == "--watch") {
      cl.watch = true;
    } else if (arg == "--list-ports") {
      cl.listPorts = true;
    } else if (arg == "--restore-speed=yes") {
      cl.restoreSpeed = true;
    } else if (arg == "--restore-speed=no") {
      cl.restoreSpeed = false;
    } else if (arg == "--help" || arg == "-h") {
      cl.help = true;
    } else if (arg == "--version") {
      cl.version = true;
    } else if (arg.size() > 1 && arg[0] == '-' && !cl.hexArgument) {
      cl.error = "unknown option " + arg;
    } else if (!cl.hexArgument) {
      // The first plain argument is a HEX file for the windows; later ones
      // are ignored.
      cl.hexArgument = true;
      cl.hexFile = WithoutQuotes(arg);
    }
    // The first error ends the walk, so later arguments are never looked at.
    if (!cl.error.empty()) break;
  }
  if (cl.error.empty() && cl.programTarget && cl.programMaster)
    cl.error = "--program-target and --program-master can't be combined";
  // An empty HEX file here comes from "--program-target" given an empty string.
  if (cl.error.empty() && cl.programTarget && cl.hexFile.empty()) cl.error = "--program-target needs a HEX file";
  if (cl.error.empty() && cl.watch && !cl.programTarget) cl.error = "--watch needs --program-target";
  if (cl.error.empty() && cl.listPorts && (cl.programTarget || cl.programMaster))
    cl.error = "--list-ports can't be combined with " + std::string(cl.programTarget ? "--program-target" : "--program-master");
  if (cl.error.empty() && !cl.port.empty() && !cl.programTarget && !cl.programMaster)
    cl.error = "--port works with --program-target or --program-master";
  // A plain argument is only for the windows, so any batch option makes it an error.
  if (cl.error.empty() && cl.hexArgument && (cl.programTarget || cl.programMaster || cl.listPorts))
    cl.error = "unexpected argument " + cl.hexFile;
  return cl;
}
