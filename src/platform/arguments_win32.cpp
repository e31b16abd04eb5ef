#include "platform/arguments.h"

#include <windows.h>
#include <shellapi.h>

#include <fcntl.h>
#include <io.h>

#include <cstdio>

#include "platform/text.h"

std::vector<std::string> ProgramArguments(int argc, char** argv) {
  std::vector<std::string> args;
  int n = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &n);
  if (wide) {
    for (int i = 0; i < n; ++i) args.push_back(WideToUtf8(wide[i]));
    LocalFree(wide);
    return args;
  }
  for (int i = 0; i < argc; ++i) args.emplace_back(argv[i] ? argv[i] : "");
  return args;
}

namespace {
bool ErrorsShown = false;  // standard error reaches a file, a pipe or a console

bool Usable(DWORD which) {
  HANDLE h = GetStdHandle(which);
  return h && h != INVALID_HANDLE_VALUE && GetFileType(h) != FILE_TYPE_UNKNOWN;
}
}  // namespace

void UseParentConsole() {
  const bool out = Usable(STD_OUTPUT_HANDLE), err = Usable(STD_ERROR_HANDLE);
  ErrorsShown = err;
  if ((!out || !err) && AttachConsole(ATTACH_PARENT_PROCESS)) {
    if (!out && std::freopen("CONOUT$", "w", stdout)) setvbuf(stdout, nullptr, _IOLBF, 4096);
    if (!err && std::freopen("CONOUT$", "w", stderr)) {
      setvbuf(stderr, nullptr, _IONBF, 0);
      ErrorsShown = true;
    }
  }
  // The log's bytes go out as they are: a master's "\r\n" must not become
  // "\r\r\n", and a file gets the same bytes on every system.
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
}

void ShowUsageError(const std::string& text) {
  if (ErrorsShown) {
    std::fputs(text.c_str(), stderr);
    return;
  }
  // No console to attach to: the program was started from Explorer or a
  // shortcut.
  std::string crlf;
  for (char c : text) {
    if (c == '\n') crlf += '\r';
    crlf += c;
  }
  MessageBoxW(nullptr, Utf8ToWide(crlf).c_str(), L"Korvane", MB_OK | MB_ICONERROR | MB_SETFOREGROUND);
}
