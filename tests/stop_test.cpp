// Stopping a procedure in each of its phases: the tool's silence and its
// output, each wait of the Micromite steps, and the Program Master upload.
// The stop comes from another thread, as a signal handler's would, once the
// phase has visibly begun (the tool's record, the bytes the master got).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include <algorithm>
#include <cstdio>

#include "master/master_link.h"
#include "platform/clock.h"
#include "programming/program_master.h"
#include "programming/program_target.h"
#include "programming/target_run.h"
#include "settings/settings.h"
#include "test_support.h"

namespace {

// Requests the stop once `ready` holds, from a thread of its own; `at` is
// when (MonotonicMs), or -1 when `ready` never held.
class StopWhen {
 public:
  explicit StopWhen(std::function<bool()> ready)
      : thread_([this, ready] {
          if (!WaitUntil([&] { return ready() || abandoned_.load(); })) return;
          if (abandoned_.load()) return;
          at = MonotonicMs();
          RequestStop();
        }) {}
  ~StopWhen() { Join(); }
  void Join() {
    abandoned_.store(true);
    if (thread_.joinable()) thread_.join();
  }
  std::atomic<int64_t> at{-1};

 private:
  std::atomic<bool> abandoned_{false};
  std::thread thread_;
};

size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
  return n;
}

