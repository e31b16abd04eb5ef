// Helpers shared by the tests: temporary folders, files, and the fake tool.
#pragma once
#include <string>
#include <vector>

#include "ui/output_log.h"

// A log view that only records: its text follows the same rules as the
// window's view.
class RecordingLogView : public LogView {
 public:
  std::string text;
  std::vector<size_t> lineStarts;  // offset in `text` of each log line
  int refreshes = 0;               // ShowEnd calls
  int focusCount = 0;
  void Clear() override;
  void DropLinesFrom(size_t index) override;
  void AddLine(const std::string& line) override;
  size_t LineCount() override;
  void ShowEnd() override { ++refreshes; }
  void Focus() override { ++focusCount; }
  void WorkOffEvents() override {}
};

// A fresh folder under the system's temporary folder, removed with the object.
struct TempFolder {
  TempFolder();
  ~TempFolder();
  std::string path;  // ends with "/"
  std::string File(const std::string& name) const { return path + name; }
};

void WriteFile(const std::string& path, const std::string& bytes);
std::string ReadFile(const std::string& path);

// Puts the fake tool into `folder` under the real tool's name.
void InstallFakeTool(const std::string& folder);

// Runs a command line through the shell; returns its exit status and output.
struct CommandResult {
  int status = -1;
  std::string out;
  std::string err;
};
#ifndef _WIN32
CommandResult RunCommand(const std::string& commandLine, const std::string& stdinText = "");
#endif

// The separator of the folders in PATH.
#ifdef _WIN32
constexpr char kPathListSeparator = ';';
#include <cstdlib>
inline int setenv(const char* name, const char* value, int) { return _putenv_s(name, value); }
inline int unsetenv(const char* name) { return _putenv_s(name, ""); }
#else
constexpr char kPathListSeparator = ':';
#endif

// Resets the global log to empty with a recording view attached.
struct LogFixture {
  RecordingLogView view;
  LogFixture();
  ~LogFixture();
  std::vector<std::string> lines() const;
};

std::string ShellQuote(const std::string& s);

// ---- serial ports -------------------------------------------------------

#include "ui/message_box.h"

#ifndef _WIN32
#include <sys/types.h>

// A pseudo-terminal pair: the test holds the master side; `slave` is the
// path a program opens as its serial port. Raw from the start.
struct PtyPair {
  PtyPair();
  ~PtyPair();
  int master = -1;
  std::string slave;
  void Send(const std::string& bytes);  // to the program
  std::string Drain(int settleMs = 20);  // everything the program wrote
  void Hangup();                         // closes the master side: the device is gone
};

// One line of the simulator's log.
struct SimEvent {
  double t = 0;       // seconds, monotonic clock
  std::string kind;   // open, close, rx, tx, lost, speed, saved, unplug
  int baud = 0;       // rx: the port's speed
  std::string data;   // rx/tx/lost: the bytes; speed: the new speed; saved: "N program"
};

// tools/micromite-sim as a child process, with its port at `port`.
struct Simulator {
  explicit Simulator(const std::vector<std::string>& options = {});
  ~Simulator();
  TempFolder dir;
  std::string port;     // symbolic link to the pty
  std::string logPath;
  pid_t pid = -1;
  void Stop();                      // ends it and waits; the log is complete afterwards
  std::vector<SimEvent> Events() const;
  std::string Received() const;     // all bytes received, in order
  int Speed(int initial) const;     // the console speed after the last "speed" event
};
#endif  // !_WIN32

// Records the message boxes shown and answers Yes/No questions with `answer`.
struct BoxRecorder {
  BoxRecorder();
  ~BoxRecorder();
  std::vector<std::string> shown;  // "caption: text"
  BoxAnswer answer = BoxAnswer::Yes;
};

// Groups received bytes into the writes they came from: bytes closer than
// `gapMs` to the previous ones belong to the same burst.
struct Burst {
  double t = 0;
  int baud = 0;
  std::string bytes;
};
#ifndef _WIN32
std::vector<Burst> Bursts(const std::vector<SimEvent>& events, double gapMs = 30);
#endif

// Escapes control bytes for readable test failure messages.
std::string Visible(const std::string& bytes);

// The real korvane binary in batch mode, run in `dir` with its settings
// file dir/Korvane.inf and `dir` alone on PATH (where InstallFakeTool puts
// the tool). `env` is put before the command ("A=1 B=2"); a program named
// there needs its full path.
#ifndef _WIN32
CommandResult RunKorvane(const TempFolder& dir, const std::string& args, const std::string& env = "");
#endif

// A settings file with the given lines after the group headers they name:
// {"micromite", "LineDelay = 100"}.
void WriteSettings(const TempFolder& dir, const std::vector<std::pair<std::string, std::string>>& keys);

// The stdout of a batch run with the elapsed seconds written as "S".
std::string WithoutSeconds(const std::string& out);

// ---- waiting for a state ------------------------------------------------

