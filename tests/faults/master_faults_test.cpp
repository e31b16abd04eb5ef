// The master misbehaving: unplugged during Program Master's upload, during its
// speed switch, during Program Target's preparation, or never answering.
//
// What the program does then: every procedure keeps its own waits and runs
// to its end (the waits are the only pacing of the console, and the tool
// still runs and reports for itself), replies from a gone master are empty,
// and the close of the link says "Master connection lost" and marks the
// procedure failed, so that neither the log nor the exit status of the batch
// mode passes a pulled cable off as success. A master that is there but never
// answers can't be told from a slow one: its replies are empty lines and
// the procedure ends as usual. Nothing may wait more than 1 s beyond the
// procedure's own waits.
//
// Elsewhere: program_master_test.cpp runs an unplug during the upload
// through the batch mode; master_link_test.cpp covers a vanished device at
// the level of single reads and writes.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <sys/stat.h>
#include <thread>

#include "master/master_link.h"
#include "programming/program_master.h"
#include "programming/program_target.h"
#include "programming/target_run.h"
#include "ui/output_log.h"
#include "settings/settings.h"
#include "test_support.h"

namespace {

const std::string kPins = "PGD = 3 : PGC = 2 : MCLR = 4";
constexpr int kLineDelay = 100;

struct Row {
  const char* name;
  std::vector<std::string> simOptions;
  std::string speed;  // MicromiteSpeed and SavedMicromiteSpeed at the start
  bool target;        // Program Target (else Program Master)
  // The procedure's own waits, from the waits of each step: in LineDelays,
  // plus fixed milliseconds (the 200 ms pause of a switch, the 500 ms before
  // the tool starts).
  int lineDelays;
  int fixedMs;
  std::vector<std::string> log;  // "*" matches any one line
  size_t boxes;
  bool failed;
  const char* received = nullptr;  // all the master received, when checked
};


void ExpectLog(const std::vector<std::string>& actual, const std::vector<std::string>& expected) {
  ASSERT_EQ(actual.size(), expected.size()) << [&] {
    std::string all;
    for (const std::string& l : actual) all += "  [" + Visible(l) + "]\n";
    return all;
  }();
  for (size_t i = 0; i < expected.size(); ++i) {
    if (expected[i] != "*") {
      EXPECT_EQ(Visible(actual[i]), Visible(expected[i])) << "line " << i;
    }
  }
}

class MasterFaultTest : public ::testing::Test {
 protected:
  FakeToolRun tool;
  TempFolder& dir = tool.dir;
  TempFolder& io = tool.io;
  void SetUp() override {
    Settings = SettingsRecord();
    ChooseSettingsPath(dir.File("Korvane.inf"));
    tool.Script("err No target found.\\n\nexit -1");
    // Five lines: the first, the pin line in place of the second, then three.
    WriteFile(dir.File("pic32prog.bas"), "L1\r\nL2\r\nL3\r\nL4\r\nL5\r\n");
    Settings.LineDelay = kLineDelay;
  }
  void TearDown() override { CloseMaster(); }
  // Runs the procedure; returns how long it took in milliseconds.
  double Timed(const std::function<void()>& procedure) {
    const auto t0 = std::chrono::steady_clock::now();
    procedure();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
  }
  void ExpectWithinItsWaits(double took, int lineDelays, int fixedMs) {
    const double waits = lineDelays * kLineDelay + fixedMs;
    EXPECT_GE(took, waits - 5);
    // A hang is many seconds; every wait running late on a loaded machine
    // with sanitizers (some 50 waits, the tool's start) stays well inside
    // a tenth of the waits and a second.
    EXPECT_LE(took, waits * 1.1 + 1000) << "waited beyond the procedure's own waits of " << waits << " ms";
  }
};

// The tool, run against a port without a programmer behind it, says "No
// target found." and the log explains it.
const char* const kNoTargetHint =
    "Hint: Check the PGD/PGC/MCLR wires, the pins in Configure, and the target's power.";

TEST_F(MasterFaultTest, AGoneOrSilentMasterEndsTheProcedureAfterItsOwnWaits) {
  const std::string prompt = "\r\n> ";
  const std::string tool = "-d ascii:";  // the parameter line begins so
  const Row rows[] = {
      // Unplugged after the second program line of the upload: the rest goes
      // nowhere, the final reply is empty, the loss is logged at the close.
      {"Program Master, unplugged during the upload", {"--speed", "115200", "--unplug-after", "2"}, "115200", false,
       44 + 5, 0,
       {"Program stage 1 started", "Connected to Master at 115200", prompt, "*", prompt, "***....", "",
        "Program Master completed", "Master connection lost"},
       0, true},
      // Unplugged when the speed switch ends: the reopen finds no port, no
      // upload; one LineDelay and the 200 ms pause of the switch.
      {"Program Master, unplugged at the speed switch", {"--unplug-on-baudrate"}, "38400", false, 2 + 1, 200,
       Concat(Concat({"Program stage 1 started", "Connected to Master at 38400", prompt, "*"}, LostAtTheSpeedSwitch()),
              {"*"}),
       1, true, "\x03OPTION BAUDRATE 115200\r\n"},
      // A master that never answers takes the whole upload; every reply is
      // empty. Nothing tells it from a slow master.
      {"Program Master, a master that never answers", {"--dead"}, "38400", false, 44 + 5 + 1, 200,
       {"Program stage 1 started", "Connected to Master at 38400", "", "", "Connected to Master at 115200",
        "Baud Rate changed to 115200", "*", "", "***....", "", "Program Master completed"},
       0, false},
      // Program Target: unplugged at the switch. Both breaks, the switch and
      // RUN keep their waits (4 + 1 + 4 + 10 LineDelays, 200 ms), then the
      // 500 ms before the tool; the restore offer (answered Yes) finds no
      // port and keeps its break and command waits (4 + 1).
      {"Program Target, unplugged at the speed switch", {"--unplug-on-baudrate"}, "38400", true, 4 + 1 + 4 + 10 + 5,
       200 + 500,
       Concat(Concat({"Programming slave device", "Connected to Master at 38400"}, LostAtTheSpeedSwitch()),
              {"", "*", "*", "*", "Error code: 255", kNoTargetHint, "*", "Master not found!", "",
               "Port Speed changed back to 38400",
               "", "", ""}),
       3, true},
      // Program Target with a master that never answers: the reply to RUN is
      // an empty line, and the probe after it gets no answer in its 2 s; the
      // tool is not started.
      {"Program Target, a master that never answers", {"--dead", "--speed", "115200"}, "115200", true, 4 + 4 + 10,
       2000,
       {"Programming slave device", "Connected to Master at 115200", "", "The master does not answer as a programmer.",
        "Hint: Load the programmer program into the master with Program Master.", "", "", ""},
       0, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Simulator sim(row.simOptions);
    LogFixture log;
    BoxRecorder boxes;
    Settings.ComPort = sim.port;
    Settings.MicromiteSpeed = Settings.SavedMicromiteSpeed = row.speed;
    ProcedureFailed = false;
    const double took = Timed([&] {
      if (row.target) {
        ProgramTarget(io.File("app.hex"));
      } else {
        ProgramMaster();
      }
    });
    ExpectWithinItsWaits(took, row.lineDelays, row.fixedMs);
    std::vector<std::string> lines = log.lines();
    ExpectLog(lines, row.log);
    EXPECT_EQ(boxes.shown.size(), row.boxes);
    EXPECT_EQ(ProcedureFailed, row.failed);
    EXPECT_EQ(MasterLink.port, nullptr) << "the link is closed on every path";
    if (row.received) {
      sim.Stop();
      EXPECT_EQ(Visible(sim.Received()), Visible(row.received)) << "nothing follows the lost switch";
    }
  }
}

// Program Target: the device goes away at a moment of its own during the
// preparation (here once the first break has arrived, during its wait). The remaining steps keep
// their waits, RUN's reply is empty, the loss is logged when the link closes
// and the tool still runs.
TEST_F(MasterFaultTest, ADeviceGoneDuringProgramTargetsPreparationIsReportedAndTheToolStillRuns) {
  PtyPair pty;
  LogFixture log;
  BoxRecorder boxes;
  Settings.ComPort = pty.slave;
  Settings.MicromiteSpeed = Settings.SavedMicromiteSpeed = "115200";
  bool sawBreak = false;
  std::thread unplug([&] {
    std::string got;
    sawBreak = WaitUntil([&] {
      got += pty.Drain(0);
      return got.find('\x03') != std::string::npos;
    });
    pty.Hangup();
  });
  const double took = Timed([&] { ProgramTarget(io.File("app.hex")); });
  unplug.join();
  EXPECT_TRUE(sawBreak);
  ExpectWithinItsWaits(took, 4 + 4 + 10, 500);
  ExpectLog(log.lines(), {"Programming slave device", "Connected to Master at 115200", "", "Master connection lost",
                          "-d ascii:" + pty.slave + " \"" + io.File("app.hex") + "\"", "No target found.", "",
                          "Error code: 255", kNoTargetHint, "*", "", "", ""});
  EXPECT_TRUE(boxes.shown.empty());
  EXPECT_TRUE(ProcedureFailed);
  EXPECT_EQ(MasterLink.port, nullptr);
}

// Port names and speeds that name no usable serial port, the table every
// layer shares. Expected: the open fails at once with one "Master not
// found!" line and one box naming the port and speed, marks the procedure
// failed, and the link stays closed; a speed the terminal takes although no
// Micromite runs at it opens like any other. A terminal another program
// held opens once that program lets go.
TEST_F(MasterFaultTest, PortNamesAndSpeedsThatNameNoPortFailAtOnce) {
  PortNameTable table;
  for (const PortNameCase& c : table.cases) {
    SCOPED_TRACE(c.name);
    LogFixture log;
    BoxRecorder boxes;
    ProcedureFailed = false;
    Settings.ComPort = c.port;
    Settings.MicromiteSpeed = c.speed;
    bool opened = false;
    const double took = Timed([&] { opened = OpenMaster(); });
    EXPECT_EQ(opened, c.opens);
    EXPECT_LT(took, 1000);
    if (c.opens) {
      EXPECT_EQ(log.lines(), std::vector<std::string>{"Connected to Master at " + c.speed});
      EXPECT_TRUE(boxes.shown.empty());
      EXPECT_FALSE(ProcedureFailed);
    } else {
      EXPECT_EQ(log.lines(), std::vector<std::string>{"Master not found!"});
      // The box's first line as it always was; the second says why.
      const std::string box = boxes.shown.empty() ? "" : boxes.shown[0];
      const size_t lineBreak = box.rfind('\n');  // the port's name may hold one too
      EXPECT_EQ(Visible(box.substr(0, lineBreak)), Visible("OOPS!: Master not found! " + c.port + ":" + c.speed));
      EXPECT_TRUE(lineBreak != std::string::npos && lineBreak + 1 < box.size()) << Visible(box);
      EXPECT_EQ(boxes.shown.size(), 1u);
      EXPECT_TRUE(ProcedureFailed);
      EXPECT_EQ(MasterLink.port, nullptr);
    }
    CloseMaster();
  }
  table.LetGo();
  LogFixture log;
  BoxRecorder boxes;
  Settings.ComPort = table.held.slave;
  Settings.MicromiteSpeed = "38400";
  EXPECT_TRUE(OpenMaster()) << "free again once the other holder let go";
}

}  // namespace