bool LogHas(const std::vector<std::string>& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// ---- the tool ------------------------------------------------------------

class ToolStopTest : public ::testing::Test {
 protected:
  FakeToolRun tool;
  LogFixture log;
  void SetUp() override { ClearStopRequest(); }
  void TearDown() override { ClearStopRequest(); }
};

// A tool that obeys prints "Interrupted." and ends with 255; one that ignores
// the request is killed 2 s later. Either way the log says the run was
// stopped, the run failed, and no hint follows. The tool's own run would
// take 20 s.
TEST_F(ToolStopTest, TheToolIsAskedToStopAndKilledWhenItWontInEveryPhase) {
  // Each script notes in the record when it is ready ("fds"), after it has
  // chosen to ignore the request; the stop comes then.
  std::string talking = "fds\n";  // output all the way: a line every 5 ms for 20 s
  for (int i = 0; i < 4000; ++i) talking += "out line " + std::to_string(i) + "\\n\nsleep 5\n";
  struct Case {
    const char* name;
    std::string script;
    std::vector<std::string> tail;  // the last lines before the completion line
    int64_t atLeastMs, atMostMs;    // from the stop to the end of the run
  };
  const Case cases[] = {
      {"silent, obeying", "fds\nsleep 20000", {"", "Interrupted.", "", "Error code: 255", "The run was stopped."}, 0, 1500},
      {"talking, obeying", talking, {"Interrupted.", "", "Error code: 255", "The run was stopped."}, 0, 1500},
      {"silent, ignoring", "ignoreint\nfds\nsleep 20000", {"", "Error code: 137", "The run was stopped."}, 1900, 5000},
      {"talking, ignoring", "ignoreint\n" + talking, {"Error code: 137", "The run was stopped."}, 1900, 5000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ClearStopRequest();
    ProcedureFailed = false;
    std::remove(tool.io.File("record").c_str());
    StopWhen stop([&] { return ReadFile(tool.io.File("record")).find("fd: ") != std::string::npos; });
    const std::vector<std::string> lines = tool.Run(c.script);
    const int64_t end = MonotonicMs();
    stop.Join();
    ASSERT_GE(stop.at.load(), 0) << "the tool never started";
    const int64_t took = end - stop.at.load();
    EXPECT_GE(took, c.atLeastMs);
    EXPECT_LE(took, c.atMostMs) << "the tool's own 20 s are not waited for";
    ASSERT_GE(lines.size(), c.tail.size());
    const std::vector<std::string> tail(lines.end() - static_cast<long>(c.tail.size()), lines.end());
    EXPECT_EQ(tail, c.tail);
    EXPECT_TRUE(ProcedureFailed);
    for (const std::string& line : lines) EXPECT_NE(line.rfind("Hint: ", 0), 0u) << line;
  }
}

// ---- the Micromite steps and the upload -----------------------------------

class MasterStopTest : public ::testing::Test {
 protected:
  static constexpr int kLineDelay = 400;
  FakeToolRun tool;
  LogFixture log;
  BoxRecorder boxes;  // answers the speed offer Yes
  void SetUp() override {
    Settings = SettingsRecord();
    ChooseSettingsPath(tool.dir.File("Korvane.inf"));
    Settings.LineDelay = kLineDelay;
    Settings.MasterDevice = "micromite";
    ClearStopRequest();
  }
  void TearDown() override {
    CloseMaster();
    ClearStopRequest();
  }
};

// Program Target stopped in each wait of its Micromite steps. Expected: the
// wait ends at once (the next byte the master gets comes well inside the
// wait), Ctrl-C goes to the master where its port is open, the tool never
// starts, the log says the run was stopped, the link is closed, and a master
// already switched to 115200 is offered its speed back and gets it.
TEST_F(MasterStopTest, ProgramTargetStopsInEachWaitOfTheMicromiteSteps) {
  struct Case {
    const char* name;
    std::vector<std::string> simOptions;
    std::string trigger;  // the bytes whose arrival starts the wait
    size_t count;         // ... at their count-th arrival
    int waitMs;           // the wait the stop lands in
    std::string received; // all the master got
    bool offered;         // the speed offer came
  };
  const std::string restore = "\x03OPTION BAUDRATE 38400\r\n";
  const Case cases[] = {
      {"the first break", {}, "\x03", 1, 4 * kLineDelay, "\x03\x03", false},
      // The switch closes the port: nothing more goes out at the old speed.
      {"the speed switch", {}, "OPTION BAUDRATE 115200\r\n", 1, kLineDelay + 200,
       "\x03OPTION BAUDRATE 115200\r\n" + restore, true},
      {"the second break", {}, "\x03", 2, 4 * kLineDelay, "\x03OPTION BAUDRATE 115200\r\n\x03\x03" + restore, true},
      {"RUN's wait", {"--programmed"}, "RUN\r\n", 1, 10 * kLineDelay,
       "\x03OPTION BAUDRATE 115200\r\n\x03RUN\r\n\x03" + restore, true},
      {"the programmer's answer", {}, ">", 1, 2000, "\x03OPTION BAUDRATE 115200\r\n\x03RUN\r\n>\x03" + restore, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Simulator sim(c.simOptions);
    log.view.Clear();
    OutputLog.lines.clear();
    boxes.shown.clear();
    Settings.ComPort = sim.port;
    Settings.MicromiteSpeed = Settings.SavedMicromiteSpeed = "38400";
    StopWhen stop([&] { return Count(sim.Received(), c.trigger) >= c.count; });
    ProgramTarget(tool.dir.File("app.hex"));
    stop.Join();
    // The simulator logs the last bytes once it has read them.
    WaitUntil([&] { return sim.Received() == c.received; }, 5000);
    sim.Stop();
    ASSERT_GE(stop.at.load(), 0) << "the wait never began";
    const std::vector<std::string> lines = log.lines();
    EXPECT_TRUE(LogHas(lines, "The run was stopped.")) << Visible(sim.Received());
    EXPECT_TRUE(ProcedureFailed);
    EXPECT_EQ(tool.Record(), "") << "the tool was started";
    EXPECT_EQ(Visible(sim.Received()), Visible(c.received));
    EXPECT_EQ(MasterLink.port, nullptr);
    EXPECT_EQ(boxes.shown.size(), c.offered ? 1u : 0u);
    EXPECT_EQ(sim.Speed(38400), 38400);
    // The first byte after the trigger came well before its wait was over.
    const std::vector<SimEvent> events = sim.Events();
    double triggerAt = -1, nextAt = -1;
    std::string seen;
    for (const SimEvent& e : events) {
      if (e.kind != "rx") continue;
      if (triggerAt >= 0) {
        nextAt = e.t;
        break;
      }
      seen += e.data;
      if (Count(seen, c.trigger) >= c.count) triggerAt = e.t;
    }
    ASSERT_GE(nextAt, 0);
    EXPECT_LT((nextAt - triggerAt) * 1000, c.waitMs / 2.0 + 100) << "the wait ran on after the stop";
  }
}

// Program Master stopped during the upload (the master at 115200 already:
// two breaks begin it): Ctrl-C follows the line in progress, nothing more is sent or saved, and the upload is not reported
// complete.
TEST_F(MasterStopTest, ProgramMasterStopsDuringTheUpload) {
  Simulator sim({"--speed", "115200"});
  Settings.ComPort = sim.port;
  Settings.MicromiteSpeed = Settings.SavedMicromiteSpeed = "115200";
  Settings.LineDelay = 100;
  std::string program;
  for (int i = 0; i < 40; ++i) program += "PRINT " + std::to_string(i) + "\r\n";
  WriteFile(tool.dir.File("pic32prog.bas"), program);
  StopWhen stop([&] { return sim.Received().find("PRINT 5\r") != std::string::npos; });
  ProgramMaster();
  const int64_t end = MonotonicMs();
  stop.Join();
  // The simulator logs the last bytes once it has read them.
  WaitUntil([&] { return Count(sim.Received(), "\x03") == 3; }, 5000);
  sim.Stop();
  ASSERT_GE(stop.at.load(), 0);
  const std::string received = sim.Received();
  const size_t last = received.rfind('\x03');
  ASSERT_NE(last, std::string::npos);
  EXPECT_EQ(last, received.size() - 1) << "Ctrl-C is the last thing sent: " << Visible(received);
  EXPECT_LE(Count(received, "PRINT "), 8u) << Visible(received);
  EXPECT_EQ(received.find('\x1A'), std::string::npos) << "the upload was ended as if complete";
  for (const SimEvent& e : sim.Events()) EXPECT_NE(e.kind, "saved");
  const std::vector<std::string> lines = log.lines();
  EXPECT_TRUE(LogHas(lines, "The run was stopped."));
  EXPECT_FALSE(LogHas(lines, "Program Master completed"));
  EXPECT_TRUE(ProcedureFailed);
  EXPECT_EQ(MasterLink.port, nullptr);
  EXPECT_LT(end - stop.at.load(), 1000) << "the upload went on after the stop";
}

}  // namespace
