// The command line of both modes: the windows and the windowless batch mode.
#pragma once
#include <string>

struct CommandLine {
  std::string settingsFile;   // --settings FILE
  bool programTarget = false; // --program-target HEXFILE
  std::string hexFile;
  bool programMaster = false; // --program-master
  bool listPorts = false;     // --list-ports
  std::string port;           // --port NAME: the master's port for this run
  bool watch = false;         // --watch: --program-target again on each change
  bool restoreSpeed = true;   // --restore-speed=yes|no
  bool help = false;
  bool version = false;
  bool hexArgument = false;   // windowed: a HEX file named as the first argument
  std::string error;          // a usage error, or ""
};

CommandLine ParseCommandLine(int argc, char** argv);
const char* UsageText();

// Every double quote removed: a HEX path as the windowed program takes it.
std::string WithoutQuotes(const std::string& argument);
