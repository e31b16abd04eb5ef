// Figures of stopping and failing fast: the time from a stop request to the
// end of Program Target, with the tool obeying and ignoring the request; and
// the time from the end of RUN's wait to a failed run when the master does
// not answer as a programmer, beside the tool's own probe of the same master.
//
//   stop_bench FAKE_TOOL MICROMITE_SIM
#include <signal.h>
#include <time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include "master/master_link.h"
#include "platform/clock.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "programming/program_target.h"
#include "programming/target_run.h"
#include "settings/settings.h"
#include "ui/message_box.h"
#include "ui/output_log.h"

namespace {

std::string g_dir;
pid_t g_sim = -1;

void Require(bool done, const char* what) {
  if (!done) {
    std::fprintf(stderr, "stop_bench: %s\n", what);
    if (g_sim > 0) {
      kill(g_sim, SIGTERM);
      waitpid(g_sim, nullptr, 0);
    }
    std::exit(1);
  }
}

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void UseScript(const std::string& script) {
  std::ofstream(g_dir + "/script", std::ios::binary | std::ios::trunc) << script;
  setenv("FAKE_PIC32PROG_SCRIPT", (g_dir + "/script").c_str(), 1);
  std::remove((g_dir + "/record").c_str());
}

// Seconds of the monotonic clock, finer than the program's milliseconds.
double Now() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

bool ToolStarted() { return ReadAll(g_dir + "/record").find("cwd: ") != std::string::npos; }
// The scripts below note in the record ("fds") when they have chosen to
// obey or ignore a stop.
bool ToolReady() { return ReadAll(g_dir + "/record").find("fd: ") != std::string::npos; }

bool WaitFor(bool (*done)(), int64_t ms) {
  const int64_t until = MonotonicMs() + ms;
  while (!done()) {
    if (MonotonicMs() > until) return false;
    SleepMs(1);
  }
  return true;
}

bool LogHolds(const std::string& text) {
  for (size_t i = 0; i < OutputLog.lines.size(); ++i)
    if (OutputLog.lines[i] == text) return true;
  return false;
}

// Program Target with an Arduino master (the tool alone), stopped once the
// tool has started: seconds from the request to the procedure's end.
double StopToEnd(const std::string& script) {
  UseScript(script);
  std::atomic<double> stoppedAt{-1};
  std::thread stopper([&] {
    if (!WaitFor(ToolReady, 20000)) return;
    stoppedAt = Now();
    RequestStop();
  });
  ProgramTarget(g_dir + "/app.hex");
  const double end = Now();
  stopper.join();
  Require(stoppedAt.load() >= 0, "the tool never started");
  Require(LogHolds("The run was stopped."), "the run was not reported stopped");
  return end - stoppedAt.load();
}

// The same tool only started and sent SIGINT (or SIGKILL), then waited for:
// seconds from the signal to its end.
double BareSignalToEnd(const std::string& fakeTool, int signalNumber) {
  UseScript("fds\nsleep 20000");
  ChildOptions options;
  options.file = fakeTool;
  PlatformError error;
  ChildProcess* child = StartChild(options, error);  // its few bytes of output wait in the pipe
  Require(child != nullptr, "can't start the fake tool");
  Require(WaitFor(ToolReady, 20000), "the bare tool never started");
  const double t0 = Now();
  if (signalNumber == SIGINT)
    InterruptChild(child);
  else
    KillChild(child);
  const int32_t code = ChildExitCode(child);  // waits for the end
  const double t1 = Now();
  ChildClose(child);
  Require(code == (signalNumber == SIGINT ? 255 : 128 + SIGKILL), "the bare tool did not end by the signal");
  return t1 - t0;
}

// A log view that notes when the line after RUN's wait and a given line come.
class TimingView : public LogView {
 public:
  std::string awaited;
  double runAt = -1, awaitedAt = -1;
  void Clear() override {}
  void DropLinesFrom(size_t) override {}
  void AddLine(const std::string& text) override {
    if (runAt < 0 && text.rfind("RUN", 0) == 0) runAt = Now();
    if (awaitedAt < 0 && text.rfind(awaited, 0) == 0) awaitedAt = Now();
  }
  size_t LineCount() override { return 0; }
  void ShowEnd() override {}
  void Focus() override {}
  void WorkOffEvents() override {}
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s FAKE_TOOL MICROMITE_SIM\n", argv[0]);
    return 2;
  }
  char* fakeFull = realpath(argv[1], nullptr);
  char* simFull = realpath(argv[2], nullptr);
  Require(fakeFull && simFull, "no such fake tool or simulator");
  const std::string fake = fakeFull, simPath = simFull;
  std::free(fakeFull);
  std::free(simFull);
  char pattern[] = "/tmp/korvane-stop-bench-XXXXXX";
  g_dir = mkdtemp(pattern);
  Require(symlink(fake.c_str(), (g_dir + "/pic32prog").c_str()) == 0, "can't place the fake tool");
  std::ofstream(g_dir + "/app.hex") << ":00000001FF\n";
  setenv("FAKE_PIC32PROG_RECORD", (g_dir + "/record").c_str(), 1);
  Settings = SettingsRecord();
  ProgramDirectory = g_dir + "/";
  ChooseSettingsPath(g_dir + "/Korvane.inf");
  MessageBoxBackend = nullptr;
  BatchAnswerYes = true;

