/*
 * Supplies the shared helpers the tests build on: temporary folders removed with everything in
 * them, the fake programming tool installed into one, a simulated master reached through a
 * pseudo-terminal and read back from its event log, a recorder that answers message boxes, and a
 * fixture that captures the output log. FakeToolRun points the program directory and the fake
 * tool's environment variables at its own folders, writes a script, runs RunTargetProgrammer, and
 * checks and strips the first and last log lines. Every query on a Simulator reparses its whole
 * log file, so tests poll them with WaitUntil until the simulator has logged what they expect. On
 * POSIX, a global test environment puts a decoy pic32prog first on PATH for the whole test
 * program.
 */
#include "test_support.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#ifdef _WIN32
#include <windows.h>

#include "platform/text.h"
#else
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "platform/paths.h"

#ifdef _WIN32

// Makes a new folder under the temp path, named by the process id and a counter; a name already
// taken is skipped by trying the next number, and any other failure aborts the test program. The
// path keeps a trailing backslash.
TempFolder::TempFolder() {
  wchar_t base[MAX_PATH + 1] = {};
  GetTempPathW(MAX_PATH, base);
  // Shared by every TempFolder of the process and pre-incremented, so the first folder gets number
  // 1.
  static unsigned counter = 0;
  for (;;) {
    const std::wstring candidate = std::wstring(base) + L"korvane-test-" + std::to_wstring(GetCurrentProcessId()) +
                                   L"-" + std::to_wstring(++counter);
    if (CreateDirectoryW(candidate.c_str(), nullptr)) {
      path = WideToUtf8(candidate) + "\\";
      return;
    }
    if (GetLastError() != ERROR_ALREADY_EXISTS) std::abort();
  }
}

namespace {
// Empties a folder depth first, then removes the folder itself; no failure along the way is
// reported.
void RemoveTree(const std::wstring& folder) {
  WIN32_FIND_DATAW found;
  HANDLE h = FindFirstFileW((folder + L"\\*").c_str(), &found);
  if (h != INVALID_HANDLE_VALUE) {
    do {
      const std::wstring name = found.cFileName;
      if (name == L"." || name == L"..") continue;
      const std::wstring full = folder + L"\\" + name;
      // A read-only entry cannot be deleted until its attribute is cleared.
      SetFileAttributesW(full.c_str(), FILE_ATTRIBUTE_NORMAL);
      if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
        RemoveTree(full);
      else
        DeleteFileW(full.c_str());
    } while (FindNextFileW(h, &found));
    FindClose(h);
  }
  RemoveDirectoryW(folder.c_str());
}
}  // namespace

// The trailing backslash is dropped so the folder itself can be named.
TempFolder::~TempFolder() { RemoveTree(Utf8ToWide(path.substr(0, path.size() - 1))); }

// Copies the fake tool in as pic32prog.exe, first deleting any earlier copy; a failed copy aborts
// the test program.
void InstallFakeTool(const std::string& folder) {
  const std::wstring target = Utf8ToWide(folder + "pic32prog.exe");
  DeleteFileW(target.c_str());
  if (!CopyFileW(Utf8ToWide(KORVANE_FAKE_TOOL).c_str(), target.c_str(), FALSE)) std::abort();
}

#else

// mkdtemp overwrites the XXXXXX in place, so the pattern goes into a writable, NUL-terminated
// buffer. TMPDIR is used only when it is set and not empty, else /tmp.
TempFolder::TempFolder() {
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base && base[0] ? base : "/tmp") + "/korvane-test-XXXXXX";
  std::vector<char> buf(pattern.begin(), pattern.end());
  buf.push_back('\0');
  if (!mkdtemp(buf.data())) std::abort();
  path = std::string(buf.data()) + "/";
}

// Owner write permission is restored first, so rm -rf can also clear folders a test made
// read-only, such as the 0555 folders of the settings states.
TempFolder::~TempFolder() {
  const std::string cmd = "chmod -R u+w " + ShellQuote(path) + " 2>/dev/null; rm -rf " + ShellQuote(path);
  if (std::system(cmd.c_str()) != 0) {
  }
}

