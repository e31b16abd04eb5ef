// start-detached: starts a Windows program the way Explorer or a shortcut
// does: no console of its own or of its parent, no standard handles. Waits for
// it and returns its exit code.
//
//   start-detached PROGRAM [ARGUMENTS...]
//
// The rest of this program's own command line, as it was written, is the
// started program's command line.
#include <windows.h>

#include <string>

int main() {
  const wchar_t* line = GetCommandLineW();
  // Past this program's own name, quoted or not, and the blanks after it.
  bool quoted = false;
  while (*line && (quoted || (*line != L' ' && *line != L'\t'))) {
    if (*line == L'"') quoted = !quoted;
    ++line;
  }
  while (*line == L' ' || *line == L'\t') ++line;
  if (!*line) return 2;
  std::wstring command(line);
  // Nothing for the program to attach to.
  FreeConsole();
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, DETACHED_PROCESS, nullptr, nullptr, &si, &pi))
    return 3;
  CloseHandle(pi.hThread);
  WaitForSingleObject(pi.hProcess, INFINITE);
  DWORD code = 0;
  GetExitCodeProcess(pi.hProcess, &code);
  CloseHandle(pi.hProcess);
  return static_cast<int>(code);
}
