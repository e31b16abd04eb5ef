// Child processes, started without a shell.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/error.h"

struct ChildProcess;  // one running (or ended) child and its output pipe

struct ChildOptions {
  std::string file;               // the program: a path, or a bare name looked for as below
  std::vector<std::string> args;  // the arguments after the program's own name
  std::string workDir;            // "" = the program's current folder
  std::string preferredFolder;    // looked in first for `file` (POSIX); Windows searches by its own rules
  bool captureOutput = true;      // standard output and error to a pipe the program reads
  bool quoteLastArgument = false; // Windows: the last argument quoted even when it needs no quotes
  // Windows: a console window of its own, shown, and no pipe (captureOutput
  // is ignored). Elsewhere the same as captureOutput = false.
  bool ownConsole = false;
};

// Calls `onStop` when the user interrupts the program at its console, with
// the number of the signal that stands for the way: SIGINT (2) for Ctrl+C and
// SIGTERM (15) for a termination request (Ctrl+Break on Windows). `onStop`
// runs inside a signal handler (POSIX) or on a thread of its own (Windows):
// it may only do what is safe there. The children still start with the
// default handling.
void CatchStopSignals(void (*onStop)(int signalNumber));

// Called once at start. A parent may hand its signal settings down through
// exec: SIGCHLD ignored would lose every child's exit status, so it goes
// back to its default. SIGPIPE is ignored, so that a standard output whose
// reader has gone (korvane ... | head -1) fails writes instead of ending the
// program mid-procedure; children still start with its default. Nothing to
// do on Windows.
void PrepareProcessSignals();

// Starts the child. Returns nullptr when it can't be started, with the
// reason in `error`. With captureOutput, the child's standard output
// and standard error both go to one pipe; no other handle of the program
// reaches it except standard input.
ChildProcess* StartChild(const ChildOptions& options, PlatformError& error);

// True while the process has not ended, and after that for as long as bytes
// wait in its pipe.
bool ChildIsRunning(ChildProcess* child);

// Bytes waiting in the pipe; 0 when none or when it can't be asked. Never blocks.
size_t ChildBytesWaiting(ChildProcess* child);

// Reads up to `count` bytes (call with count <= ChildBytesWaiting). Returns
// the number read.
size_t ChildRead(ChildProcess* child, char* buffer, size_t count);

// Blocks until output waits, the process ends, WakeWaits() is called
// (platform/clock.h), or `timeoutMs` passes. POSIX
// sleeps on the pipe itself (a process that ends while something it left
// behind holds the pipe is seen when the time is up). Windows can't wait on
// an anonymous pipe and looks again every 10 ms at the most.
void ChildAwait(ChildProcess* child, int timeoutMs);

// Asks the process to stop as Ctrl+C at its console would: POSIX sends
// SIGINT. Windows starts every child in a process group of its own and sends
// that group CTRL_BREAK (Ctrl+C can't be sent to another group); a program
// that does not catch it (SIGBREAK in the C runtime) ends at once with
// STATUS_CONTROL_C_EXIT. False when the request could not be made.
bool InterruptChild(ChildProcess* child);
// Ends the process at once (SIGKILL, TerminateProcess).
void KillChild(ChildProcess* child);

// Exit code of an ended process as a signed 32-bit value. A process killed
// by signal N gives 128 + N, as shells report it.
int32_t ChildExitCode(ChildProcess* child);

// Releases the process handle and the pipe. Does not terminate the process.
void ChildClose(ChildProcess* child);

// Starts the child in a console window of its own (captureOutput is
// ignored), waits for it to end and returns its exit code. When it can't be
// started: -1, with the reason in `error` (which is clear otherwise).
int32_t RunChildInOwnConsole(const ChildOptions& options, PlatformError& error);
