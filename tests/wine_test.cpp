// The Windows build of the program (korvane.exe) run under Wine, against the
// Windows build of the stand-in tool, the simulated Micromite on a pty that
// Wine maps to a COM port, and a real window on the X server.
//
// KORVANE_WINE_EXE and KORVANE_WINE_TOOL name korvane.exe and
// fake-pic32prog.exe of a Windows build; without them these tests are
// skipped. WINEPREFIX, when set, is the Wine prefix to use, KORVANE_WINE the
// Wine loader.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cstdlib>
#include <functional>
#include <memory>
#include <sstream>
#include <thread>

#include "platform/clock.h"
#include "platform/paths.h"
#include "test_support.h"

namespace {

struct WineSetup {
  std::string exe, tool, prefix, wine;
};

bool FindWine(WineSetup& w) {
  const char* exe = std::getenv("KORVANE_WINE_EXE");
  const char* tool = std::getenv("KORVANE_WINE_TOOL");
  if (!exe || !*exe || !tool || !*tool) return false;
  w.exe = exe;
  w.tool = tool;
  const char* prefix = std::getenv("WINEPREFIX");
  w.prefix = prefix && *prefix ? prefix : "/tmp/korvane-wine-" + std::to_string(getuid());
  // Debian keeps the 64-bit loader off PATH.
  const char* loader = std::getenv("KORVANE_WINE");
  w.wine = loader && *loader ? loader : FileExists("/usr/lib/wine/wine64") ? "/usr/lib/wine/wine64" : "wine64";
  return true;
}

// Ends the Wine server of `prefix` with every Windows process still running
// in it, and waits for it to go.
void StopWineServer(const std::string& prefix) {
  const char* loader = std::getenv("KORVANE_WINE");
  std::string server = "wineserver";
  if (loader && *loader) {
    // wineserver lives beside the loader (Debian: /usr/lib/wine/).
    const std::string beside = FolderOf(loader) + "wineserver";
    if (FileExists(beside)) server = beside;
  } else if (FileExists("/usr/lib/wine/wineserver")) {
    server = "/usr/lib/wine/wineserver";
  }
  RunCommand("WINEPREFIX=" + ShellQuote(prefix) + " " + ShellQuote(server) + " -k; WINEPREFIX=" +
             ShellQuote(prefix) + " " + ShellQuote(server) + " -w");
}

// The Wine server of the test prefix goes at the end of the test program.
struct WineServerEnd : ::testing::Environment {
  static std::string prefix;  // set once a test used Wine
  void TearDown() override {
    if (prefix.empty()) return;
    StopWineServer(prefix);
    prefix.clear();
  }
};
std::string WineServerEnd::prefix;
[[maybe_unused]] ::testing::Environment* const kWineServerEnd = ::testing::AddGlobalTestEnvironment(new WineServerEnd);

// A program started in the background, in a process group of its own: killed
// with everything it started unless it ended by itself.
struct Background {
  pid_t pid = -1;
  int status = -1;  // the exit status once it ended
  explicit Background(const std::string& command) {
    pid = fork();
    if (pid == 0) {
      setpgid(0, 0);
      execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    if (pid > 0) setpgid(pid, pid);
  }
  ~Background() {
    if (pid <= 0) return;
    kill(-pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
  bool Running() {
    if (pid <= 0) return false;
    int raw = 0;
    if (waitpid(pid, &raw, WNOHANG) != pid) return true;
    status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    kill(-pid, SIGKILL);  // what it left behind in its group
    pid = -1;
    return false;
  }
  // Waits for its end; false when it still runs after `ms`.
  bool Wait(int ms) {
    const int64_t until = MonotonicMs() + ms;
    while (Running()) {
      if (MonotonicMs() >= until) return false;
      SleepMs(50);
    }
    return true;
  }
};

// Waits until `done` holds; false when it still doesn't after `ms`.
bool WaitFor(int ms, const std::function<bool()>& done) {
  const int64_t until = MonotonicMs() + ms;
  while (!done()) {
    if (MonotonicMs() >= until) return false;
    SleepMs(50);
  }
  return true;
}

// The DOS name Wine gives a Unix path (drive Z: is the root).
std::string DosPath(const std::string& path) {
  std::string out = "Z:" + path;
  for (char& c : out)
    if (c == '/') c = '\\';
  return out;
}

// Below, with the main window's tests.
std::string Trim(const std::string& s);
std::string XWindow(const std::string& title, int waitMs, Background& program);

class WineTest : public ::testing::Test {
 protected:
  WineSetup wine;
  TempFolder dir;  // the program's folder: korvane.exe, pic32prog.exe, Korvane.inf
  std::vector<std::string> comLinks;

  void SetUp() override {
    if (!FindWine(wine)) GTEST_SKIP() << "no Windows build given (KORVANE_WINE_EXE, KORVANE_WINE_TOOL)";
    WineServerEnd::prefix = wine.prefix;
    // Without a window manager on the X server, Wine draws the frames itself
    // and puts the whole window where Windows would.
    static bool unmanaged = false;
    if (!unmanaged) {
      unmanaged = true;
      RunCommand("env " + Env() + " " + ShellQuote(wine.wine) +
                 " reg add 'HKCU\\Software\\Wine\\X11 Driver' /v Managed /t REG_SZ /d N /f");
    }
    // Copies, not links: the program finds the tool beside its own file.
    RunCommand("cp " + ShellQuote(wine.exe) + " " + ShellQuote(dir.File("korvane.exe")) + " && cp " +
               ShellQuote(wine.tool) + " " + ShellQuote(dir.File("pic32prog.exe")));
  }
  void TearDown() override {
    for (const std::string& link : comLinks) unlink(link.c_str());
  }

  std::string Env() const {
    return "WINEPREFIX=" + ShellQuote(wine.prefix) + " WINEDEBUG=-all WINEDLLOVERRIDES=" +
           ShellQuote("winemenubuilder.exe=d;mscoree=d;mshtml=d");
  }

  // Makes COMn of the Wine prefix the device `target`.
  void MapComPort(int n, const std::string& target) {
    const std::string link = wine.prefix + "/dosdevices/com" + std::to_string(n);
    unlink(link.c_str());
    ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0) << link;
    comLinks.push_back(link);
  }

  // The command line that runs korvane.exe in the program's folder.
  std::string Command(const std::string& args, const std::string& env = "") const {
    return "cd " + ShellQuote(dir.path) + " && exec env " + Env() + " " + env + " " + ShellQuote(wine.wine) +
           " korvane.exe --settings " + ShellQuote(DosPath(dir.File("Korvane.inf"))) + " " + args;
  }

  // A windowless run, to its end; one that hangs is killed.
  CommandResult Run(const std::string& args, const std::string& env = "") {
    return RunCommand("timeout -k 10 240 sh -c " + ShellQuote(Command(args, env)));
  }

  // The windowed program in the background; its output goes to dir/out and dir/err.
  std::unique_ptr<Background> Start(const std::string& args, const std::string& env = "") {
    return std::make_unique<Background>(Command(args, env) + " >" + ShellQuote(dir.File("out")) + " 2>" +
                                        ShellQuote(dir.File("err")));
  }

  // Starts the windowed program with `args` (a HEX file first), confirms the
  // file with Enter, and returns the main window once the tool has started
  // ("" after a failure).
  std::string StartConfirmed(const std::string& args, std::unique_ptr<Background>& program) {
    program = Start(args, "FAKE_PIC32PROG_SCRIPT=" + ShellQuote(DosPath(dir.File("script"))) +
                              " FAKE_PIC32PROG_RECORD=" + ShellQuote(DosPath(dir.File("record"))));
    const std::string box = XWindow("Confirm, do you want to flash: ", 60000, *program);
    if (box.empty()) {
      ADD_FAILURE() << "no confirmation: " << ReadFile(dir.File("err"));
      return "";
    }
    // Enter reaches the box once it has the keyboard focus.
    WaitFor(10000, [&] { return Trim(RunCommand("xdotool getwindowfocus").out) == box; });
    RunCommand("xdotool windowfocus --sync " + box + " key Return");
    const std::string window = XWindow("Korvane!", 30000, *program);
    if (window.empty() ||
        !WaitFor(60000, [&] { return ReadFile(dir.File("record")).find("cwd: ") != std::string::npos; })) {
      ADD_FAILURE() << "no main window or no tool: " << ReadFile(dir.File("err"));
      return "";
    }
    return window;
  }

  // korvane-cli.exe, built beside korvane.exe, into the program's folder.
  bool CopyConsoleProgram() {
    const std::string cli = FolderOf(wine.exe) + "korvane-cli.exe";
    return FileExists(cli) && RunCommand("cp " + ShellQuote(cli) + " " + ShellQuote(dir.File("korvane-cli.exe"))).status == 0;
  }

  std::string Settings() const { return ReadFile(dir.File("Korvane.inf")); }
  std::string SavedValue(const std::string& key) const {
    const std::string file = Settings();
    const size_t at = file.find(key + " = ");
    if (at == std::string::npos) return "";
    const size_t from = at + key.size() + 3;
    return file.substr(from, file.find('\r', from) - from);
  }
};

// ---- The target run ---------------------------------------------------------

TEST_F(WineTest, TargetRunShowsTheToolsOutputAndResult) {
  struct Case {
    const char* script;
    int status;
    const char* lines;  // after the parameter line
  };
  const Case cases[] = {
      {"out abc\\r\\ndef\\r\\n", 0, "abc\ndef\n\nSuccess!\n"},
      {"out x\\ny\\n", 0, "x\ny\n\nSuccess!\n"},  // a lone LF ends a line, as on Linux
      {"out 10%\\r20%\\r", 0, "10%\n20%\n\nSuccess!\n"},
      {"out ab\\bc\\r\\n", 0, "ac\n\nSuccess!\n"},
      {"out a\\0b\\r\\n", 0, "a\nSuccess!\n"},
      {"out oops\\r\\n\nexit 1", 1, "oops\n\nError code: 1\n"},
      // All 32 bits set: the Windows exit code itself, not a shell's 255.
      {"exit -1", 1, "\nError code: -1\n"},
  };
  // A folder with a blank in its name: the path reaches the tool as one argument.
  MakeFolders(dir.File("my chips/"));
  const std::string hex = DosPath(dir.File("my chips/app.hex"));
  WriteFile(dir.File("my chips/app.hex"), ":00000001FF\n");
  WriteSettings(dir, {{"General", "Master Device = Arduino"}, {"General", "comport = COM7"}});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    WriteFile(dir.File("script"), c.script);
    WriteFile(dir.File("record"), "");
    const CommandResult r = Run("--program-target " + ShellQuote(hex),
                                "FAKE_PIC32PROG_SCRIPT=" + ShellQuote(DosPath(dir.File("script"))) +
                                    " FAKE_PIC32PROG_RECORD=" + ShellQuote(DosPath(dir.File("record"))));
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_EQ(Visible(WithoutSeconds(r.out)), Visible("Programming slave device\n-d ascii:COM7 \"" + hex + "\"\n" +
                                                      c.lines + "Programming completed in S seconds\n\n\n\n"));
    const std::string record = ReadFile(dir.File("record"));
    EXPECT_EQ(record.substr(0, record.find("cwd: ")), "arg: -d\narg: ascii:COM7\narg: " + hex + "\n");
  }
  EXPECT_EQ(SavedValue("HEX Folder"), DosPath(dir.File("my chips/")));
  EXPECT_EQ(SavedValue("HEX File"), "app.hex");
}

// The program's folder takes no new file, its Korvane.inf may be written: the
// settings are rewritten in place, since no temporary file can go beside.
// File modes count only without root's rights, and Wine runs a prefix only
// for its owner: run as root, the program runs as "nobody" in a prefix of
// its own.
TEST_F(WineTest, AFolderThatTakesNoNewFileGetsTheSettingsRewrittenInPlace) {
  TempFolder home;  // of the unprivileged user: its Wine prefix
  std::string as, prefix = wine.prefix;
  if (geteuid() == 0) {
    as = "setpriv --reuid=65534 --regid=65534 --clear-groups env HOME=" + ShellQuote(home.path) + " ";
    prefix = home.File("wine");
    ASSERT_EQ(chown(home.path.c_str(), 65534, 65534), 0);  // Wine makes a prefix only in a folder of its user
  }
  const std::string env = "WINEPREFIX=" + ShellQuote(prefix) + " WINEDEBUG=-all WINEDLLOVERRIDES=" +
                          ShellQuote("winemenubuilder.exe=d;mscoree=d;mshtml=d");
  struct Undo {
    std::function<void()> work;
    ~Undo() { work(); }
  } undo{[&] {
    chmod(dir.path.c_str(), 0755);
    if (!as.empty())
      RunCommand(as + env + " " + ShellQuote(FolderOf(wine.wine) + "wineserver") + " -k");
  }};
  WriteFile(dir.File("app.hex"), ":00000001FF\n");
  WriteFile(dir.File("script"), "out ok\\r\\n");
  WriteSettings(dir, {{"General", "Master Device = Arduino"}, {"General", "comport = COM7"}});
  const std::string before = Settings();
  ASSERT_EQ(before.find("HEX File = app.hex"), std::string::npos);
  chmod(dir.File("Korvane.inf").c_str(), 0666);
  chmod(dir.path.c_str(), 0555);
  const CommandResult r = RunCommand(
      "cd " + ShellQuote(dir.path) + " && timeout -k 10 240 " + as + "env " + env + " FAKE_PIC32PROG_SCRIPT=" +
      ShellQuote(DosPath(dir.File("script"))) + " " + ShellQuote(wine.wine) + " korvane.exe --settings " +
      ShellQuote(DosPath(dir.File("Korvane.inf"))) + " --program-target " + ShellQuote(DosPath(dir.File("app.hex"))));
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(SavedValue("HEX File"), "app.hex") << Visible(Settings());
  EXPECT_EQ(SavedValue("HEX Folder"), DosPath(dir.path));
  EXPECT_FALSE(FileExists(dir.File("Korvane.inf.tmp")));
}

TEST_F(WineTest, ANonAsciiPathOnTheCommandLineArrivesWhole) {
  // Outside every ANSI code page at once: only the wide command line holds it.
  const std::string name = "ch\xC3\xADp \xE2\x82\xAC \xD0\x96.hex";
  WriteFile(dir.File(name), ":00000001FF\n");
  WriteFile(dir.File("script"), "out ok\\r\\n");
  WriteSettings(dir, {{"General", "Master Device = Arduino"}, {"General", "comport = COM7"}});
  const CommandResult r = Run("--program-target " + ShellQuote(DosPath(dir.File(name))),
                              "FAKE_PIC32PROG_SCRIPT=" + ShellQuote(DosPath(dir.File("script"))));
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("-d ascii:COM7 \"" + DosPath(dir.File(name)) + "\"\n"), std::string::npos) << r.out;
  EXPECT_EQ(SavedValue("HEX File"), name);
}

TEST_F(WineTest, AMissingToolGivesTheParameterLineAndTheTime) {
  unlink(dir.File("pic32prog.exe").c_str());
  WriteFile(dir.File("app.hex"), ":00000001FF\n");
  WriteSettings(dir, {{"General", "Master Device = Arduino"}, {"General", "comport = COM7"}});
  const CommandResult r = Run("--program-target " + ShellQuote(DosPath(dir.File("app.hex"))));
  EXPECT_EQ(r.status, 1);
  const std::string out = WithoutSeconds(r.out);
  EXPECT_EQ(out.rfind("Programming slave device\n-d ascii:COM7 \"" + DosPath(dir.File("app.hex")) + "\"\n", 0), 0u)
      << out;
  EXPECT_EQ(out.find("Success!"), std::string::npos);
  EXPECT_EQ(out.find("Error code"), std::string::npos);
  EXPECT_NE(out.find("Programming completed in S seconds\n"), std::string::npos);
}

// ---- The serial port and both procedures, against the simulated Micromite -----

TEST_F(WineTest, ProgramTargetSwitchesStartsAndRestoresAMicromiteOnAComPort) {
  // COM10 and above take the same road as COM1 to COM9.
  for (int n : {5, 12}) {
    SCOPED_TRACE(n);
    const std::string port = "COM" + std::to_string(n);
    Simulator sim({"--programmed"});
    MapComPort(n, sim.port);
    WriteFile(dir.File("app.hex"), ":00000001FF\n");
    WriteFile(dir.File("script"), "out hello\\r\\n");
    WriteSettings(dir, {{"micromite", "uM SerialSpeed = 38400"},
                        {"micromite", "LineDelay = 100"},
                        {"General", "Master Device = micromite"},
                        {"General", "comport = " + port}});
    const CommandResult r = Run("--program-target " + ShellQuote(DosPath(dir.File("app.hex"))) + " --restore-speed=yes",
                                "FAKE_PIC32PROG_SCRIPT=" + ShellQuote(DosPath(dir.File("script"))));
    sim.Stop();
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(Visible(WithoutSeconds(r.out)),
              Visible("Programming slave device\n"
                      "Connected to Master at 38400\n"
                      "Connected to Master at 115200\n"
                      "Baud Rate changed to 115200\n"
                      "RUN\n\n"
                      "-d ascii:" + port + " \"" + DosPath(dir.File("app.hex")) + "\"\nhello\n\nSuccess!\n"
                      "Programming completed in S seconds\n"
                      "Connected to Master at 115200\n"
                      "OPTION BAUDRATE 38400\n\n"
                      "Port Speed changed back to 38400\n\n\n\n"));
    EXPECT_EQ(r.err, "micromite: Change baudrate back to 38400 ?\n");
    const std::vector<Burst> bursts = Bursts(sim.Events());
    const std::vector<std::pair<std::string, int>> expected = {
        {"\x03", 38400},  {"OPTION BAUDRATE 115200\r\n", 38400}, {"\x03", 115200}, {"RUN\r\n", 115200},
        {">", 115200},    {"\x03", 115200}, {"OPTION BAUDRATE 38400\r\n", 115200}};
    ASSERT_EQ(bursts.size(), expected.size()) << Visible(sim.Received());
    for (size_t i = 0; i < expected.size(); ++i) {
      EXPECT_EQ(Visible(bursts[i].bytes), Visible(expected[i].first)) << i;
      EXPECT_EQ(bursts[i].baud, expected[i].second) << i;
    }
    EXPECT_EQ(SavedValue("uM SerialSpeed"), "38400");
  }
}

TEST_F(WineTest, ProgramMasterUploadsTheProgramOverAComPort) {
  Simulator sim({"--speed", "115200"});
  MapComPort(6, sim.port);
  WriteFile(dir.File("pic32prog.bas"), "' programmer\r\nPGD = 0\r\nPRINT \"ready\"\r\nEND\r\n");
  WriteSettings(dir, {{"micromite", "uM SerialSpeed = 115200"},
                      {"micromite", "LineDelay = 20"},
                      {"micromite", "PGD = 7"},
                      {"General", "Master Device = micromite"},
                      {"General", "comport = COM6"}});
  const CommandResult r = Run("--program-master");
  sim.Stop();
  EXPECT_EQ(r.status, 0) << r.err;
  const std::string out = r.out;
  EXPECT_EQ(out.rfind("Program stage 1 started\nConnected to Master at 115200\n", 0), 0u) << Visible(out);
  EXPECT_NE(out.find("COM6   PGD = 7 : PGC = 2 : MCLR = 4\n"), std::string::npos) << Visible(out);
  EXPECT_NE(out.find("\n***...\n"), std::string::npos) << Visible(out);
  const std::string tail = "> \nProgram Master completed\n";
  ASSERT_GE(out.size(), tail.size());
  EXPECT_EQ(out.substr(out.size() - tail.size()), tail) << Visible(out);
  std::string stored;
  for (const SimEvent& e : sim.Events())
    if (e.kind == "saved") stored = e.data;
  EXPECT_NE(stored.find("' programmer\r\nPGD = 7 : PGC = 2 : MCLR = 4\r\nPRINT \"ready\"\r\nEND"), std::string::npos)
      << Visible(stored);
  EXPECT_EQ(sim.Received().rfind("\x03\x03NEW\rAUTOSAVE\r' programmer\r", 0), 0u) << Visible(sim.Received());
}

// A master on a line at the wrong speed: whatever it is sent, it answers
// with noise.
struct NoisyMaster {
  int master = -1, slave = -1;
  std::string port;  // the terminal's path
  std::atomic<bool> stop{false};
  std::thread server;
  explicit NoisyMaster(const std::string& noise) {
    if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) return;
    port = ptsname(master);
    server = std::thread([this, noise] {
      char buffer[4096];
      while (!stop) {
        pollfd p{master, POLLIN, 0};
        if (poll(&p, 1, 50) <= 0 || !(p.revents & POLLIN)) continue;
        if (read(master, buffer, sizeof buffer) > 0 && write(master, noise.data(), noise.size()) < 0) break;
      }
    });
  }
  ~NoisyMaster() {
    stop = true;
    if (server.joinable()) server.join();
    if (master >= 0) close(master);
    if (slave >= 0) close(slave);  // kept open so that the terminal outlives the program's closes
  }
};

