#include "platform/process.h"

#include <windows.h>
#include <shellapi.h>

#include "platform/clock.h"
#include "platform/text.h"
#include "platform/wake_win32.h"

struct ChildProcess {
  HANDLE process = nullptr;
  HANDLE pipe = nullptr;  // read end, not inheritable; null without capture
  DWORD id = 0;           // also the id of its process group; 0 when unknown
};

void PrepareProcessSignals() {}

namespace {
void (*stopHandler)(int) = nullptr;

BOOL WINAPI OnConsoleControl(DWORD type) {
  if (!stopHandler) return FALSE;
  if (type == CTRL_C_EVENT) {
    stopHandler(2);
    return TRUE;
  }
  if (type == CTRL_BREAK_EVENT) {
    stopHandler(15);
    return TRUE;
  }
  return FALSE;  // closing the console or logging off: the system's way
}
}  // namespace

void CatchStopSignals(void (*onStop)(int signalNumber)) {
  stopHandler = onStop;
  SetConsoleCtrlHandler(OnConsoleControl, onStop ? TRUE : FALSE);
}

namespace {

// One argument as CommandLineToArgvW reads it back: quoted when it holds a
// blank, a tab or a quote (or is empty, or `force`), with 2n backslashes
// before a closing quote and 2n+1 before a literal one.
std::wstring QuoteArgument(const std::wstring& arg, bool force) {
  if (!force && !arg.empty() && arg.find_first_of(L" \t\"") == std::wstring::npos) return arg;
  std::wstring out = L"\"";
  size_t backslashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    if (c == L'"') {
      out.append(backslashes * 2 + 1, L'\\');
    } else {
      out.append(backslashes, L'\\');
    }
    backslashes = 0;
    out += c;
  }
  out.append(backslashes * 2, L'\\');
  out += L'"';
  return out;
}

// The program's name in quotes, then the arguments; with quoteLastPath the
// last one is quoted even when it needs no quotes.
std::wstring CommandLineOf(const ChildOptions& options, bool quoteLastPath) {
  std::wstring line = QuoteArgument(Utf8ToWide(options.file), true);
  for (size_t i = 0; i < options.args.size(); ++i) {
    const bool force = quoteLastPath && i + 1 == options.args.size();
    line += L" " + QuoteArgument(Utf8ToWide(options.args[i]), force);
  }
  return line;
}

}  // namespace

namespace {
int32_t StartInOwnConsole(const ChildOptions& options, PlatformError& error, HANDLE& process, DWORD& id);
}

