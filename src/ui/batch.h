// The windowless mode for scripts and build systems.
#pragma once
#include <string>

struct CommandLine {
  std::string settingsFile;   // --settings FILE
  bool programTarget = false; // --program-target HEXFILE
  std::string hexFile;
  bool programMaster = false; // --program-master
  bool listPorts = false;     // --list-ports
  bool restoreSpeed = true;   // --restore-speed=yes|no
  bool help = false;
  bool version = false;
  bool hexArgument = false;   // windowed: a HEX file named as the first argument
  std::string error;          // a usage error, or ""
};

CommandLine ParseCommandLine(int argc, char** argv);
const char* UsageText();

// Sets ProgramDirectory from the running executable.
void SetProgramDirectory();

// Runs --program-target or --program-master and the exit sequence without
// windows. Returns the process's exit status.
int RunBatch(const CommandLine& options);

// --list-ports: prints the ports a scan finds, one per line, and returns 0;
// with none, "No com ports found" on standard error and 1. Saves nothing.
int ListPorts(const CommandLine& options);

// Every double quote removed: a HEX path as the windowed program takes it.
std::string WithoutQuotes(const std::string& argument);