// Every byte of `s` belongs to a well-formed UTF-8 sequence.
bool IsUtf8(const std::string& s) {
  for (size_t i = 0; i < s.size();) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (n == 0 || i + n > s.size()) return false;
    uint32_t code = n == 1 ? c : c & (0x7F >> n);
    for (size_t k = 1; k < n; ++k) {
      const unsigned char d = static_cast<unsigned char>(s[i + k]);
      if ((d & 0xC0) != 0x80) return false;
      code = code << 6 | (d & 0x3F);
    }
    const uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
    if (code < least[n] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
    i += n;
  }
  return true;
}

// Replies are text in the ANSI code page (1252 in the test prefix), as the
// tool's output is: noise arrives in the log as characters, never as bytes
// that are no UTF-8.
TEST_F(WineTest, NoiseInTheMastersRepliesReachesTheLogAsText) {
  NoisyMaster board("\xFF\xFE\x80\x9D\xC3\r\n> ");
  ASSERT_FALSE(board.port.empty());
  MapComPort(8, board.port);
  WriteFile(dir.File("pic32prog.bas"), "PRINT 1\r\n");
  WriteSettings(dir, {{"micromite", "uM SerialSpeed = 115200"},
                      {"micromite", "LineDelay = 20"},
                      {"General", "Master Device = micromite"},
                      {"General", "comport = COM8"}});
  const CommandResult r = Run("--program-master");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(IsUtf8(r.out)) << Visible(r.out);
  // The break's reply, the line after "Connected to Master".
  EXPECT_NE(r.out.find("Connected to Master at 115200\n\xC3\xBF\xC3\xBE\xE2\x82\xAC\xC2\x9D\xC3\x83\n> \n"),
            std::string::npos)
      << Visible(r.out);
  EXPECT_NE(r.out.find("Program Master completed\n"), std::string::npos) << Visible(r.out);
}