ChildProcess* StartChild(const ChildOptions& options, PlatformError& error) {
  error = PlatformError();
  if (options.ownConsole) {
    HANDLE process = nullptr;
    DWORD id = 0;
    if (StartInOwnConsole(options, error, process, id) != 0) return nullptr;
    auto* child = new ChildProcess;
    child->process = process;
    child->id = id;
    return child;
  }
  SECURITY_ATTRIBUTES sa{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE readEnd = nullptr, writeEnd = nullptr;
  if (!CreatePipe(&readEnd, &writeEnd, &sa, 0)) {
    error = LastSystemError();
    return nullptr;
  }
  // The program keeps a read end that the child does not inherit.
  HANDLE ownRead = nullptr;
  DuplicateHandle(GetCurrentProcess(), readEnd, GetCurrentProcess(), &ownRead, 0, FALSE, DUPLICATE_SAME_ACCESS);
  CloseHandle(readEnd);

  // Only the pipe, and standard input where there is an inheritable one,
  // reach the child.
  HANDLE inherit[2] = {writeEnd, nullptr};
  DWORD inheritCount = 1;
  HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
  DWORD flags = 0;
  if (input && input != INVALID_HANDLE_VALUE && GetHandleInformation(input, &flags) && (flags & HANDLE_FLAG_INHERIT))
    inherit[inheritCount++] = input;
  else
    input = nullptr;

  std::wstring commandLine = CommandLineOf(options, options.quoteLastArgument);
  const std::wstring workDir = Utf8ToWide(options.workDir);
  PROCESS_INFORMATION pi{};
  BOOL started = FALSE;
  DWORD startError = 0;
  // With standard input handed on first; where the system refuses that (a
  // console input Wine is still setting up has failed this way), without it:
  // the tool does not read it, and the run goes on.
  for (int attempt = 0; attempt < 2 && !started; ++attempt) {
    if (attempt == 1) {
      if (!input) break;
      input = nullptr;
      inheritCount = 1;
    }
    SIZE_T attributeSize = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &attributeSize);
    std::string attributeBuffer(attributeSize, '\0');
    auto* attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attributeBuffer.data());
    const bool haveList = InitializeProcThreadAttributeList(attributes, 1, 0, &attributeSize) &&
                          UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherit,
                                                    inheritCount * sizeof(HANDLE), nullptr, nullptr);

    STARTUPINFOEXW si{};
    si.StartupInfo.cb = sizeof si;
    si.StartupInfo.dwFlags = STARTF_USESHOWWINDOW | STARTF_USESTDHANDLES;
    si.StartupInfo.wShowWindow = SW_HIDE;
    si.StartupInfo.hStdInput = input;
    si.StartupInfo.hStdOutput = writeEnd;
    si.StartupInfo.hStdError = writeEnd;
    if (haveList) si.lpAttributeList = attributes;

    // A process group of its own, so that a stop can be sent to it alone.
    const DWORD creation = CREATE_NEW_PROCESS_GROUP | (haveList ? EXTENDED_STARTUPINFO_PRESENT : 0);
    started = CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, TRUE, creation, nullptr,
                             workDir.empty() ? nullptr : workDir.c_str(), &si.StartupInfo, &pi);
    startError = GetLastError();
    if (haveList) DeleteProcThreadAttributeList(attributes);
  }
  CloseHandle(writeEnd);
  if (!started) {
    CloseHandle(ownRead);
    error = SystemError(static_cast<long>(startError));
    return nullptr;
  }
  CloseHandle(pi.hThread);
  auto* child = new ChildProcess;
  child->process = pi.hProcess;
  child->pipe = ownRead;
  child->id = pi.dwProcessId;
  return child;
}

size_t ChildBytesWaiting(ChildProcess* child) {
  if (!child || !child->pipe) return 0;
  DWORD available = 0;
  if (!PeekNamedPipe(child->pipe, nullptr, 0, nullptr, &available, nullptr)) return 0;
  return available;
}

bool ChildIsRunning(ChildProcess* child) {
  if (!child) return false;
  if (WaitForSingleObject(child->process, 0) == WAIT_TIMEOUT) return true;
  return ChildBytesWaiting(child) > 0;
}

size_t ChildRead(ChildProcess* child, char* buffer, size_t count) {
  if (!child || !child->pipe) return 0;
  size_t done = 0;
  while (done < count) {
    DWORD got = 0;
    const DWORD want = static_cast<DWORD>(count - done);
    if (!ReadFile(child->pipe, buffer + done, want, &got, nullptr)) break;  // broken pipe: what came
    if (got == 0) break;
    done += got;
  }
  return done;
}

void ChildAwait(ChildProcess* child, int timeoutMs) {
  // An anonymous pipe can't be waited on; the process handle can. Output
  // that arrives meanwhile is taken at most 10 ms later, so that a tool
  // that writes much never waits long on a full pipe.
  // A wake-up (a stop request) ends the wait too.
  if (!child) return;
  const DWORD wait = static_cast<DWORD>(timeoutMs < 10 ? (timeoutMs < 0 ? 0 : timeoutMs) : 10);
  HANDLE handles[2] = {child->process, static_cast<HANDLE>(WakeEventHandle())};
  WaitForMultipleObjects(handles[1] ? 2 : 1, handles, FALSE, wait);
}