// A symlink rather than a copy: the test folder's pic32prog is the built fake tool itself.
void InstallFakeTool(const std::string& folder) {
  const std::string target = folder + "pic32prog";
  unlink(target.c_str());
  if (symlink(KORVANE_FAKE_TOOL, target.c_str()) != 0) std::abort();
}

#endif

// Truncates any earlier content; binary mode keeps CR and LF bytes exactly as given.
void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// A file that cannot be opened yields an empty string, which lets callers poll for a file that
// does not exist yet.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Wraps the text in single quotes; each quote inside becomes '\'' (close, escaped quote, reopen),
// so it's becomes 'it'\''s'.
std::string ShellQuote(const std::string& s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'')
      out += "'\\''";
    else
      out += c;
  }
  return out + "'";
}

#ifndef _WIN32
// Runs the command through the shell with stdin fed from a file and stdout and stderr captured in
// files of a temp folder, which is deleted on return. The status is the exit code, or -1 when the
// shell did not exit normally.
CommandResult RunCommand(const std::string& commandLine, const std::string& stdinText) {
  TempFolder io;
  WriteFile(io.File("in"), stdinText);
  const std::string full = "(" + commandLine + ") <" + ShellQuote(io.File("in")) + " >" + ShellQuote(io.File("out")) +
                           " 2>" + ShellQuote(io.File("err"));
  CommandResult r;
  const int raw = std::system(full.c_str());
  r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  r.out = ReadFile(io.File("out"));
  r.err = ReadFile(io.File("err"));
  return r;
}
#endif

// The log is shared, so it is emptied here and again on destruction; the view is detached before
// that final clearing.
LogFixture::LogFixture() {
  OutputLog.lines.clear();
  AttachLogView(&view);
}

LogFixture::~LogFixture() {
  AttachLogView(nullptr);
  OutputLog.lines.clear();
}

std::vector<std::string> LogFixture::lines() const { return OutputLog.lines.Copy(); }

// ---- serial ports -------------------------------------------------------

#ifndef _WIN32
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/file.h>
#include <poll.h>
#include <spawn.h>
#include <termios.h>

#include "platform/clock.h"

extern char** environ;

// The master side is non-blocking; the slave is opened only long enough to make it raw, so bytes
// pass unchanged, with no echo and no CR/LF translation.
PtyPair::PtyPair() {
  master = posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) std::abort();
  fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
  slave = ptsname(master);
  const int s = open(slave.c_str(), O_RDWR | O_NOCTTY);
  termios t{};
  tcgetattr(s, &t);
  cfmakeraw(&t);
  tcsetattr(s, TCSANOW, &t);
  close(s);
}

PtyPair::~PtyPair() {
  if (master >= 0) close(master);
}

// Loops over partial writes; EAGAIN from the non-blocking master waits 1 ms and retries, while any
// other error or a zero write ends the send silently.
void PtyPair::Send(const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = write(master, bytes.data() + done, bytes.size() - done);
    if (n > 0) done += static_cast<size_t>(n);
    else if (n < 0 && errno == EAGAIN) SleepMs(1);
    else break;
  }
}