TEST_F(WineTest, AnAbsentComPortIsReportedOnce) {
  WriteSettings(dir, {{"General", "Master Device = micromite"}, {"General", "comport = COM31"}});
  const CommandResult r = Run("--program-master");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "Program stage 1 started\nMaster not found!\nCOM31   PGD = 3 : PGC = 2 : MCLR = 4\n");
  // The box says why on its second line; the reason in the system's own
  // words follows.
  const std::string box = "OOPS!: Master not found! COM31:38400\nThe port is not present.\n";
  const std::string why = "korvane: can't open port COM31: not found (";
  EXPECT_EQ(r.err.substr(0, box.size() + why.size()), box + why) << r.err;
}

TEST_F(WineTest, ProgramMasterHandsAnArduinoToTheToolInItsFolder) {
  WriteFile(dir.File("script"), "out hello\\n");
  WriteFile(dir.File("record"), "");
  WriteSettings(dir, {{"Arduino", "A SerialSpeed = -b2"},
                      {"General", "Master Device = Arduino"},
                      {"General", "comport = COM9"}});
  const CommandResult r = Run("--program-master", "FAKE_PIC32PROG_SCRIPT=" + ShellQuote(DosPath(dir.File("script"))) +
                                                      " FAKE_PIC32PROG_RECORD=" +
                                                      ShellQuote(DosPath(dir.File("record"))));
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "Arduino program stage 1 started\nProgram Master completed\n");
  EXPECT_EQ(ReadFile(dir.File("record")), "arg: -d\narg: ascii:COM9\narg: -b2\ncwd: " +
                                              DosPath(dir.path.substr(0, dir.path.size() - 1)) + "\n");
}

