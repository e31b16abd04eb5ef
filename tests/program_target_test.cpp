// Program Target through the whole program in batch mode, with the simulated
// Micromite master and the stand-in tool.
// Pseudo-terminals and the shell: the Windows build meets these roads in
// wine_test.cpp, through the real korvane.exe.
#include <gtest/gtest.h>

#include <memory>

#include "test_support.h"

namespace {

// What each master state gives: the whole output, the questions on
// standard error, the exit status, what the master received at which speed,
// and the speed kept in the settings file.
TEST(ProgramTargetBatchTest, EachMasterStateGivesItsRunAndItsSpeed) {
  struct Case {
    const char* name;
    bool sim;                          // a simulated Micromite (else a port that isn't there)
    std::vector<std::string> simOptions;
    std::string speed, device, restore;
    int status;
    std::string out;                   // PORT stands for the port, {tool} for the tool's lines
    std::string err;
    std::vector<std::pair<std::string, int>> bursts;  // bytes the master received, at which speed
    std::string savedSpeed;
    int consoleSpeed = 0;              // the Micromite's speed at the end (0: not checked)
  };
  const std::string back = "micromite: Change baudrate back to 38400 ?\n";
  const std::string missing = "OOPS!: Master not found! PORT:";
  const std::string absent =
      "The port is not present.\nkorvane: can't open port PORT: not found (No such file or directory)\n";
  const Case cases[] = {
      // The program started must answer the probe ('>' gives '<') before the tool runs.
      {"a Micromite that answers is switched, started and put back", true, {"--programmed"}, "38400", "micromite",
       "yes", 0,
       "Programming slave device\nConnected to Master at 38400\nConnected to Master at 115200\n"
       "Baud Rate changed to 115200\nRUN\n\n{tool}"
       "Connected to Master at 115200\nOPTION BAUDRATE 38400\n\nPort Speed changed back to 38400\n\n\n\n",
       back,
       {{"\x03", 38400}, {"OPTION BAUDRATE 115200\r\n", 38400}, {"\x03", 115200}, {"RUN\r\n", 115200},
        {">", 115200}, {"\x03", 115200}, {"OPTION BAUDRATE 38400\r\n", 115200}},
       "38400", 38400},
      // With nothing stored RUN only prompts: no answer to the probe, and no
      // tool that would spend 10 s finding that out. The speed still goes back.
      {"a Micromite without the programmer program fails before the tool", true, {}, "38400", "micromite", "yes", 1,
       "Programming slave device\nConnected to Master at 38400\nConnected to Master at 115200\n"
       "Baud Rate changed to 115200\nRUN\n> \nThe master does not answer as a programmer.\n"
       "Hint: Load the programmer program into the master with Program Master.\n"
       "Connected to Master at 115200\nOPTION BAUDRATE 38400\n\nPort Speed changed back to 38400\n\n\n\n",
       back,
       {{"\x03", 38400}, {"OPTION BAUDRATE 115200\r\n", 38400}, {"\x03", 115200}, {"RUN\r\n", 115200},
        {">", 115200}, {"\x03", 115200}, {"OPTION BAUDRATE 38400\r\n", 115200}},
       "38400", 38400},
      // Declined at exit: the file keeps the switched speed.
      {"no master still runs the tool and asks about the speed", false, {}, "38400", "micromite", "no", 1,
       "Programming slave device\nMaster not found!\nMaster not found!\nBaud Rate change failed\n\n{tool}"
       "Port Speed remains at 115200\n\n\n\n"
       // and once more at exit
       "Port Speed remains at 115200\n",
       missing + "38400\n" + absent + missing + "115200\n" + absent + back + back, {}, "115200"},
      // The master goes away on OPTION BAUDRATE: the run goes on to the tool.
      {"a reopen that fails after the switch goes on to the tool", true, {"--unplug-on-baudrate"}, "38400",
       "micromite", "no", 1,
       "Programming slave device\nConnected to Master at 38400\n" + AsOutput(LostAtTheSpeedSwitch()) +
           "\n{tool}Port Speed remains at 115200\n\n\n\nPort Speed remains at 115200\n",
       missing + "115200\n" + absent + back + back, {{"\x03", 38400}, {"OPTION BAUDRATE 115200\r\n", 38400}}, "115200"},
      {"a master already at 115200 is started without a switch or a question", true,
       {"--speed", "115200", "--programmed"}, "115200", "micromite", "no", 0,
       "Programming slave device\nConnected to Master at 115200\nRUN\n\n{tool}\n\n\n", "",
       {{"\x03", 115200}, {"\x03", 115200}, {"RUN\r\n", 115200}, {">", 115200}}, "115200"},
      {"a micromite written in other capitals is not prepared", true, {}, "38400", "MicroMite", "no", 0,
       "Programming slave device\n{tool}\n\n\n", "", {}, "38400"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder dir;
    InstallFakeTool(dir.path);
    WriteFile(dir.File("script"), "out hello\\r\\n");
    WriteFile(dir.File("app.hex"), ":00000001FF\n");
    std::unique_ptr<Simulator> sim;
    if (c.sim) sim = std::make_unique<Simulator>(c.simOptions);
    const std::string port = sim ? sim->port : dir.File("no-such-port");
    WriteSettings(dir, {{"micromite", "uM SerialSpeed = " + c.speed},
                        {"micromite", "LineDelay = 100"},
                        {"General", "Master Device = " + c.device},
                        {"General", "comport = " + port}});
    const CommandResult r =
        RunKorvane(dir, "--program-target " + ShellQuote(dir.File("app.hex")) + " --restore-speed=" + c.restore,
                   "FAKE_PIC32PROG_SCRIPT=" + ShellQuote(dir.File("script")));
    if (sim) sim->Stop();
    auto fill = [&](std::string text) {
      const std::string run = "-d ascii:" + port + " \"" + dir.File("app.hex") +
                              "\"\nhello\n\nSuccess!\nProgramming completed in S seconds\n";
      for (size_t at; (at = text.find("PORT")) != std::string::npos;) text.replace(at, 4, port);
      for (size_t at; (at = text.find("{tool}")) != std::string::npos;) text.replace(at, 6, run);
      return text;
    };
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_EQ(Visible(WithoutSeconds(r.out)), Visible(fill(c.out)));
    EXPECT_EQ(r.err, fill(c.err));
    if (sim) {
      const std::vector<Burst> bursts = Bursts(sim->Events());
      ASSERT_EQ(bursts.size(), c.bursts.size()) << Visible(sim->Received());
      for (size_t i = 0; i < c.bursts.size(); ++i) {
        EXPECT_EQ(Visible(bursts[i].bytes), Visible(c.bursts[i].first)) << i;
        EXPECT_EQ(bursts[i].baud, c.bursts[i].second) << i;
      }
      if (c.consoleSpeed) {
        EXPECT_EQ(sim->Speed(38400), c.consoleSpeed);
      }
    }
    const std::string file = ReadFile(dir.File("Korvane.inf"));
    const size_t at = file.find("uM SerialSpeed = ");
    EXPECT_EQ(at == std::string::npos ? "" : file.substr(at + 17, file.find('\r', at) - at - 17), c.savedSpeed);
  }
}

}  // namespace
