// How far the procedure in progress has got: its phase, the fraction of the
// phase done and when it started. The procedures keep it up to date; the
// windows show it whenever they are served.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

enum class ProgressPhase {
  Idle,          // no procedure has run yet
  Master,        // preparing a Micromite master over its console
  AdapterProbe,  // the tool looks for the programmer on the port
  Erase,
  ProgramFlash,
  ProgramBoot,
  VerifyFlash,
  VerifyBoot,
  Upload,        // Program Master: the programmer program's lines go to the master
  Finished,      // the last procedure ended well
  Failed,        // the last procedure failed
};

struct ProgressRecord {
  ProgressPhase phase = ProgressPhase::Idle;
  double fraction = 0;   // of the phase, 0 to 1
  int64_t startMs = 0;   // MonotonicMs() when the procedure started
  int64_t endMs = 0;     // when it ended (phase Finished or Failed)
  uint32_t changes = 0;  // counts every change, for views that redraw only on one
};

extern ProgressRecord Progress;

// The phase as a user reads it ("Program flash"); "" for Idle.
const char* PhaseText(ProgressPhase phase);

// A procedure starts (phase Master or AdapterProbe, fraction 0) and ends
// (Finished or Failed by ProcedureFailed, fraction 1).
void BeginProgress(ProgressPhase first);
void EndProgress();
void SetProgress(ProgressPhase phase, double fraction);
// Milliseconds since the procedure started; up to its end once it ended.
int64_t ProgressElapsedMs();
// "12 s", "1 min 07 s".
std::string ElapsedText(int64_t ms);

// Follows the tool's standard output and sets the phase and its fraction.
// The tool names a phase at the start of a line ("Program flash: "), then
// draws its bar: n dots, n backspaces, then one '#' per step; "done" ends
// it. The adapter probe prints a '.' per try up to 20, 20 backspaces, then
// a ':' per try up to 40. Text may come in any pieces.
struct ToolProgressParser {
  void Take(const char* bytes, size_t n);

 private:
  void EndLine();
  void Publish();
  char label[16] = {};
  size_t labelLength = 0;
  bool labelDone = false;   // the ':' after the phase name was seen
  ProgressPhase phase = ProgressPhase::Idle;
  int dots = 0, backspaces = 0, hashes = 0, colons = 0;
  char tail[4] = {};        // the last letters, to see "done" and "OK"
  bool finished = false;
};