  // 1. Stop to the end of the procedure, the tool obeying and ignoring; best
  //    of 3 each, beside the bare tool's own end after the signal.
  Settings.MasterDevice = "Arduino";
  double obeying = 1e9, ignoring = 1e9, bareInt = 1e9, bareKill = 1e9;
  for (int round = 0; round < 3; ++round) {
    obeying = std::min(obeying, StopToEnd("fds\nsleep 20000"));
    Require(LogHolds("Interrupted."), "the obeying tool did not say it was interrupted");
    ignoring = std::min(ignoring, StopToEnd("ignoreint\nfds\nsleep 20000"));
    Require(LogHolds("Error code: " + std::to_string(128 + SIGKILL)), "the ignoring tool was not killed");
    bareInt = std::min(bareInt, BareSignalToEnd(fake, SIGINT));
    bareKill = std::min(bareKill, BareSignalToEnd(fake, SIGKILL));
  }
  const double killBase = 2.0 + bareKill;  // the grace, then a kill
  std::printf("stop to the end, the tool obeying: %.4f s (the bare tool after SIGINT: %.4f s)\n", obeying, bareInt);
  std::printf("stop to the end, the tool ignoring: %.4f s (the 2 s grace and a bare kill: %.4f s)\n", ignoring,
              killBase);

  // 2. A master that does not answer as a programmer (no program stored):
  //    from the end of RUN's wait to the failure in the log, beside the
  //    tool's own probe of the same master from the same point (the old way:
  //    the 500 ms before the tool, then its 40 tries).
  const std::string port = g_dir + "/port";
  const std::string simLog = g_dir + "/sim.log";
  std::fflush(stdout);
  const pid_t sim = fork();
  if (sim == 0) {
    std::freopen("/dev/null", "w", stdout);
    execl(simPath.c_str(), simPath.c_str(), "--link", port.c_str(), "--log", simLog.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  Require(sim > 0, "can't start the simulator");
  g_sim = sim;
  Require(WaitFor([] { return access((g_dir + "/port").c_str(), F_OK) == 0; }, 10000), "the simulator has no port");
  Settings.MasterDevice = "micromite";
  Settings.ComPort = port;
  Settings.MicromiteSpeed = Settings.SavedMicromiteSpeed = "38400";
  Settings.LineDelay = 150;
  UseScript("exit 0");
  TimingView view;
  view.awaited = "The master does not answer as a programmer.";
  AttachLogView(&view);
  ProgramTarget(g_dir + "/app.hex");
  Require(view.runAt >= 0 && view.awaitedAt >= 0, "the master's silence was not reported");
  Require(!ToolStarted(), "the tool was started for a master that does not answer");
  const double failFast = view.awaitedAt - view.runAt;

  // The old way from the same point: the master is back at its prompt at
  // 38400; the tool probes at 115200 and gets no answer. Its failure is in
  // the log when the run returns.
  AttachLogView(nullptr);
  UseScript("probe\nexit 0");
  const double toolFrom = Now();
  RunTargetProgrammer(g_dir + "/app.hex");
  const double toolWay = Now() - toolFrom;
  Require(LogHolds("No response from 'ascii ICSP' adapter") && LogHolds("Error code: 255"),
          "the tool's probe did not fail as the real tool's does");
  kill(sim, SIGTERM);
  waitpid(sim, nullptr, 0);
  g_sim = -1;
  // The '>' the master received (its log's "T rx BAUD BYTES" lines).
  size_t probes = 0;
  std::ifstream events(simLog);
  for (std::string line; std::getline(events, line);)
    if (line.find(" rx ") != std::string::npos) probes += std::count(line.begin(), line.end(), '>');
  Require(probes >= 41, "the tool did not probe 40 times");  // and Korvane's own probe

  std::printf("failed run after RUN's wait, the master silent: %.4f s (the tool's own probe: %.4f s)\n", failFast,
              toolWay);
  std::printf("figure stop_obeying_s %.4f\n", obeying);
  std::printf("figure stop_obeying_base_s %.4f\n", bareInt);
  std::printf("figure stop_ignoring_s %.4f\n", ignoring);
  std::printf("figure stop_ignoring_base_s %.4f\n", killBase);
  std::printf("figure fail_fast_s %.4f\n", failFast);
  std::printf("figure fail_fast_base_s %.4f\n", toolWay);
  const std::string rm = "rm -rf " + g_dir;
  return std::system(rm.c_str()) == 0 ? 0 : 1;
}
