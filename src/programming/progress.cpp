/*
 * Keeps the one shared progress record the window shows, and turns the programming tool's output
 * into phases and fractions. SetProgress clamps the fraction and bumps the change count only when
 * phase or fraction differs. BeginProgress and EndProgress stamp the run's start and end around
 * it. ToolProgressParser reads the tool's output byte by byte: the text before a line's first ':'
 * names the phase, the marks after it are counted, and each line end resets the parser.
 */
#include "programming/progress.h"

#include <cstring>

#include "platform/clock.h"
#include "ui/output_log.h"

ProgressRecord Progress;

namespace {

struct PhaseName {
  ProgressPhase phase;
  const char* text;   // as the window shows it
  const char* label;  // as the tool names it before its ':' (nullptr: it doesn't)
};

constexpr PhaseName kPhaseNames[] = {
    {ProgressPhase::Idle, "", nullptr},
    {ProgressPhase::Master, "Starting the master", nullptr},
    {ProgressPhase::AdapterProbe, "Adapter probe", "Adapter"},
    {ProgressPhase::Erase, "Erase", "Erase"},
    {ProgressPhase::ProgramFlash, "Program flash", "Program flash"},
    {ProgressPhase::ProgramBoot, "Program boot", "Program boot"},
    {ProgressPhase::VerifyFlash, "Verify flash", "Verify flash"},
    {ProgressPhase::VerifyBoot, "Verify boot", "Verify boot"},
    {ProgressPhase::Upload, "Sending the master program", nullptr},
    {ProgressPhase::Finished, "Done", nullptr},
    {ProgressPhase::Failed, "Failed", nullptr},
};

// Steps the adapter probe takes at most: 20 dots, then 20 colons.
constexpr int kProbeTries = 40;

}  // namespace

const char* PhaseText(ProgressPhase phase) {
  for (const PhaseName& p : kPhaseNames)
    if (p.phase == phase) return p.text;
  return "";
}

void SetProgress(ProgressPhase phase, double fraction) {
  if (fraction < 0) fraction = 0;
  if (fraction > 1) fraction = 1;
  if (Progress.phase == phase && Progress.fraction == fraction) return;
  Progress.phase = phase;
  Progress.fraction = fraction;
  ++Progress.changes;
}

void BeginProgress(ProgressPhase first) {
  Progress.startMs = MonotonicMs();
  Progress.endMs = 0;
  Progress.phase = ProgressPhase::Idle;  // a new run is a change even in the same phase
  SetProgress(first, 0);
}

void EndProgress() {
  Progress.endMs = MonotonicMs();
  SetProgress(ProcedureFailed ? ProgressPhase::Failed : ProgressPhase::Finished, 1);
}

int64_t ProgressElapsedMs() {
  if (Progress.phase == ProgressPhase::Idle) return 0;
  // While a run goes on, endMs is 0 and the time runs up to now; after EndProgress it stays fixed.
  const int64_t end = Progress.endMs != 0 ? Progress.endMs : MonotonicMs();
  return end - Progress.startMs;
}

std::string ElapsedText(int64_t ms) {
  const int64_t s = ms < 0 ? 0 : ms / 1000;
  if (s < 60) return std::to_string(s) + " s";
  const int64_t rest = s % 60;
  // Seconds are padded to two digits: 125000 ms gives "2 min 05 s".
  return std::to_string(s / 60) + " min " + (rest < 10 ? "0" : "") + std::to_string(rest) + " s";
}

void ToolProgressParser::Take(const char* bytes, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    const char c = bytes[i];
    if (c == '\n' || c == '\r') {
      EndLine();
      continue;
    }
    if (!labelDone) {
      if (c == ':') {
        labelDone = true;
        // The name stands right-aligned: blanks before it don't count.
        size_t from = 0;
        while (from < labelLength && label[from] == ' ') ++from;
        // A labelLength of sizeof label + 1 marks a label too long to keep; it gives length 0, so
        // no phase matches.
        const size_t length = labelLength <= sizeof label ? labelLength - from : 0;
        for (const PhaseName& p : kPhaseNames)
          if (p.label && length > 0 && std::strlen(p.label) == length && std::memcmp(p.label, label + from, length) == 0)
            phase = p.phase;
        // With no matching name the phase stays Idle, and the rest of the line is skipped until
        // its end.
        if (phase != ProgressPhase::Idle) SetProgress(phase, 0);
      } else if (labelLength < sizeof label) {
        label[labelLength++] = c;
      } else {
        labelLength = sizeof label + 1;  // too long to be a phase's name
      }
      continue;
    }
    if (phase == ProgressPhase::Idle) continue;
    switch (c) {
      case '.': ++dots; break;
      case '\b': ++backspaces; break;
      case '#': ++hashes; break;
      case ':': ++colons; break;
      default:
        // tail shifts left by one and takes c last, so it holds the latest characters that are not
        // progress marks.
        std::memmove(tail, tail + 1, sizeof tail - 1);
        tail[sizeof tail - 1] = c;
        if (std::memcmp(tail, "done", 4) == 0 || std::memcmp(tail + 2, "OK", 2) == 0) finished = true;
        break;
    }
    Publish();
  }
}

void ToolProgressParser::Publish() {
  double fraction = 0;
  if (finished) {
    fraction = 1;
  } else if (phase == ProgressPhase::AdapterProbe) {
    // The probe counts at most 20 dots plus its colons, out of 40: 20 dots and 5 colons give 25/40
    // = 0.625.
    fraction = static_cast<double>((dots < 20 ? dots : 20) + colons) / kProbeTries;
  } else if (dots > 0) {
    // Other phases show hashes over dots: 10 dots and 4 hashes give 0.4.
    fraction = static_cast<double>(hashes) / dots;
  }
  SetProgress(phase, fraction);
}

void ToolProgressParser::EndLine() {
  labelLength = 0;
  labelDone = false;
  phase = ProgressPhase::Idle;
  dots = backspaces = hashes = colons = 0;
  std::memset(tail, 0, sizeof tail);
  finished = false;
}