// ---- The port scan -------------------------------------------------------------

// COM1 to COMn are the prefix's dosdevices links, made by Wine's mount
// manager from its Ports key when the prefix starts; it lists every port it
// made in HKLM\HARDWARE\DEVICEMAP\SERIALCOMM, which the list of the Windows
// build (in its unit tests, named by KORVANE_WINE_TESTS) reads, as Wine has
// no Ports class for SetupAPI. The list goes by the numbers, COM10 and above
// too, holds at most "Max port no" ports, and opens none of them. (A link to
// nothing is a port of the key all the same: Wine's choice; on Windows the
// key holds only ports whose driver made them.)
TEST_F(WineTest, ThePortListReadsTheSerialCommKeyOfThePrefix) {
  const char* tests = std::getenv("KORVANE_WINE_TESTS");
  if (!tests || !*tests) GTEST_SKIP() << "no Windows unit tests given (KORVANE_WINE_TESTS)";
  constexpr int kHighest = 16, kMaxPort = 12;
  PtyPair ports[5];
  const int present[5] = {1, 3, 9, 10, 15};
  std::vector<std::string> targets(kHighest + 1);
  for (int n = 1; n <= kHighest; ++n) targets[n] = "/nonexistent/ttyS" + std::to_string(n);
  for (int i = 0; i < 5; ++i) targets[present[i]] = ports[i].slave;
  // The key holds every port up to kHighest, so no device of this machine
  // gets one of their numbers.
  std::string add = "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\Software\\Wine\\Ports]\n";
  std::string remove = add;
  for (int n = 1; n <= kHighest; ++n) {
    add += "\"COM" + std::to_string(n) + "\"=\"" + targets[n] + "\"\n";
    remove += "\"COM" + std::to_string(n) + "\"=-\n";
  }
  WriteFile(dir.File("add.reg"), add);
  WriteFile(dir.File("remove.reg"), remove);
  const std::string reg = "timeout -k 10 120 env " + Env() + " " + ShellQuote(wine.wine) + " reg import ";
  ASSERT_EQ(RunCommand(reg + ShellQuote(DosPath(dir.File("add.reg")))).status, 0);
  struct Undo {
    std::function<void()> work;
    ~Undo() { work(); }
  } undo{[&] {
    RunCommand(reg + ShellQuote(DosPath(dir.File("remove.reg"))));
    StopWineServer(wine.prefix);
  }};
  // The mount manager reads the key when the prefix starts again.
  StopWineServer(wine.prefix);
  for (int n = 1; n <= kHighest; ++n) MapComPort(n, targets[n]);
  const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  for (const PtyPair& port : ports) ASSERT_GE(inotify_add_watch(watch, port.slave.c_str(), IN_OPEN), 0);
  std::string expected;
  for (int n = 1; n <= kMaxPort; ++n) expected += (n > 1 ? " COM" : "COM") + std::to_string(n);
  const CommandResult r = RunCommand("timeout -k 10 240 env " + Env() + " KORVANE_EXPECTED_PORTS=" +
                                     ShellQuote(expected) + " KORVANE_MAX_PORT=" + std::to_string(kMaxPort) + " " +
                                     ShellQuote(wine.wine) + " " + ShellQuote(tests) +
                                     " --gtest_filter=PortScanOnWindows.FindsTheComPortsNamed");
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("[  PASSED  ] 1 test"), std::string::npos) << r.out << r.err;
  char events[4096];
  EXPECT_LT(read(watch, events, sizeof events), 0) << "a port was opened to list it";
  close(watch);
}