// Keeps reading until no byte arrives for settleMs, so each call lasts at least settleMs past the
// last byte.
std::string PtyPair::Drain(int settleMs) {
  std::string out;
  char buf[4096];
  for (;;) {
    pollfd p{master, POLLIN, 0};
    if (poll(&p, 1, settleMs) <= 0 || !(p.revents & POLLIN)) break;
    const ssize_t n = read(master, buf, sizeof buf);
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  return out;
}

// Setting -1 keeps the destructor from closing the descriptor a second time.
void PtyPair::Hangup() {
  if (master >= 0) close(master);
  master = -1;
}

// Spawns the simulator with its port path, its log path and the given options, with stdout
// discarded. Waits up to 500 × 5 ms = 2.5 s for both the port entry and the log to exist, and
// aborts the test program otherwise.
Simulator::Simulator(const std::vector<std::string>& options) {
  port = dir.File("port");
  logPath = dir.File("sim.log");
  std::vector<std::string> args = {KORVANE_SIM, "--link", port, "--log", logPath};
  args.insert(args.end(), options.begin(), options.end());
  std::vector<char*> argv;
  // argv needs char*, which data() gives on a non-const string; args must outlive the spawn.
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  if (posix_spawn(&pid, KORVANE_SIM, &actions, nullptr, argv.data(), environ) != 0) std::abort();
  posix_spawn_file_actions_destroy(&actions);
  for (int i = 0; i < 500; ++i) {
    struct stat st{};
    if (lstat(port.c_str(), &st) == 0 && FileExists(logPath)) return;
    SleepMs(5);
  }
  std::abort();
}

Simulator::~Simulator() { Stop(); }

// SIGTERM, then reaping, with waitpid retried when interrupted; pid -1 makes later calls, the
// destructor's included, do nothing.
void Simulator::Stop() {
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  pid = -1;
}

namespace {
// Turns \r, \n and \xHH (two hex digits) back into bytes, and any other escaped character into
// itself; a lone trailing backslash stays. For example, \x03 becomes the single byte 3 that tests
// send as Ctrl-C.
std::string Unescape(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '\\' || i + 1 >= s.size()) {
      out += s[i];
      continue;
    }
    const char c = s[++i];
    if (c == 'r') out += '\r';
    else if (c == 'n') out += '\n';
    else if (c == 'x' && i + 2 < s.size() + 1) {
      out += static_cast<char>(std::strtol(s.substr(i + 1, 2).c_str(), nullptr, 16));
      i += 2;
    } else out += c;
  }
  return out;
}
}  // namespace

// Each log line is "<seconds> <kind> [rest]"; for rx, the rest begins with the baud rate and a
// space. For example, "1.25 rx 38400 \x03" gives t 1.25, kind rx, baud 38400 and data byte 3.
// Lines without a space are skipped, and data is unescaped only for rx, tx, lost and saved. Times
// are in seconds, which is why callers multiply by 1000.
std::vector<SimEvent> Simulator::Events() const {
  std::vector<SimEvent> events;
  std::istringstream in(ReadFile(logPath));
  std::string line;
  while (std::getline(in, line)) {
    SimEvent e;
    const size_t a = line.find(' ');
    if (a == std::string::npos) continue;
    e.t = std::strtod(line.substr(0, a).c_str(), nullptr);
    const size_t b = line.find(' ', a + 1);
    e.kind = line.substr(a + 1, b == std::string::npos ? std::string::npos : b - a - 1);
    std::string rest = b == std::string::npos ? "" : line.substr(b + 1);
    if (e.kind == "rx") {
      const size_t c = rest.find(' ');
      e.baud = std::atoi(rest.substr(0, c).c_str());
      rest = c == std::string::npos ? "" : rest.substr(c + 1);
    }
    e.data = (e.kind == "rx" || e.kind == "tx" || e.kind == "lost" || e.kind == "saved") ? Unescape(rest) : rest;
    events.push_back(e);
  }
  return events;
}

// All bytes the simulator has read so far, in log order.
std::string Simulator::Received() const {
  std::string all;
  for (const SimEvent& e : Events())
    if (e.kind == "rx") all += e.data;
  return all;
}

// The value of the last speed event, or initial when none was logged.
int Simulator::Speed(int initial) const {
  int speed = initial;
  for (const SimEvent& e : Events())
    if (e.kind == "speed") speed = std::atoi(e.data.c_str());
  return speed;
}
#endif  // !_WIN32

namespace {
// RecordBox dereferences this, so the backend may be called only while a BoxRecorder exists.
BoxRecorder* g_boxes = nullptr;
// Records "caption: text". A box with only an Ok button answers Ok; any other box gets the
// recorder's answer.
BoxAnswer RecordBox(const std::string& caption, const std::string& text, BoxButtons buttons) {
  g_boxes->shown.push_back(caption + ": " + text);
  return buttons == BoxButtons::Ok ? BoxAnswer::Ok : g_boxes->answer;
}
}  // namespace