// Checks `done` until it holds or `deadlineMs` have passed; true when it held.
// The deadline is generous: it only bounds a test that would otherwise hang.
#include <functional>
bool WaitUntil(const std::function<bool()>& done, int deadlineMs = 20000);

// ---- the fake tool, run by the target run ---------------------------------

// The fake tool installed beside the program (ProgramDirectory = dir), so
// that no tool of the machine can be found before it; the record of its
// arguments goes to io/record. Restores what it changed when it goes.
struct FakeToolRun {
  FakeToolRun();
  ~FakeToolRun();
  TempFolder dir;
  TempFolder io;
  std::string savedPath;
  void Script(const std::string& script);  // what the tool plays from now on
  // The target run with `script`, the log emptied first; the log then holds
  // the parameter line, the tool's lines, the status and the completion line.
  void Play(const std::string& script, const std::string& hex = "/hex/app.hex");
  // Play, checking the parameter and completion lines; returns the lines between.
  std::vector<std::string> Run(const std::string& script, const std::string& hex = "/hex/app.hex");
  // The lines between the parameter and completion lines of the last run.
  std::vector<std::string> Lines(const std::string& hex = "/hex/app.hex") const;
  std::string Record() const;
};

#ifndef _WIN32
// The "fd: N -> target" lines of the fake tool's record: standard input,
// and standard output and error both on one pipe; nothing else.
void ExpectOnlyThePipe(const std::string& record);
#endif

// ---- the master lost at the speed switch ---------------------------------

// The lines every layer logs when the master goes away on OPTION BAUDRATE:
// the loss, the failed reopen at 115200 and the failed switch.
const std::vector<std::string>& LostAtTheSpeedSwitch();
// `a` then `b`.
std::vector<std::string> Concat(std::vector<std::string> a, const std::vector<std::string>& b);
// The same as batch-mode output: each line followed by a line break.
std::string AsOutput(const std::vector<std::string>& lines);

#ifndef _WIN32
// ---- port names that name no usable port ---------------------------------

struct PortNameCase {
  const char* name;
  std::string port, speed;
  bool opens;  // a speed the terminal takes although no Micromite runs at it
};

// Every kind of port name and speed that can't be a master's port, and two
// odd speeds a terminal takes. Owns the files and terminals the names refer
// to; `held` is a terminal another program holds open.
struct PortNameTable {
  PortNameTable();
  ~PortNameTable();
  TempFolder io;
  PtyPair pty;
  PtyPair held;
  struct SerialPort* holder = nullptr;
  std::vector<PortNameCase> cases;
  void LetGo();  // the other program closes the held terminal
};

// ---- fake device trees ----------------------------------------------------

// A device tree as the port scan reads it: <root>/sys/class/tty/<name>/
// (with a "device" link for a port backed by a device), <root>/sys/devices/
// for the USB devices, and <root>/dev/<name>, a link to a terminal.
struct FakeDeviceTree {
  FakeDeviceTree();
  TempFolder tree;
  std::string sys, dev;  // <root>/sys/class/tty/, <root>/dev/
  // A tty class entry; `withLink`: a device behind it.
  void Device(const std::string& name, bool withLink);
  // The UART type a serial-core port reports (0: no UART behind it).
  void UartType(const std::string& name, const std::string& type);
  // <root>/dev/<name> as a link to `target`.
  void Link(const std::string& name, const std::string& target);
  // A USB serial port `name` whose node leads to `target`, in USB device
  // `usbPath` ("1-2"): a usb-serial adapter (port below the interface) or,
  // with `acm`, a CDC-ACM device (tty right below the interface).
  struct Usb {
    std::string vendor, product, serial, manufacturer, productName;
    bool acm = false;
  };
  void UsbPort(const std::string& name, const std::string& usbPath, const Usb& usb, const std::string& target);
  // Takes a port away: its tty entry and its node.
  void Remove(const std::string& name);
};

// A child process that holds `path` open until the object goes; with
// `locked`, it holds an exclusive flock on it too.
struct PortHolder {
  explicit PortHolder(const std::string& path, bool locked = false);
  ~PortHolder();
  pid_t pid = -1;
};

// ---- the settings file's states ------------------------------------------

// Runs `work` in a child process without root's rights, so that file modes
// count even when the tests run as root. True when the child ended with 0.
bool AsUnprivileged(const std::function<void()>& work);

// A state of the settings file and its folder before a save, and what the
// save must leave.
struct SettingsFileState {
  enum class Outcome { Kept, Saved };
  const char* name;
  // Makes the state in the settings file's folder `dir`; `elsewhere` is a
  // second folder for the targets of links.
  std::function<void(const std::string& dir, const std::string& elsewhere)> prepare;
  Outcome outcome;
  bool throughLink;                   // the file checked is elsewhere/real.inf
  std::vector<std::string> names;     // the folder's names afterwards
};
const std::vector<SettingsFileState>& SettingsFileStates();
#endif