// ---- The main window ----------------------------------------------------------

std::string Trim(const std::string& s) {
  const size_t a = s.find_first_not_of(" \t\r\n");
  const size_t b = s.find_last_not_of(" \t\r\n");
  return a == std::string::npos ? "" : s.substr(a, b - a + 1);
}

// The X window of a top-level window of `program` with this title, or ""
// once the program ended or `waitMs` passed.
std::string XWindow(const std::string& title, int waitMs, Background& program) {
  std::string window;
  WaitFor(waitMs, [&] {
    const std::string found = Trim(RunCommand("xdotool search --name " + ShellQuote("^" + title + "$")).out);
    window = found.substr(0, found.find('\n'));
    return !window.empty() || !program.Running();
  });
  return window;
}

struct XGeometry {
  int x = 0, y = 0, width = 0, height = 0;
};

XGeometry GeometryOf(const std::string& window) {
  XGeometry g;
  std::istringstream in(RunCommand("xwininfo -id " + window).out);
  std::string line;
  while (std::getline(in, line)) {
    const size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    const std::string key = Trim(line.substr(0, colon));
    const int value = std::atoi(line.c_str() + colon + 1);
    if (key == "Absolute upper-left X") g.x = value;
    if (key == "Absolute upper-left Y") g.y = value;
    if (key == "Width") g.width = value;
    if (key == "Height") g.height = value;
  }
  return g;
}