// A second recorder replaces the first, and destroying either one clears the backend and the
// pointer.
BoxRecorder::BoxRecorder() {
  g_boxes = this;
  MessageBoxBackend = RecordBox;
}

BoxRecorder::~BoxRecorder() {
  MessageBoxBackend = nullptr;
  g_boxes = nullptr;
}

#ifndef _WIN32
// Joins consecutive rx events into one burst while the gap stays within gapMs and the baud rate is
// unchanged. With gapMs 50, events at 0.000, 0.020 and 0.200 s give two bursts, since 20 ms joins
// and 180 ms splits. An empty list always starts a burst, whatever last holds.
std::vector<Burst> Bursts(const std::vector<SimEvent>& events, double gapMs) {
  std::vector<Burst> bursts;
  double last = -1e9;
  for (const SimEvent& e : events) {
    if (e.kind != "rx") continue;
    if (bursts.empty() || (e.t - last) * 1000 > gapMs || e.baud != bursts.back().baud) {
      bursts.push_back({e.t, e.baud, e.data});
    } else {
      bursts.back().bytes += e.data;
    }
    last = e.t;
  }
  return bursts;
}
#endif

// CR and LF become \r and \n; other control bytes and bytes from 0x7F up become lowercase \xhh, so
// byte 3 reads \x03 and 0xC3 reads \xc3.
std::string Visible(const std::string& bytes) {
  std::string out;
  for (unsigned char c : bytes) {
    if (c == '\r') out += "\\r";
    else if (c == '\n') out += "\\n";
    else if (c < 0x20 || c >= 0x7F) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02x", c);
      out += hex;
    } else out += static_cast<char>(c);
  }
  return out;
}

#include <regex>

#ifndef _WIN32
// Runs the built program from dir against dir's own settings file, with args and env passed
// through unquoted.
CommandResult RunKorvane(const TempFolder& dir, const std::string& args, const std::string& env) {
  // PATH holds only `dir`: the fake tool when the test put it there, and no
  // tool of the machine in any case.
  return RunCommand("cd " + ShellQuote(dir.path) + " && env PATH=" + ShellQuote(dir.path) + " " + env + " " +
                    KORVANE_BINARY + " --settings " + ShellQuote(dir.File("Korvane.inf")) + " " + args);
}
#endif

// Writes the three sections in a fixed order, each with its key lines in the order given; a key
// whose group is none of the three is dropped. Lines end in CR LF.
void WriteSettings(const TempFolder& dir, const std::vector<std::pair<std::string, std::string>>& keys) {
  std::string text;
  for (const char* group : {"micromite", "Arduino", "General"}) {
    text += std::string("[") + group + "]\r\n";
    for (const auto& [g, line] : keys)
      if (g == group) text += line + "\r\n";
  }
  WriteFile(dir.File("Korvane.inf"), text);
}

// Replaces the run's timing, such as 12.345, with S so that whole outputs compare exactly.
std::string WithoutSeconds(const std::string& out) {
  static const std::regex seconds("Programming completed in [0-9]+\\.[0-9]{3} seconds");
  return std::regex_replace(out, seconds, "Programming completed in S seconds");
}

// ---- waiting for a state ------------------------------------------------

#include <gtest/gtest.h>

#include "platform/clock.h"
#include "programming/target_run.h"
#include "ui/output_log.h"
#include "settings/settings.h"

// Checks done before the deadline, so it is tried at least once even with a deadline of 0; polls
// every 2 ms and returns false once the deadline passes.
bool WaitUntil(const std::function<bool()>& done, int deadlineMs) {
  const int64_t until = MonotonicMs() + deadlineMs;
  for (;;) {
    if (done()) return true;
    if (MonotonicMs() >= until) return false;
    SleepMs(2);
  }
}

