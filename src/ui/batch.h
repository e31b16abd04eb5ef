// The windowless mode for scripts and build systems.
#pragma once
#include "ui/command_line.h"

// Runs --program-target or --program-master and the exit sequence without
// windows. Returns the process's exit status.
int RunBatch(const CommandLine& options);

// --list-ports: prints the ports a scan finds, one per line, and returns 0;
// with none, "No com ports found" on standard error and 1. Saves nothing.
int ListPorts(const CommandLine& options);

