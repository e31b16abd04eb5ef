// Pseudo-terminals and the shell: the Windows build meets these roads in
// wine_test.cpp, through the real korvane.exe.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <csignal>
#include <fcntl.h>
#include <regex>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "master/master_link.h"
#include "platform/paths.h"

#include "settings/settings.h"
#include "test_support.h"

namespace {

// The windowless mode, run as scripts run it: the real binary, the fake tool
// found on PATH, a settings file of the test's own.
class BatchTest : public ::testing::Test {
 protected:
  TempFolder tool;
  TempFolder work;
  void SetUp() override {
    InstallFakeTool(tool.path);
    WriteFile(work.File("Korvane.inf"),
              "[Windows]\r\nMainX = 31\r\nMainW = 640\r\n[General]\r\nMaster Device = Arduino\r\ncomport = ttyUSB3\r\n");
  }
  CommandResult Korvane(const std::string& args, const std::string& script = "") {
    // PATH holds only our folder: the fake tool, or no tool at all once it
    // is removed, never one of the machine's.
    std::string env = "PATH=" + ShellQuote(tool.path) + " FAKE_PIC32PROG_RECORD=" +
                      ShellQuote(work.File("record"));
    if (!script.empty()) {
      WriteFile(work.File("script"), script);
      env += " FAKE_PIC32PROG_SCRIPT=" + ShellQuote(work.File("script"));
    }
    return RunCommand("cd " + ShellQuote(work.path) + " && env " + env + " " + ShellQuote(KORVANE_BINARY) + " " + args);
  }
};

TEST_F(BatchTest, ProgramsATargetAndKeepsTheSettings) {
  const CommandResult r = Korvane("--settings Korvane.inf --program-target " + ShellQuote(work.File("my app.hex")),
                                  "out Programmer\\n\nout Flash: ...\\b\\b\\b###\\n\nexit 0");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  const std::regex expected(
      "Programming slave device\n"
      "-d ascii:ttyUSB3 \"" + work.File("my app.hex") + "\"\n"
      "Programmer\nFlash: ###\n\nSuccess!\n"
      "Programming completed in [0-9]+\\.[0-9]{3} seconds\n\n\n\n");
  EXPECT_TRUE(std::regex_match(r.out, expected)) << r.out;
  EXPECT_NE(ReadFile(work.File("record")).find("arg: " + work.File("my app.hex") + "\n"), std::string::npos);

  // The file now holds the HEX file's folder and name, and the window
  // geometry as it was loaded; it reads back to the same record.
  const std::string saved = ReadFile(work.File("Korvane.inf"));
  EXPECT_NE(saved.find("MainX = 31\r\nMainY = 200\r\nMainW = 640\r\n"), std::string::npos) << saved;
  EXPECT_NE(saved.find("HEX File = my app.hex\r\nHEX Folder = " + work.path + "\r\n"), std::string::npos) << saved;
  ProgramDirectory = work.path;
  ChooseSettingsPath(work.File("Korvane.inf"));
  LoadSettings();
  SaveSettings();
  EXPECT_EQ(ReadFile(work.File("Korvane.inf")), saved);
}

TEST_F(BatchTest, ExitStatusFollowsTheOutcome) {
  // Each stream is checked for a text it must hold; "" means the stream must
  // be empty.
  struct Case {
    const char* name;
    std::string args;
    std::string script;
    int status;
    const char* inOut;
    const char* inErr;
  };
  const Case cases[] = {
      {"tool fails", "--settings Korvane.inf --program-target a.hex", "err No target found.\\n\nexit -1", 1,
       "No target found.\n\nError code: 255\n", ""},
      {"tool missing", "--settings Korvane.inf --program-target a.hex", "", 1, "Could not start pic32prog: ", ""},
      {"help", "--help", "", 0, "Usage:", ""},
      {"version", "--version", "", 0, "korvane ", ""},
      {"unknown option", "--frobnicate", "", 2, "", "korvane: unknown option --frobnicate\n\nUsage:"},
      {"missing HEX file", "--program-target", "", 2, "", "korvane: option --program-target needs a value\n"},
      {"watch without a target", "--program-master --watch", "", 2, "", "korvane: --watch needs --program-target\n"},
      {"both procedures", "--program-target a.hex --program-master", "", 2, "",
       "korvane: --program-target and --program-master can't be combined\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (std::string(c.name) == "tool missing") unlink((tool.path + "pic32prog").c_str());
    const CommandResult r = Korvane(c.args, c.script);
    EXPECT_EQ(r.status, c.status) << r.out << r.err;
    for (const auto& [stream, needle] : {std::pair{&r.out, c.inOut}, std::pair{&r.err, c.inErr}}) {
      if (needle[0] == '\0')
        EXPECT_EQ(*stream, "");
      else
        EXPECT_NE(stream->find(needle), std::string::npos) << *stream;
    }
  }
}

// A HEX path can hold CR or LF on Linux; the settings file can't keep it.
TEST_F(BatchTest, AHexPathWithALineBreakIsRefusedBeforeProgramming) {
  for (const char* odd : {"app\n.hex", "app\r.hex", "line\r\nbreak/app.hex"}) {
    SCOPED_TRACE(Visible(odd));
    const std::string hex = work.File(odd);
    const CommandResult r = Korvane("--settings Korvane.inf --program-target " + ShellQuote(hex), "exit 0");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out,
              "The HEX file's path holds a line break; Korvane can't program from it or remember it.\n\n\n\n");
    EXPECT_EQ(r.err, "Information: The HEX file's path holds a line break.\nRename the file or its folder.\n");
    EXPECT_FALSE(FileExists(work.File("record"))) << "the tool ran";
    // The file is saved as at every exit, with the HEX file and folder as they were.
    const std::string saved = ReadFile(work.File("Korvane.inf"));
    EXPECT_NE(saved.find("HEX File = *.hex\r\nHEX Folder = \r\n"), std::string::npos) << saved;
  }
}

// A port that won't open: the box's two lines as the windows show them (the
// second says why in the user's terms), then why in the OS's words after a
// reason of our own.
TEST_F(BatchTest, APortThatWontOpenIsExplainedOnStandardError) {
  PtyPair held;
  SerialPort* holder = OpenComPort(held.slave, 38400, 8192, 8192);  // another program has it
  ASSERT_NE(holder, nullptr);
  WriteFile(work.File("plain-file"), "not a terminal");
  struct Case {
    std::string port;
    std::string reason;
    std::string why;
  };
  const Case cases[] = {
      {work.File("no-such-port"), "The port is not present.", "not found (No such file or directory)"},
      {work.File("plain-file"), "The port can't be opened: not supported (Inappropriate ioctl for device).",
       "not supported (Inappropriate ioctl for device)"},
      {held.slave, "The port is in use by another program.", "in use (held by another program)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.port);
    WriteSettings(work, {{"General", "Master Device = micromite"}, {"General", "comport = " + c.port}});
    const CommandResult r = Korvane("--settings Korvane.inf --program-master");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "OOPS!: Master not found! " + c.port + ":38400\n" + c.reason + "\n" +
                     "korvane: can't open port " + c.port + ": " + c.why + "\n");
  }
  CloseComPort(holder);
}

// The procedure went well but the settings could not be written: the next
// run would start from the old ones, so the run has failed. A folder where
// the save puts its temporary file stops the save, whoever runs it.
TEST_F(BatchTest, SettingsThatCantBeSavedMakeTheRunFail) {
  const std::string blocker = work.File("Korvane.inf.tmp");
  ASSERT_EQ(mkdir(blocker.c_str(), 0755), 0);
  WriteFile(blocker + "/keep", "");
  const std::string before = ReadFile(work.File("Korvane.inf"));
  const CommandResult r = Korvane("--settings Korvane.inf --program-target a.hex", "exit 0");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("\nSuccess!\n"), std::string::npos) << r.out;
  EXPECT_EQ(r.err, "korvane: can't save the settings to " + work.File("Korvane.inf") + ": failed (File exists)\n");
  EXPECT_EQ(ReadFile(work.File("Korvane.inf")), before);