// ---- the fake tool, run by the target run ---------------------------------

FakeToolRun::FakeToolRun() {
  // The programmer looks for the tool in ProgramDirectory, which here holds the fake tool.
  ProgramDirectory = dir.path;
  InstallFakeTool(dir.path);
  const char* path = std::getenv("PATH");
  // Saved for the destructor, which restores PATH on every platform, so a test that changed PATH
  // gets it back too.
  savedPath = path ? path : "";
#ifdef _WIN32
  // Windows looks beside the running program (the test), then on PATH: ours first.
  setenv("PATH", (dir.path + kPathListSeparator + savedPath).c_str(), 1);
#endif
  // The fake tool records here what it saw; tests read its "arg: ", "cwd: " and "fd: " lines.
  setenv("FAKE_PIC32PROG_RECORD", io.File("record").c_str(), 1);
  ProcedureFailed = false;
}

FakeToolRun::~FakeToolRun() {
  setenv("PATH", savedPath.c_str(), 1);
  unsetenv("FAKE_PIC32PROG_SCRIPT");
  unsetenv("FAKE_PIC32PROG_RECORD");
}

void FakeToolRun::Script(const std::string& script) {
  WriteFile(io.File("script"), script);
  setenv("FAKE_PIC32PROG_SCRIPT", io.File("script").c_str(), 1);
}

// The log is cleared first so Lines sees only this run.
void FakeToolRun::Play(const std::string& script, const std::string& hex) {
  Script(script);
  OutputLog.lines.clear();
  RunTargetProgrammer(hex);
}

std::vector<std::string> FakeToolRun::Run(const std::string& script, const std::string& hex) {
  Play(script, hex);
  return Lines(hex);
}

// Expects the parameter line, -d ascii:<port> "<hex>", first and a completion line with three
// decimals last, and returns what lies between. For example, [param, "ok", "", "Success!",
// completion] gives ["ok", "", "Success!"]. With fewer than two lines, it records a failure and
// returns an empty list.
std::vector<std::string> FakeToolRun::Lines(const std::string& hex) const {
  const std::vector<std::string> lines = OutputLog.lines.Copy();
  EXPECT_GE(lines.size(), 2u);
  if (lines.size() < 2) return {};
  EXPECT_EQ(Visible(lines.front()), Visible("-d ascii:" + Settings.ComPort + " \"" + hex + "\""));
  EXPECT_TRUE(std::regex_match(lines.back(), std::regex("Programming completed in [0-9]+\\.[0-9]{3} seconds")))
      << lines.back();
  return std::vector<std::string>(lines.begin() + 1, lines.end() - 1);
}

std::string FakeToolRun::Record() const { return ReadFile(io.File("record")); }

#ifndef _WIN32
// Every "fd: N -> target" entry must have N at most 2; descriptors 1 and 2 must name the same
// "pipe:" target; and exactly three entries must appear.
void ExpectOnlyThePipe(const std::string& record) {
  const std::regex fd("fd: ([0-9]+) -> (.*)");
  int count = 0;
  std::string pipeTarget;
  for (std::sregex_iterator it(record.begin(), record.end(), fd), end; it != end; ++it) {
    const int n = std::stoi((*it)[1]);
    EXPECT_LE(n, 2) << "leaked: " << (*it)[0];
    if (n >= 1) {
      EXPECT_EQ((*it)[2].str().rfind("pipe:", 0), 0u) << (*it)[0];
      if (pipeTarget.empty()) pipeTarget = (*it)[2];
      EXPECT_EQ((*it)[2].str(), pipeTarget) << "standard output and error on one pipe";
    }
    ++count;
  }
  EXPECT_EQ(count, 3) << record;
}
#endif

// ---- the master lost at the speed switch ---------------------------------

const std::vector<std::string>& LostAtTheSpeedSwitch() {
  static const std::vector<std::string> lines = {"Master connection lost", "Master not found!",
                                                 "Baud Rate change failed"};
  return lines;
}