bool InterruptChild(ChildProcess* child) {
  if (!child || !child->id) return false;
  if (WaitForSingleObject(child->process, 0) == WAIT_OBJECT_0) return true;
  // Only processes on the sender's console get its control events. A child
  // started by the batch mode shares the program's console. The windowed
  // program has none: the child got one of its own (hidden unless it was
  // asked for), and the program joins that console for as long as it takes
  // to send the event. The event goes to the child's group only, which the
  // program is not part of. Wine 8 delivers console control events to its
  // own console programs only in part: there the stop may come only from
  // KillChild.
  if (GenerateConsoleCtrlEvent(CTRL_BREAK_EVENT, child->id)) return true;
  if (!AttachConsole(child->id)) return false;
  const BOOL sent = GenerateConsoleCtrlEvent(CTRL_BREAK_EVENT, child->id);
  FreeConsole();
  return sent != 0;
}

void KillChild(ChildProcess* child) {
  if (child && WaitForSingleObject(child->process, 0) == WAIT_TIMEOUT) TerminateProcess(child->process, 1);
}

int32_t ChildExitCode(ChildProcess* child) {
  if (!child) return -1;
  DWORD code = 0;
  GetExitCodeProcess(child->process, &code);
  return static_cast<int32_t>(code);
}

void ChildClose(ChildProcess* child) {
  if (!child) return;
  if (child->process) CloseHandle(child->process);
  if (child->pipe) CloseHandle(child->pipe);
  delete child;
}

namespace {
// Starts the child in a shown console window of its own and a process group
// of its own. 0, or -1 with the reason in `error`.
int32_t StartInOwnConsole(const ChildOptions& options, PlatformError& error, HANDLE& process, DWORD& id) {
  error = PlatformError();
  std::wstring commandLine = CommandLineOf(options, false);
  const std::wstring workDir = Utf8ToWide(options.workDir);
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESHOWWINDOW;
  si.wShowWindow = SW_SHOWNORMAL;
  PROCESS_INFORMATION pi{};
  process = nullptr;
  id = 0;
  if (CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, FALSE,
                     NORMAL_PRIORITY_CLASS | CREATE_NEW_CONSOLE | CREATE_NEW_PROCESS_GROUP, nullptr,
                     workDir.empty() ? nullptr : workDir.c_str(), &si, &pi)) {
    CloseHandle(pi.hThread);
    process = pi.hProcess;
    id = pi.dwProcessId;
    return 0;
  }
  // Once more through the shell, which finds and starts programs its own way.
  const DWORD firstError = GetLastError();
  std::wstring parameters;
  for (size_t i = 0; i < options.args.size(); ++i) {
    if (i) parameters += L" ";
    parameters += QuoteArgument(Utf8ToWide(options.args[i]), false);
  }
  const std::wstring file = Utf8ToWide(options.file);
  SHELLEXECUTEINFOW sei{};
  sei.cbSize = sizeof sei;
  sei.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_FLAG_NO_UI;
  sei.lpFile = file.c_str();
  sei.lpParameters = parameters.c_str();
  sei.lpDirectory = workDir.empty() ? nullptr : workDir.c_str();
  sei.nShow = SW_SHOWNORMAL;
  if (ShellExecuteExW(&sei) && sei.hProcess) {
    process = sei.hProcess;
    id = GetProcessId(process);  // its group is the shell's choice: a stop may have to kill it
    return 0;
  }
  error = SystemError(static_cast<long>(firstError));
  return -1;
}
}  // namespace

int32_t RunChildInOwnConsole(const ChildOptions& options, PlatformError& error) {
  HANDLE process = nullptr;
  DWORD id = 0;
  if (StartInOwnConsole(options, error, process, id) != 0) return -1;
  WaitForSingleObject(process, INFINITE);
  DWORD code = 0;
  GetExitCodeProcess(process, &code);
  CloseHandle(process);
  return static_cast<int32_t>(code);
}