std::string WithGeometry(std::string file, int x, int y, int w, int h) {
  auto set = [&](const std::string& key, int value) {
    const size_t at = file.find(key + " = ");
    const size_t end = file.find('\r', at);
    file.replace(at, end - at, key + " = " + std::to_string(value));
  };
  set("MainX", x);
  set("MainY", y);
  set("MainW", w);
  set("MainH", h);
  return file;
}

TEST_F(WineTest, TheMainWindowOpensWhereTheSettingsSayAndAClosedWindowSavesThem) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no X display";
  const std::string golden = ReadFile(std::string(KORVANE_TEST_DATA) + "/default-Korvane.inf");
  struct Case {
    const char* name;
    std::string input;  // "" = no settings file
    int width, height;
    std::string saved;
  };
  const Case cases[] = {
      {"defaults", "", 700, 287, golden},
      {"moved and sized", WithGeometry(golden, 320, 150, 800, 400), 800, 400, WithGeometry(golden, 320, 150, 800, 400)},
  };
  std::vector<std::pair<int, int>> frames;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    unlink(dir.File("Korvane.inf").c_str());
    if (!c.input.empty()) WriteFile(dir.File("Korvane.inf"), c.input);
    auto program = Start("");
    const std::string window = XWindow("Korvane!", 60000, *program);
    ASSERT_FALSE(window.empty()) << ReadFile(dir.File("err"));
    // The X window is the whole window, frame included: at the stored outer
    // position, a frame of the same size around the stored client area.
    const int x = c.input.empty() ? 200 : 320, y = c.input.empty() ? 200 : 150;
    XGeometry g;
    WaitFor(10000, [&] {
      g = GeometryOf(window);
      return g.x == x && g.y == y && g.width >= c.width && g.height > c.height;
    });
    EXPECT_EQ(g.x, x);
    EXPECT_EQ(g.y, y);
    frames.push_back({g.width - c.width, g.height - c.height});
    EXPECT_GE(g.width - c.width, 0);
    EXPECT_GT(g.height - c.height, 10) << "a title bar";
    // A close request, as the close box sends it.
    RunCommand(std::string(KORVANE_X_CLOSE) + " " + window);
    ASSERT_TRUE(program->Wait(60000)) << "still running after the close request";
    EXPECT_EQ(program->status, 0) << ReadFile(dir.File("err"));
    EXPECT_EQ(Visible(Settings()), Visible(c.saved));
  }
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[0], frames[1]) << "the client area, not the outer size, follows the settings";
}

// Started without anything to write to (from Explorer or a shortcut: no
// standard handles, no console to attach to), a usage error comes up in a
// message box; with standard error at hand, it goes there.
TEST_F(WineTest, AUsageErrorWithoutAConsoleShowsAMessageBox) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no X display";
  const CommandResult plain = Run("--no-such-option");
  EXPECT_EQ(plain.status, 2);
  EXPECT_EQ(plain.err.rfind("korvane: ", 0), 0u) << plain.err;
  EXPECT_NE(plain.err.find("--no-such-option"), std::string::npos) << plain.err;

  // start-detached.exe, built beside the stand-in tool, starts it as Explorer does.
  RunCommand("cp " + ShellQuote(FolderOf(wine.tool) + "start-detached.exe") + " " +
             ShellQuote(dir.File("start-detached.exe")));
  ASSERT_TRUE(FileExists(dir.File("start-detached.exe")));
  Background program("cd " + ShellQuote(dir.path) + " && exec env " + Env() + " " + ShellQuote(wine.wine) +
                     " start-detached.exe korvane.exe --no-such-option >/dev/null 2>&1");
  const std::string box = XWindow("Korvane", 60000, program);
  ASSERT_FALSE(box.empty()) << "no message box";
  EXPECT_TRUE(program.Running()) << "the box waits for the user";
  // Enter answers the box once it has the keyboard focus.
  ASSERT_TRUE(WaitFor(90000, [&] {
    RunCommand("xdotool windowfocus --sync " + box + " key Return");
    return program.Wait(2000);
  })) << "still running after Enter";
  EXPECT_EQ(program.status, 2);
}