// a is taken by value, so the caller's vector stays unchanged.
std::vector<std::string> Concat(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Every line gets "\n", the last one included; no lines give an empty string.
std::string AsOutput(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& l : lines) out += l + "\n";
  return out;
}

#ifndef _WIN32
// ---- port names that name no usable port ---------------------------------

#include "master/master_link.h"

// Prepares a FIFO and a plain file, and opens held's slave through OpenComPort so that terminal is
// busy. Each case pairs a port name and a speed with whether the open should succeed; the
// 5000-character name and the line break test how names are handled.
PortNameTable::PortNameTable() {
  const std::string fifo = io.File("fifo");
  if (mkfifo(fifo.c_str(), 0666) != 0) std::abort();
  WriteFile(io.File("plain"), "not a terminal");
  holder = OpenComPort(held.slave, 38400, 8192, 8192);
  if (!holder) std::abort();
  cases = {
      {"empty name", "", "38400", false},
      {"no such device", io.File("missing"), "38400", false},
      {"a device that is no terminal", "/dev/null", "38400", false},
      {"a plain file", io.File("plain"), "38400", false},
      {"a plain file and a speed without digits", io.File("plain"), "abc", false},
      {"a folder", io.path, "38400", false},
      {"a named pipe", fifo, "38400", false},
      {"a name of 5000 characters", "/dev/" + std::string(5000, 'x'), "38400", false},
      {"a line break in the name", pty.slave + "\n", "38400", false},
      {"a terminal another program holds", held.slave, "38400", false},
      {"speed 0", pty.slave, "0", false},
      {"a negative speed", pty.slave, "-9600", false},
      {"a speed without digits", pty.slave, "fast", false},
      // Read as 2147483647, which a pseudo-terminal takes (a real port's
      // driver refuses it, and the open fails like the cases above).
      {"a speed beyond 32 bits", pty.slave, "99999999999999", true},
      {"an odd speed the terminal takes", pty.slave, "12345 baud", true},
  };
}

PortNameTable::~PortNameTable() { LetGo(); }

// Closes the held port once; later calls and the destructor then do nothing.
void PortNameTable::LetGo() {
  if (holder) CloseComPort(holder);
  holder = nullptr;
}

// ---- fake device trees ----------------------------------------------------

FakeDeviceTree::FakeDeviceTree() : sys(tree.File("sys/class/tty/")), dev(tree.File("dev/")) {
  // Builds sys/class/tty, sys/devices and dev under a temp folder; mkdir results are not checked.
  for (const char* folder : {"sys", "sys/class", "sys/class/tty", "sys/devices", "dev"})
    mkdir(tree.File(folder).c_str(), 0755);
}

void FakeDeviceTree::Device(const std::string& name, bool withLink) {
  mkdir((sys + name).c_str(), 0755);
  if (withLink) {
    EXPECT_EQ(symlink(("../../devices/" + name).c_str(), (sys + name + "/device").c_str()), 0);
  }
}

void FakeDeviceTree::UartType(const std::string& name, const std::string& type) {
  WriteFile(sys + name + "/type", type + "\n");
}

void FakeDeviceTree::Link(const std::string& name, const std::string& target) {
  EXPECT_EQ(symlink(target.c_str(), (dev + name).c_str()), 0);
}

// With usb.acm, the tty's device link points at the interface folder; otherwise it points at a
// folder named after the port below it. Empty attributes get no file, and the dev entry is linked
// to target last.
void FakeDeviceTree::UsbPort(const std::string& name, const std::string& usbPath, const Usb& usb,
                             const std::string& target) {
  // sys/devices/usb1/<usbPath>/<usbPath>:1.0/[<name>/]
  std::string folder = tree.File("sys/devices/usb1");
  mkdir(folder.c_str(), 0755);
  folder += "/" + usbPath;
  mkdir(folder.c_str(), 0755);
  const std::pair<const char*, std::string> attributes[] = {{"idVendor", usb.vendor},
                                                             {"idProduct", usb.product},
                                                             {"serial", usb.serial},
                                                             {"manufacturer", usb.manufacturer},
                                                             {"product", usb.productName}};
  for (const auto& [file, value] : attributes)
    if (!value.empty()) WriteFile(folder + "/" + file, value + "\n");
  folder += "/" + usbPath + ":1.0";
  mkdir(folder.c_str(), 0755);
  if (!usb.acm) {
    folder += "/" + name;
    mkdir(folder.c_str(), 0755);
  }
  mkdir((sys + name).c_str(), 0755);
  EXPECT_EQ(symlink(folder.c_str(), (sys + name + "/device").c_str()), 0);
  Link(name, target);
}

