/*
 * The arguments are argv copied as given, a null entry becoming ""; the console needs no setup
 * here.
 */
#include "platform/arguments.h"

#include <cstdio>

std::vector<std::string> ProgramArguments(int argc, char** argv) {
  std::vector<std::string> args;
  for (int i = 0; i < argc; ++i) args.emplace_back(argv[i] ? argv[i] : "");
  return args;
}

void UseParentConsole() {}

void ShowUsageError(const std::string& text) { std::fputs(text.c_str(), stderr); }