// A HEX file named on the command line, in quotes because of its blanks,
// reaches the confirmation whole; Enter answers Yes and it is programmed
// before the loop starts.
TEST_F(WineTest, AHexFileOnTheCommandLineIsConfirmedAndProgrammed) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no X display";
  MakeFolders(dir.File("my chips/"));
  WriteFile(dir.File("my chips/a b.hex"), ":00000001FF\n");
  WriteFile(dir.File("script"), "out done\\r\\n");
  WriteSettings(dir, {{"General", "Master Device = Arduino"}, {"General", "comport = COM7"}});
  const std::string hex = DosPath(dir.File("my chips/a b.hex"));
  std::unique_ptr<Background> program;
  const std::string window = StartConfirmed(ShellQuote(hex) + " second-is-ignored", program);
  ASSERT_FALSE(window.empty());
  // The tool ran with the file as its last argument.
  const std::string record = ReadFile(dir.File("record"));
  EXPECT_EQ(record.substr(0, record.find("cwd: ")), "arg: -d\narg: ascii:COM7\narg: " + hex + "\n");
  // A close request that meets the run's last moments asks whether to stop
  // it: answered No (the key N), the run ends as it would; asked again until
  // the loop serves the window and the program ends.
  ASSERT_TRUE(WaitFor(90000, [&] {
    RunCommand(std::string(KORVANE_X_CLOSE) + " " + window);
    const std::string question = Trim(RunCommand("xdotool search --name '^Run in progress$'").out);
    if (!question.empty()) RunCommand("xdotool windowfocus --sync " + question.substr(0, question.find('\n')) + " key n");
    return program->Wait(2000);
  })) << "still running after close requests";
  EXPECT_EQ(program->status, 0) << ReadFile(dir.File("err"));
  EXPECT_EQ(SavedValue("HEX Folder"), DosPath(dir.File("my chips/")));
  EXPECT_EQ(SavedValue("HEX File"), "a b.hex");
}

// A file dragged from a file manager onto korvane.exe: Wine turns X's drag
// and drop into WM_DROPFILES, the usual question comes, and Enter (Yes)
// programs the file.
TEST_F(WineTest, AFileDroppedOnTheWindowIsConfirmedAndProgrammed) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no X display";
  MakeFolders(dir.File("my chips/"));
  WriteFile(dir.File("my chips/a b.hex"), ":00000001FF\n");
  WriteFile(dir.File("script"), "out done\\r\\n");
  WriteSettings(dir, {{"General", "Master Device = Arduino"}, {"General", "comport = COM7"}});
  auto program = Start("", "FAKE_PIC32PROG_SCRIPT=" + ShellQuote(DosPath(dir.File("script"))) +
                               " FAKE_PIC32PROG_RECORD=" + ShellQuote(DosPath(dir.File("record"))));
  const std::string window = XWindow("Korvane!", 60000, *program);
  ASSERT_FALSE(window.empty()) << ReadFile(dir.File("err"));
  const XGeometry g = GeometryOf(window);
  // Onto the log view, well inside the window.
  const CommandResult drop =
      RunCommand(ShellQuote(KORVANE_X_DROP) + " " + window + " " + std::to_string(g.x + 150) + " " +
                 std::to_string(g.y + 120) + " " + ShellQuote(dir.File("my chips/a b.hex")));
  EXPECT_EQ(drop.status, 0) << drop.err;
  const std::string box = XWindow("Confirm, do you want to flash: ", 30000, *program);
  ASSERT_FALSE(box.empty()) << ReadFile(dir.File("err"));
  WaitFor(10000, [&] { return Trim(RunCommand("xdotool getwindowfocus").out) == box; });
  RunCommand("xdotool windowfocus --sync " + box + " key Return");
  ASSERT_TRUE(WaitFor(60000, [&] { return ReadFile(dir.File("record")).find("cwd: ") != std::string::npos; }))
      << ReadFile(dir.File("err"));
  const std::string record = ReadFile(dir.File("record"));
  EXPECT_EQ(record.substr(0, record.find("cwd: ")),
            "arg: -d\narg: ascii:COM7\narg: " + DosPath(dir.File("my chips/a b.hex")) + "\n");
  ASSERT_TRUE(WaitFor(90000, [&] {
    RunCommand(std::string(KORVANE_X_CLOSE) + " " + window);
    return program->Wait(2000);
  })) << "still running after close requests";
  EXPECT_EQ(program->status, 0) << ReadFile(dir.File("err"));
  EXPECT_EQ(SavedValue("File1"), DosPath(dir.File("my chips/a b.hex")));
}

// ---- korvane-cli.exe, the console twin -------------------------------------------