// Undoes Device, UartType and Link for one name, ignoring errors; folders under sys/devices stay.
void FakeDeviceTree::Remove(const std::string& name) {
  unlink((sys + name + "/device").c_str());
  unlink((sys + name + "/type").c_str());
  rmdir((sys + name).c_str());
  unlink((dev + name).c_str());
}

// Forks a child that opens the path, takes an exclusive non-blocking flock when locked is set, and
// then pauses with the port held. The parent blocks on the pipe for the child's single y or n
// byte, so the port is already held when the constructor returns.
PortHolder::PortHolder(const std::string& path, bool locked) {
  int ready[2];
  if (pipe(ready) != 0) std::abort();
  pid = fork();
  if (pid == 0) {
    close(ready[0]);
    const int fd = open(path.c_str(), O_RDWR | O_NOCTTY);
    const bool held = fd >= 0 && (!locked || flock(fd, LOCK_EX | LOCK_NB) == 0);
    if (write(ready[1], held ? "y" : "n", 1) != 1) _exit(1);
    pause();
    _exit(0);
  }
  close(ready[1]);
  char answer = 0;
  const bool held = read(ready[0], &answer, 1) == 1 && answer == 'y';
  close(ready[0]);
  EXPECT_TRUE(held) << "the holder could not open " << path;
}

