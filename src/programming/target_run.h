// Running the programming tool against the target, with its output in the log.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct ChildProcess;

// The tool's file name on this OS: "pic32prog" or "pic32prog.exe". It is
// looked for beside the program first, then where the OS looks for programs.
const char* ToolFileName();

// True where the tool, started without capture, gets a console window of its
// own (Windows); elsewhere its output is best captured and shown in the log.
bool ToolHasOwnConsole();

// Turns the tool's console output into log lines. `pending` is the line being
// assembled; it and the other state carry over from one read to the next, so
// a line split over reads gives the same log as one read.
struct ToolOutputReader {
  std::string pending;    // PendingLine
  size_t shown = 0;       // leading bytes of `pending` the log line already holds
  bool dirty = false;     // the log line lags behind `pending`
  bool afterCr = false;   // the last character taken was a carriage return
  std::string carry;      // the start of a character the next read finishes
  std::string decoded;    // scratch

  // Takes one read of k bytes: the text ends at a NUL byte, the rest of the
  // read is dropped. CR, LF and CR LF each end one line; backspace erases the
  // last character of `pending`; other characters are appended. A character
  // cut by the end of the read waits in `carry` for the next one.
  void Take(const char* bytes, size_t k);
  // The tool has ended: a character it never finished shows as U+FFFD.
  void Finish();

 private:
  void Interpret();  // takes `decoded`
};

// "-d ascii:<ComPort> "<hexPath>"", as the log shows it.
std::string TargetParameterString(const std::string& hexPath);

// Elapsed milliseconds as the completion line writes them ("12.345").
std::string SecondsText(int32_t elapsedMs);

// Runs the tool with its output captured and shown in the log, as the target
// run does, then logs "Success!" or "Error code: N", and after a failure one
// "Hint: " line for each known message of the tool. A stop request
// (StopRequested) asks the tool to stop and kills it when it has not ended
// 2 s later; the log then says the run was stopped. Returns the exit code.
int32_t RunToolIntoLog(ChildProcess* child);

// Every run of the tool: with `args`, in `workDir` ("" = the current folder).
// With `ownConsole` it shows its progress in a console window of its own and
// only a failure is logged ("Error code: N"); otherwise its output is
// captured into the log as RunToolIntoLog does; either way a stop request
// ends it as RunToolIntoLog tells. A tool that can't be started
// logs "Could not start <tool>: <why>". Every failure sets ProcedureFailed.
// Returns the exit code, or -1 when the tool could not start.
int32_t RunTool(const std::vector<std::string>& args, const std::string& workDir, bool ownConsole,
                bool quoteLastArgument = false);

// Programs the target from one HEX file (the tool run and its report).
void RunTargetProgrammer(const std::string& hexPath);