// From a batch file, as a script uses it: cmd.exe waits for the program,
// %ERRORLEVEL% is its exit status, and its output comes before what the
// script prints next.
TEST_F(WineTest, TheConsoleProgramIsWaitedForAndGivesItsExitStatus) {
  ASSERT_TRUE(CopyConsoleProgram());
  WriteFile(dir.File("app.hex"), ":00000001FF\n");
  WriteSettings(dir, {{"General", "Master Device = Arduino"}, {"General", "comport = COM7"}});
  struct Case {
    const char* name;
    const char* script;  // the stand-in tool's
    const char* args;
    int status;
    const char* out;  // a line of standard output before the status line ("": none at all)
    const char* err;  // a part of standard error ("": nothing there)
  };
  const Case cases[] = {
      {"success", "out flashed\\r\\n", "--program-target app.hex", 0, "flashed\n", ""},
      {"failure", "out oops\\r\\n\nexit 3", "--program-target app.hex", 1, "Error code: 3\n", ""},
      {"usage error", "", "--no-such-option", 2, "", "korvane: unknown option --no-such-option"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(dir.File("script"), c.script);
    WriteFile(dir.File("run.bat"), std::string("@echo off\r\nkorvane-cli.exe --settings Korvane.inf ") + c.args +
                                       "\r\necho status=%ERRORLEVEL%\r\n");
    const CommandResult r = RunCommand(
        "cd " + ShellQuote(dir.path) + " && timeout -k 10 240 env " + Env() + " FAKE_PIC32PROG_SCRIPT=" +
        ShellQuote(DosPath(dir.File("script"))) + " " + ShellQuote(wine.wine) + " cmd /c run.bat");
    const std::string status = "status=" + std::to_string(c.status) + "\r\n";
    ASSERT_GE(r.out.size(), status.size()) << r.out << r.err;
    EXPECT_EQ(r.out.substr(r.out.size() - status.size()), status) << r.out << r.err;
    if (*c.out) {
      EXPECT_NE(r.out.find(c.out), std::string::npos) << r.out;
      EXPECT_LT(r.out.find(c.out), r.out.size() - status.size()) << "the program's output comes first";
    } else {
      EXPECT_EQ(r.out, status);
    }
    if (*c.err) {
      EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
    } else {
      EXPECT_EQ(r.err, "");
    }
  }
}

// The manifest of each program is found and applied before its code runs:
// the system binds comctl32 to the 6.0 assembly, the themed controls.
TEST_F(WineTest, BothProgramsGetTheThemedCommonControls) {
  ASSERT_TRUE(CopyConsoleProgram());
  for (const char* program : {"korvane.exe", "korvane-cli.exe"}) {
    SCOPED_TRACE(program);
    const CommandResult r = RunCommand("cd " + ShellQuote(dir.path) + " && timeout -k 10 120 env " + Env() +
                                       " WINEDEBUG=+loaddll " + ShellQuote(wine.wine) + " " + program + " --version");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "korvane " KORVANE_VERSION "\n");
    std::string loaded;
    for (char c : r.err) loaded += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    EXPECT_NE(loaded.find("common-controls_6595b64144ccf1df_6.0."), std::string::npos) << r.err;
  }
}

// Without a batch option the console twin opens the window, as korvane.exe does.
TEST_F(WineTest, TheConsoleProgramWithoutBatchOptionsOpensTheWindow) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no X display";
  ASSERT_TRUE(CopyConsoleProgram());
  Background program("cd " + ShellQuote(dir.path) + " && exec env " + Env() + " " + ShellQuote(wine.wine) +
                     " korvane-cli.exe --settings Korvane.inf >" + ShellQuote(dir.File("out")) + " 2>" +
                     ShellQuote(dir.File("err")));
  const std::string window = XWindow("Korvane!", 60000, program);
  ASSERT_FALSE(window.empty()) << ReadFile(dir.File("err"));
  ASSERT_TRUE(WaitFor(90000, [&] {
    RunCommand(std::string(KORVANE_X_CLOSE) + " " + window);
    return program.Wait(2000);
  })) << "still running after close requests";
  EXPECT_EQ(program.status, 0) << ReadFile(dir.File("err"));
  EXPECT_TRUE(FileExists(dir.File("Korvane.inf"))) << "the settings saved on closing";
}

// The Escape key stops a run in the window: the tool (silent for 30 s) is
// asked to stop, and killed 2 s later where the request does not reach it
// (Wine delivers console control events in part). The program stays open.
TEST_F(WineTest, EscapeStopsTheToolInTheWindow) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no X display";
  WriteFile(dir.File("a.hex"), ":00000001FF\n");
  WriteFile(dir.File("script"), "sleep 30000");
  WriteSettings(dir, {{"General", "Master Device = Arduino"}, {"General", "comport = COM7"}});
  std::unique_ptr<Background> program;
  const std::string window = StartConfirmed(ShellQuote(DosPath(dir.File("a.hex"))), program);
  ASSERT_FALSE(window.empty());
  auto toolRuns = [] { return RunCommand("pgrep -f 'pic32prog[.]exe'").status == 0; };
  ASSERT_TRUE(toolRuns()) << "the tool is not to be seen";
  RunCommand("xdotool windowfocus --sync " + window + " key Escape");
  EXPECT_TRUE(WaitFor(15000, [&] { return !toolRuns(); })) << "the tool still runs after Escape";
  EXPECT_FALSE(program->Wait(500)) << "Escape ended the program";
  // Closed once the run has ended: no question, the program ends.
  ASSERT_TRUE(WaitFor(60000, [&] {
    RunCommand(std::string(KORVANE_X_CLOSE) + " " + window);
    return program->Wait(2000);
  })) << "still running after close requests";
  EXPECT_EQ(program->status, 0) << ReadFile(dir.File("err"));
}

}  // namespace