PortHolder::~PortHolder() {
  if (pid <= 0) return;
  // SIGKILL, because the paused child would otherwise wait forever; it is then reaped, with
  // waitpid retried when interrupted.
  kill(pid, SIGKILL);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

// ---- the settings file's states ------------------------------------------

bool AsUnprivileged(const std::function<void()>& work) {
  // Runs work in a forked child; under root, it first drops to uid and gid 65534, exiting with 3
  // if that fails. Only the exit status returns, so a test failure work records stays in the
  // child. The result is true only for exit 0, and a failed fork gives false.
  const pid_t pid = fork();
  if (pid < 0) return false;
  if (pid == 0) {
    if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(3);
    work();
    _exit(0);
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

const std::vector<SettingsFileState>& SettingsFileStates() {
  using Outcome = SettingsFileState::Outcome;
  // Every state that has a file starts from this one-key file.
  static const std::string old = "[General]\r\ncomport = old\r\n";
  static const std::vector<SettingsFileState> states = {
      {"a read-only file is kept",
       [](const std::string& d, const std::string&) {
         WriteFile(d + "Korvane.inf", old);
         chmod((d + "Korvane.inf").c_str(), 0444);
       },
       Outcome::Kept, false, {"Korvane.inf"}},
      {"a folder in its place is kept",
       [](const std::string& d, const std::string&) { mkdir((d + "Korvane.inf").c_str(), 0777); }, Outcome::Kept,
       false, {"Korvane.inf"}},
      {"a folder that takes no new file: the file is rewritten in place",
       [](const std::string& d, const std::string&) {
         WriteFile(d + "Korvane.inf", old);
         chmod((d + "Korvane.inf").c_str(), 0666);
         // With the folder at 0555, no new entry can be made, so saving must rewrite the existing
         // file in place; such modes restrict only processes without root's permission override.
         chmod(d.c_str(), 0555);
       },
       Outcome::Saved, false, {"Korvane.inf"}},
      {"a folder that takes no new file and no file: nothing is written",
       [](const std::string& d, const std::string&) { chmod(d.c_str(), 0555); }, Outcome::Kept, false, {}},
      {"a symlink: the file it names is replaced, the link stays",
       [](const std::string& d, const std::string& e) {
         WriteFile(e + "real.inf", old);
         chmod((e + "real.inf").c_str(), 0666);
         if (symlink((e + "real.inf").c_str(), (d + "Korvane.inf").c_str()) != 0) std::abort();
       },
       Outcome::Saved, true, {"Korvane.inf"}},
      {"a symlink to a file not made yet: the file is made where it points",
       [](const std::string& d, const std::string& e) {
         if (symlink((e + "real.inf").c_str(), (d + "Korvane.inf").c_str()) != 0) std::abort();
       },
       Outcome::Saved, true, {"Korvane.inf"}},
      {"a symlink to a read-only file: both kept",
       [](const std::string& d, const std::string& e) {
         WriteFile(e + "real.inf", old);
         chmod((e + "real.inf").c_str(), 0444);
         if (symlink((e + "real.inf").c_str(), (d + "Korvane.inf").c_str()) != 0) std::abort();
       },
       Outcome::Kept, true, {"Korvane.inf"}},
  };
  return states;
}
#endif  // !_WIN32

#ifndef _WIN32
#include <memory>

// ---- no tool of the machine ----------------------------------------------

namespace {

// Puts a decoy "pic32prog" first on the PATH of the whole test program, so
// that a test that would run whatever tool the machine has runs the decoy
// instead, and fails on its lines and its status 97. Tests that mean to
// search PATH give one of their own folders only.
class DecoyToolOnPath : public ::testing::Environment {
 public:
  // Writes an executable script that prints one line and exits with 97, and puts its folder ahead
  // of the saved PATH.
  void SetUp() override {
    folder = std::make_unique<TempFolder>();
    const std::string decoy = folder->File("pic32prog");
    WriteFile(decoy, "#!/bin/sh\necho 'a pic32prog found on PATH ran, not the fake tool'\nexit 97\n");
    chmod(decoy.c_str(), 0755);
    const char* path = std::getenv("PATH");
    saved = path ? path : "";
    setenv("PATH", (folder->path + ":" + saved).c_str(), 1);
  }
  void TearDown() override {
    setenv("PATH", saved.c_str(), 1);
    folder.reset();
  }

 private:
  std::unique_ptr<TempFolder> folder;
  std::string saved;
};

// Registered during static initialisation, before any test runs; gtest takes ownership of the
// environment.
const bool kDecoyRegistered = (::testing::AddGlobalTestEnvironment(new DecoyToolOnPath), true);

}  // namespace
#endif

// ---- RecordingLogView -----------------------------------------------------

void RecordingLogView::Clear() {
  text.clear();
  lineStarts.clear();
}

// For example, text "a\nb\nc" has starts {0, 2, 4}; dropping from 1 cuts at 2 − 1 = 1, leaving "a"
// and {0}. Dropping from 0 empties both.
void RecordingLogView::DropLinesFrom(size_t index) {
  if (index >= lineStarts.size()) return;
  // The line break before the first dropped line goes with it.
  size_t cut = lineStarts[index];
  if (index > 0) --cut;
  text.resize(cut);
  lineStarts.resize(index);
}

void RecordingLogView::AddLine(const std::string& line) {
  // Lines are joined by one "\n", and lineStarts keeps each line's offset into text.
  if (!lineStarts.empty()) text += '\n';
  lineStarts.push_back(text.size());
  text += line;
}

// Counts from the text, not from lineStarts, so one added line holding breaks counts as several:
// "a\r\nb" gives 2 and "a\r\rb" gives 3. A single empty line gives 1, and no lines give 0.
size_t RecordingLogView::LineCount() {
  if (lineStarts.empty()) return 0;
  // A "\r\n" pair ends one line of the view, as does a lone "\r" or "\n".
  size_t count = 1;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r') {
      ++count;
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else if (text[i] == '\n') {
      ++count;
    }
  }
  return count;
}
