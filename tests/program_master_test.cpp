// Program Master: the upload to a Micromite and the tool branch.
// Pseudo-terminals and the shell: the Windows build meets these roads in
// wine_test.cpp, through the real korvane.exe.
#include <gtest/gtest.h>

#include <algorithm>

#include <chrono>
#include <csignal>
#include <thread>

#include "master/master_link.h"
#include "platform/clock.h"
#include "programming/program_master.h"
#include "programming/progress.h"
#include "programming/target_run.h"
#include "ui/output_log.h"
#include "settings/settings.h"
#include "test_support.h"

namespace {

const std::string kPins = "PGD = 3 : PGC = 2 : MCLR = 4";

// The master program file's lines as the master receives them, and the
// progress they give. The waits don't matter here, so LineDelay is 1 and the
// master is a bare pseudo-terminal that never answers.
TEST(ProgramMasterFileTest, LinesAreSentByteForByteByTheLineRules) {
  struct Case {
    const char* name;
    std::string file;
    std::vector<std::string> sent;  // the program lines, pin line included
    std::string progress;
  };
  const Case cases[] = {
      {"empty", "", {"", kPins}, "***.."},
      {"one line", "A", {"A", kPins}, "***.."},
      {"five lines", "L1\r\nL2\r\nL3\r\nL4\r\nL5\r\n", {"L1", kPins, "L3", "L4", "L5"}, "***...."},
      {"CR, LF and CR LF", "A\rB\nC\r\nD\n\rE", {"A", kPins, "C", "D", "", "E"}, "***...."},
      {"byte-order mark", "\xEF\xBB\xBF" "A\r\nB\r\nC\xE9\xFF\r\n", {"\xEF\xBB\xBF" "A", kPins, "C\xE9\xFF"}, "***..."},
      {"NUL ends a line", std::string("A\0B\r\nC\0D", 9), {"A", kPins, "C", "D"}, "***..."},
      {"last line without an end", "A\r\nB\r\nC\r\nD", {"A", kPins, "C", "D"}, "***..."},
      {"two line ends at the end", "A\r\nB\r\nC\r\n\r\n", {"A", kPins, "C", ""}, "***..."},
      {"tab and spaces kept", "  A\t1 \r\nB", {"  A\t1 ", kPins}, "***.."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder dir;
    PtyPair pty;
    LogFixture log;
    BoxRecorder boxes;
    Settings = SettingsRecord();
    ChooseSettingsPath(dir.File("Korvane.inf"));
    WriteFile(dir.File("pic32prog.bas"), c.file);
    Settings.ComPort = pty.slave;
    Settings.LineDelay = 1;
    Settings.MicromiteSpeed = Settings.SavedMicromiteSpeed = "115200";

    // The progress bar's fraction each time the windows would be served.
    struct UploadView : RecordingLogView {
      std::vector<double> seen;
      void WorkOffEvents() override {
        if (Progress.phase == ProgressPhase::Upload) seen.push_back(Progress.fraction);
      }
    } view;
    AttachLogView(&view);
    ProgramMaster();
    AttachLogView(&log.view);
    ASSERT_FALSE(view.seen.empty());
    EXPECT_TRUE(std::is_sorted(view.seen.begin(), view.seen.end())) << ::testing::PrintToString(view.seen);
    EXPECT_GT(view.seen.back(), 0.5) << "the lines sent, of all there are";
    EXPECT_EQ(Progress.phase, ProgressPhase::Finished);

    std::string expected = "\x03\x03NEW\rAUTOSAVE\r";
    for (const std::string& line : c.sent) expected += line + "\r";
    expected += "\x1A";
    EXPECT_EQ(Visible(pty.Drain()), Visible(expected));
    const std::vector<std::string> lines = {"Program stage 1 started", "Connected to Master at 115200", "",
                                            pty.slave + "   " + kPins, "", c.progress, "",
                                            "Program Master completed"};
    EXPECT_EQ(log.lines(), lines);
    EXPECT_TRUE(boxes.shown.empty());
    EXPECT_FALSE(ProcedureFailed);
    EXPECT_EQ(MasterLink.port, nullptr);
  }
}

TEST(ProgramMasterFileTest, AMissingFileStopsBeforeTheUploadAndFails) {
  TempFolder dir;
  PtyPair pty;
  LogFixture log;
  BoxRecorder boxes;
  Settings = SettingsRecord();
  ChooseSettingsPath(dir.File("Korvane.inf"));
  Settings.ComPort = pty.slave;
  Settings.LineDelay = 1;
  Settings.MicromiteSpeed = Settings.SavedMicromiteSpeed = "115200";
  Settings.MasterProgramFile = "nope.bas";

  ProgramMaster();

  EXPECT_EQ(Visible(pty.Drain()), "\\x03");  // the first break only
  const std::vector<std::string> lines = {"Program stage 1 started", "Connected to Master at 115200", "",
                                          pty.slave + "   " + kPins, "Program Master failed"};
  EXPECT_EQ(log.lines(), lines);
  EXPECT_EQ(boxes.shown, std::vector<std::string>{"Information: Couldn't open " + dir.File("nope.bas")});
  EXPECT_TRUE(ProcedureFailed);
  EXPECT_EQ(MasterLink.port, nullptr);
}

// ---- the whole program, in batch mode, against the simulated master ----

class ProgramMasterBatchTest : public ::testing::Test {
 protected:
  TempFolder dir;
  void SetUp() override {
    InstallFakeTool(dir.path);
    WriteFile(dir.File("pic32prog.bas"), "' programmer\r\nPGD = 0\r\nPRINT \"ready\"\r\n");
  }
  void Settle(const std::string& port, const std::string& speed, const std::string& device = "micromite") {
    WriteSettings(dir, {{"micromite", "uM SerialSpeed = " + speed},
                        {"micromite", "LineDelay = 100"},
                        {"General", "Master Device = " + device},
                        {"General", "comport = " + port}});
  }
};

const std::string kStored = "' programmer\r\n" + kPins + "\r\nPRINT \"ready\"\r\n";

// The time from the first byte the master receives to the port's close after
// the final Ctrl-Z, against the sum of the waits.
void ExpectPacing(const std::vector<SimEvent>& events, const std::vector<std::pair<std::string, int>>& expected,
                  double totalMs) {
  const std::vector<Burst> bursts = Bursts(events);
  ASSERT_GE(bursts.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(Visible(bursts[i].bytes), Visible(expected[i].first)) << "burst " << i;
    if (i + 1 < expected.size()) {
      // The simulator stamps bytes when it wakes up for them, late on a
      // machine loaded with other tests and sanitizers, which shortens one
      // gap as it lengthens the one before; the exact bound on each wait is
      // checked where it is taken (MasterLinkTest.EachExchangeWaitsAtLeastItsWait).
      // A missing or wrong wait is off by a LineDelay (100 ms) or more.
      EXPECT_GE((bursts[i + 1].t - bursts[i].t) * 1000, expected[i].second - 50) << "after burst " << i;
    }
  }
  // The upload ends when the port closes; a reopen right after it (the
  // speed offer at exit) can hide the close, then its first byte marks it.
  const SimEvent* last = nullptr;
  for (const SimEvent& e : events)
    if (e.kind == "rx" && e.data.find('\x1A') != std::string::npos) last = &e;
  ASSERT_NE(last, nullptr);
  double end = 0;
  for (const SimEvent* e = last + 1; e < events.data() + events.size(); ++e)
    if (e->kind == "close" || e->kind == "rx") {
      end = e->t;
      break;
    }
  ASSERT_GT(end, 0);
  const double took = (end - bursts[0].t) * 1000;
  EXPECT_GE(took, totalMs - 50);  // the first burst may be stamped late as well
  // The pacing goal (within 1 %) is a benchmark's (bench/upload_pacing.sh);
  // here every wait may run late on a machine loaded with other tests and
  // sanitizers. A wait left out is caught by the gaps above.
  EXPECT_LE(took, totalMs * 1.1 + 1000);
}

TEST_F(ProgramMasterBatchTest, AMicromiteThatAnswersIsSwitchedLoadedAndOfferedItsSpeedBack) {
  Simulator sim;
  Settle(sim.port, "38400");
  const CommandResult r = RunKorvane(dir, "--program-master --restore-speed=yes");
  sim.Stop();
  EXPECT_EQ(r.status, 0) << r.err;
  const std::string saved = "Saved " + std::to_string(kStored.size()) + " bytes\n> ";
  EXPECT_EQ(Visible(r.out), Visible("Program stage 1 started\n"
                                    "Connected to Master at 38400\n"
                                    "\n> \n"
                                    "OPTION BAUDRATE 115200\n\n"
                                    "Connected to Master at 115200\n"
                                    "Baud Rate changed to 115200\n" +
                                    sim.port + "   " + kPins + "\n" +
                                    "\n> \n"
                                    "***...\n" +
                                    saved + "\n" +
                                    "Program Master completed\n"
                                    // The exit puts the master back to its speed.
                                    "Connected to Master at 115200\n"
                                    "OPTION BAUDRATE 38400\n\n"
                                    "Port Speed changed back to 38400\n"));
  EXPECT_EQ(r.err, "micromite: Change baudrate back to 38400 ?\n");
  EXPECT_NE(ReadFile(dir.File("Korvane.inf")).find("uM SerialSpeed = 38400\r\n"), std::string::npos);
  EXPECT_EQ(sim.Speed(38400), 38400);

  const std::vector<SimEvent> events = sim.Events();
  std::string stored;
  for (const SimEvent& e : events)
    if (e.kind == "saved") stored = e.data;
  EXPECT_EQ(Visible(stored), Visible(std::to_string(kStored.size()) + " " + kStored));
  ExpectPacing(events,
               {{"\x03", 200},
                {"OPTION BAUDRATE 115200\r\n", 300},
                {"\x03", 200},
                {"NEW\r", 1500},
                {"AUTOSAVE\r", 1500},
                {"' programmer\r", 100},
                {kPins + "\r", 100},
                {"PRINT \"ready\"\r", 100},
                {"\x1A", 1000}},
               (44 + 3) * 100 + 100 + 200);
}

TEST_F(ProgramMasterBatchTest, AMasterAlreadyAt115200IsLoadedWithoutASwitch) {
  Simulator sim({"--speed", "115200"});
  Settle(sim.port, "115200");
  const CommandResult r = RunKorvane(dir, "--program-master");
  sim.Stop();
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(Visible(r.out), Visible("Program stage 1 started\n"
                                    "Connected to Master at 115200\n"
                                    "\n> \n" +
                                    sim.port + "   " + kPins + "\n" +
                                    "\n> \n"
                                    "***...\n"
                                    "Saved " +
                                    std::to_string(kStored.size()) + " bytes\n> \n" +
                                    "Program Master completed\n"));
  EXPECT_EQ(r.err, "");
  ExpectPacing(sim.Events(),
               {{"\x03", 200},
                {"\x03", 200},
                {"NEW\r", 1500},
                {"AUTOSAVE\r", 1500},
                {"' programmer\r", 100},
                {kPins + "\r", 100},
                {"PRINT \"ready\"\r", 100},
                {"\x1A", 1000}},
               (44 + 3) * 100);
}

TEST_F(ProgramMasterBatchTest, NoMasterLogsThePinLineOnlyAndFails) {
  Settle(dir.File("no-such-port"), "38400");
  const CommandResult r = RunKorvane(dir, "--program-master");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "Program stage 1 started\nMaster not found!\n" + dir.File("no-such-port") + "   " + kPins + "\n");
  EXPECT_EQ(r.err, "OOPS!: Master not found! " + dir.File("no-such-port") + ":38400\n"
                   "The port is not present.\n"
                   "korvane: can't open port " + dir.File("no-such-port") + ": not found (No such file or directory)\n");
}

// The master lost on OPTION BAUDRATE: MasterFaultTest (the procedure),
// ConsoleTest (the switch) and ProgramTargetBatchTest (the whole program).

TEST_F(ProgramMasterBatchTest, AnUnplugDuringTheUploadLogsMasterConnectionLostAndFails) {
  Simulator sim({"--speed", "115200", "--unplug-after", "2"});
  Settle(sim.port, "115200");
  WriteFile(dir.File("pic32prog.bas"), "L1\rL2\rL3\rL4\rL5\r");
  const auto t0 = std::chrono::steady_clock::now();
  const CommandResult r = RunKorvane(dir, "--program-master");
  const double took = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
  sim.Stop();
  // The upload keeps its waits to the end; the close finds the device gone,
  // says so as the last line and fails the run.
  EXPECT_EQ(r.status, 1) << "the run failed: " << r.err;
  EXPECT_EQ(Visible(r.out), Visible("Program stage 1 started\nConnected to Master at 115200\n\n> \n" + sim.port +
                                    "   " + kPins + "\n\n> \n***....\n\nProgram Master completed\n" +
                                    "Master connection lost\n"));
  EXPECT_EQ(sim.Received(), "\x03\x03NEW\rAUTOSAVE\rL1\r" + kPins + "\r");
  EXPECT_LT(took, (44 + 5) * 100 + 3000);  // the waits, not a hang
}

TEST_F(ProgramMasterBatchTest, AHugeLineDelayWaitsInsteadOfWrappingAround) {
  Simulator sim({"--speed", "115200"});
  WriteSettings(dir, {{"micromite", "uM SerialSpeed = 115200"},
                      {"micromite", "LineDelay = 2147483647"},
                      {"General", "comport = " + sim.port}});
  // Twice the delay no longer fits 32 bits; the first break's wait must
  // still be a long one, so nothing follows it: once the break is there,
  // half a second more brings nothing (a wrapped wait sends at once).
  const std::string pidFile = dir.File("korvane.pid");
  std::thread run([&] {
    RunKorvane(dir, "--program-master",
               "/bin/sh -c " + ShellQuote("echo $$ >" + ShellQuote(pidFile) + "; exec \"$0\" \"$@\""));
  });
  const bool sawBreak = WaitUntil([&] { return !sim.Received().empty(); });
  const int64_t breakAt = MonotonicMs();
  WaitUntil([&] { return sim.Received().size() > 1; }, 500);
  const std::string received = sim.Received();
  const bool stillWaiting = MonotonicMs() - breakAt >= 500;
  // The program would wait for some 50 days: ended here, by its own id.
  EXPECT_TRUE(WaitUntil([&] { return !ReadFile(pidFile).empty(); }));
  const pid_t pid = std::atoi(ReadFile(pidFile).c_str());
  if (pid > 0) kill(pid, SIGKILL);
  run.join();
  sim.Stop();
  EXPECT_TRUE(sawBreak) << "the first break never came";
  EXPECT_EQ(Visible(received), "\\x03");
  EXPECT_TRUE(stillWaiting);
}

TEST_F(ProgramMasterBatchTest, OtherMastersAreLoadedByTheToolAndItsFailuresCount) {
  struct Case {
    const char* device;
    const char* speed;
    const char* script;  // "" = the tool is missing
    int status;
    const char* out;
  };
  TempFolder empty;
  const Case cases[] = {
      {"Arduino", "-b3", "out hello\\n", 0,
       "Arduino program stage 1 started\nhello\n\nSuccess!\nProgram Master completed\n"},
      {"PIC16F1455", "-b1", "err Failed to find arduino/STK500 bootloader\\n\nexit -1", 1,
       "Arduino program stage 1 started\nFailed to find arduino/STK500 bootloader\n\nError code: 255\n"
       "Program Master completed\n"},
      // A micromite in other capitals is not taken for one.
      {"MicroMite", "-b3", "out ok\\n", 0, "Arduino program stage 1 started\nok\n\nSuccess!\nProgram Master completed\n"},
      {"Arduino", "-b4", "", 1,
       "Arduino program stage 1 started\nCould not start pic32prog: No such file or directory\n"
       "Program Master completed\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.device);
    Simulator sim;
    WriteSettings(dir, {{"Arduino", std::string("A SerialSpeed = ") + c.speed},
                        {"General", std::string("Master Device = ") + c.device},
                        {"General", "comport = " + sim.port}});
    WriteFile(dir.File("script"), c.script);
    WriteFile(dir.File("record"), "");
    // Without a script the tool is missing: PATH holds only an empty folder
    // of ours, so no tool of the machine can be found either.
    const std::string env = std::string(c.script[0] ? "" : "PATH=" + ShellQuote(empty.path) + " ") +
                            "FAKE_PIC32PROG_SCRIPT=" + ShellQuote(dir.File("script")) +
                            " FAKE_PIC32PROG_RECORD=" + ShellQuote(dir.File("record"));
    const CommandResult r = RunKorvane(dir, "--program-master", env);
    sim.Stop();
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, "");
    if (c.script[0]) {
      EXPECT_EQ(ReadFile(dir.File("record")), "arg: -d\narg: ascii:" + sim.port + "\narg: " + c.speed + "\ncwd: " +
                                                  dir.path.substr(0, dir.path.size() - 1) + "\n");
    }
    EXPECT_EQ(sim.Received(), "");  // the tool talks to the master, not the program
  }
}

}  // namespace