  // The same run once the save can go through.
  unlink((blocker + "/keep").c_str());
  rmdir(blocker.c_str());
  const CommandResult again = Korvane("--settings Korvane.inf --program-target a.hex", "exit 0");
  EXPECT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(again.err, "");
}

// ---- how the parent starts the program --------------------------------------

// The real binary started directly (no shell between), in `folder`, with
// the environment `env`, and optionally with SIGCHLD ignored (a setting that
// survives exec) or with a standard output whose reader has already gone.
struct Launch {
  bool childSignalIgnored = false;
  bool stdoutClosed = false;
  // Called with the process id while the program runs (a signal for it).
  std::function<void(pid_t)> whileRunning = nullptr;
};
struct Started {
  int status = -1;
  bool exited = false;  // it ended by itself (rather than killed by a signal)
  std::string out, err;
};
Started RunDirectly(const std::string& folder, const std::vector<std::string>& args,
                    const std::vector<std::string>& env, Launch how) {
  TempFolder io;
  std::vector<std::string> argStrings = {KORVANE_BINARY};
  argStrings.insert(argStrings.end(), args.begin(), args.end());
  std::vector<char*> argv, envp;
  for (std::string& a : argStrings) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> envStrings = env;
  for (std::string& e : envStrings) envp.push_back(e.data());
  envp.push_back(nullptr);
  const std::string outPath = io.File("out"), errPath = io.File("err");

  int closedPipe[2] = {-1, -1};
  if (how.stdoutClosed) {
    if (pipe(closedPipe) != 0) return {};
    close(closedPipe[0]);  // nobody will ever read
  }
  const pid_t pid = fork();
  if (pid == 0) {
    if (how.childSignalIgnored) signal(SIGCHLD, SIG_IGN);
    const int out = how.stdoutClosed ? closedPipe[1] : open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (out < 0 || err < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0 || chdir(folder.c_str()) != 0) _exit(126);
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  if (closedPipe[1] >= 0) close(closedPipe[1]);
  Started r;
  if (pid < 0) return r;
  if (how.whileRunning) how.whileRunning(pid);
  // A generous deadline; a hung program is killed, never left behind.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  int status = 0;
  pid_t done = 0;
  while ((done = waitpid(pid, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < deadline) usleep(10000);
  if (done == 0) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    ADD_FAILURE() << "korvane did not end within 60 s";
  }
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  r.exited = WIFEXITED(status);
  r.out = ReadFile(outPath);
  r.err = ReadFile(errPath);
  return r;
}

TEST_F(BatchTest, AToolThatFailsIsAFailureEvenWhenTheParentIgnoresSIGCHLD) {
  WriteFile(work.File("script"), "out working\\n\nexit 3");
  const std::vector<std::string> env = {"PATH=" + tool.path + ":/usr/bin:/bin",
                                        "FAKE_PIC32PROG_SCRIPT=" + work.File("script")};
  const Started r = RunDirectly(work.path, {"--settings", "Korvane.inf", "--program-target", "a.hex"}, env,
                                {.childSignalIgnored = true});
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  EXPECT_NE(r.out.find("working\n\nError code: 3\n"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("Success!"), std::string::npos) << r.out;
}

// `korvane --program-target x.hex | head -1`: the reader goes after one line.
// Here it is gone before the first, so every line meets a closed pipe.
TEST_F(BatchTest, AClosedStandardOutputStopsNeitherTheProcedureNorTheRestoreNorTheSave) {
  Simulator sim({"--programmed"});
  WriteSettings(work, {{"micromite", "uM SerialSpeed = 38400"},
                       {"micromite", "LineDelay = 20"},
                       {"General", "Master Device = micromite"},
                       {"General", "comport = " + sim.port}});
  WriteFile(work.File("script"), "repeat 2000 a line of the tool's output\\n\nexit 0");
  const std::vector<std::string> env = {"PATH=" + tool.path + ":/usr/bin:/bin",
                                        "FAKE_PIC32PROG_SCRIPT=" + work.File("script")};
  const Started r = RunDirectly(work.path, {"--settings", "Korvane.inf", "--program-target", "app.hex"}, env,
                                {.stdoutClosed = true});
  sim.Stop();
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "micromite: Change baudrate back to 38400 ?\n");
  // The master was started and put back to its speed, and the file saved.
  const std::string received = sim.Received();
  EXPECT_NE(received.find("RUN\r\n"), std::string::npos) << Visible(received);
  EXPECT_EQ(sim.Speed(38400), 38400);
  const std::string saved = ReadFile(work.File("Korvane.inf"));
  EXPECT_NE(saved.find("HEX File = app.hex\r\n"), std::string::npos) << saved;
  EXPECT_NE(saved.find("uM SerialSpeed = 38400\r\n"), std::string::npos) << saved;
}

// Ctrl+C (SIGINT) or a termination request (SIGTERM) stops the run as the
// window's Stop does: the tool is asked to stop (and killed when it won't),
// a master's wait ends with Ctrl-C to it; the speed offer still comes, the
// settings are still saved, and the exit status is 130 or 143, the program
// having ended by itself.
TEST_F(BatchTest, SignalsStopTheRunAndGiveTheirExitStatus) {
  struct Case {
    const char* name;
    int signal;
    std::string script;
    std::string when;  // "tool": once the tool is ready (its "fds"); else once the master got these bytes
    std::string shown; // what the output holds
    bool toolRan;
  };
  const Case cases[] = {
      {"Ctrl+C while the tool runs", SIGINT, "fds\nsleep 20000", "tool",
       "Interrupted.\n\nError code: 255\nThe run was stopped.\nProgramming completed in ", true},
      {"a termination request while the tool ignores Ctrl+C", SIGTERM, "ignoreint\nfds\nsleep 20000", "tool",
       "\nError code: 137\nThe run was stopped.\nProgramming completed in ", true},
      {"Ctrl+C in RUN's wait", SIGINT, "exit 0", "RUN\r\n", "RUN\n\nThe run was stopped.\n", false},
      {"a termination request in the first break", SIGTERM, "exit 0", "\x03", "The run was stopped.\n", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Simulator sim({"--programmed"});
    WriteSettings(work, {{"micromite", "uM SerialSpeed = 38400"},
                         {"micromite", "LineDelay = 300"},
                         {"General", "Master Device = micromite"},
                         {"General", "comport = " + sim.port}});
    WriteFile(work.File("script"), c.script);
    std::remove(work.File("record").c_str());
    const std::vector<std::string> env = {"PATH=" + tool.path + ":/usr/bin:/bin",
                                          "FAKE_PIC32PROG_SCRIPT=" + work.File("script"),
                                          "FAKE_PIC32PROG_RECORD=" + work.File("record")};
    bool signalled = false;
    Launch how;
    how.whileRunning = [&](pid_t pid) {
      signalled = WaitUntil([&] {
        if (c.when == "tool") return ReadFile(work.File("record")).find("fd: ") != std::string::npos;
        return sim.Received().find(c.when) != std::string::npos;
      });
      if (signalled) kill(pid, c.signal);
    };
    const Started r = RunDirectly(work.path, {"--settings", "Korvane.inf", "--program-target", "app.hex"}, env, how);
    sim.Stop();
    ASSERT_TRUE(signalled) << r.out << r.err;
    EXPECT_TRUE(r.exited) << "ended by the signal itself";
    EXPECT_EQ(r.status, 128 + c.signal) << r.err;
    EXPECT_NE(r.out.find(c.shown), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("Hint: "), std::string::npos) << r.out;
    EXPECT_EQ(ReadFile(work.File("record")).empty(), !c.toolRan);
    // The master was put back to its speed where it had been switched, and
    // the file saved.
    EXPECT_EQ(sim.Speed(38400), 38400);
    // No offer where the master was never switched.
    EXPECT_EQ(r.err, c.when == "\x03" ? "" : "micromite: Change baudrate back to 38400 ?\n");
    const std::string saved = ReadFile(work.File("Korvane.inf"));
    EXPECT_NE(saved.find("HEX File = app.hex\r\n"), std::string::npos) << saved;
    EXPECT_NE(saved.find("uM SerialSpeed = 38400\r\n"), std::string::npos) << saved;
  }
}

// --watch: the file is programmed at start and after each change that held
// still, until Ctrl+C; the exit status is the last run's.
TEST_F(BatchTest, WatchProgramsEachChangeUntilInterruptedAndExitsWithTheLastRunsStatus) {
  struct Case {
    const char* name;
    std::vector<std::string> scripts;  // one per run: the HEX file changes before each after the first
    int status;
  };
  const Case cases[] = {
      {"last run failed", {"exit 0", "exit 0", "err No target found.\\n\nexit 3"}, 1},
      {"last run succeeded", {"exit 3", "exit 0"}, 0},
  };
  for (const Case& c : cases) {
    TempFolder dir;
    const std::string hex = dir.File("app.hex");
    WriteFile(hex, ":00000001FF\n");
    WriteFile(dir.File("Korvane.inf"), "[General]\r\nMaster Device = Arduino\r\ncomport = ttyUSB3\r\n");
    WriteFile(dir.File("script"), c.scripts[0]);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      setenv("PATH", tool.path.c_str(), 1);
      setenv("FAKE_PIC32PROG_SCRIPT", dir.File("script").c_str(), 1);
      setenv("FAKE_PIC32PROG_RECORD", dir.File("record").c_str(), 1);
      const int out = open(dir.File("out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      const int err = open(dir.File("err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      dup2(out, 1);
      dup2(err, 2);
      execl(KORVANE_BINARY, "korvane", "--settings", dir.File("Korvane.inf").c_str(), "--program-target", hex.c_str(),
            "--watch", static_cast<char*>(nullptr));
      _exit(127);
    }
    auto runs = [&] {
      const std::string record = ReadFile(dir.File("record"));
      size_t n = 0;
      for (size_t at = 0; (at = record.find("cwd: ", at)) != std::string::npos; ++at) ++n;
      return n;
    };
    auto completed = [&] {
      const std::string out = ReadFile(dir.File("out"));
      size_t n = 0;
      for (size_t at = 0; (at = out.find("Programming completed in ", at)) != std::string::npos; ++at) ++n;
      return n;
    };
    bool ok = WaitUntil([&] { return completed() == 1; });
    EXPECT_TRUE(ok) << c.name << ": the run at start\n" << ReadFile(dir.File("out"));
    for (size_t i = 1; ok && i < c.scripts.size(); ++i) {
      WriteFile(dir.File("script"), c.scripts[i]);
      // A build writes the file in two steps; one run follows, once it holds still.
      WriteFile(hex, ":020000040000FA\n");
      WriteFile(hex, ":020000040000FA\n" + std::string(i, ' ') + ":00000001FF\n");
      ok = WaitUntil([&] { return completed() == i + 1; });
      EXPECT_TRUE(ok) << c.name << ": run " << i + 1 << "\n" << ReadFile(dir.File("out"));
    }
    kill(pid, SIGINT);
    int status = 0;
    bool ended = false;
    WaitUntil([&] { return ended = ended || waitpid(pid, &status, WNOHANG) == pid; });
    // Once the program has ended, the runs it made are all there is.
    EXPECT_EQ(runs(), c.scripts.size()) << c.name << ": one run per change";
    if (!ended) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
    }
    ASSERT_TRUE(ended) << c.name << ": Ctrl+C ends watching";
    ASSERT_TRUE(WIFEXITED(status)) << c.name;
    EXPECT_EQ(WEXITSTATUS(status), c.status) << c.name << "\n" << ReadFile(dir.File("out")) << ReadFile(dir.File("err"));
    EXPECT_NE(ReadFile(dir.File("Korvane.inf")).find("HEX File = app.hex\r\n"), std::string::npos)
        << c.name << ": the settings are saved";
  }
}

}  // namespace
