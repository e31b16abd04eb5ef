// Micromite console operations shared by the procedures and the exit.
#pragma once
#include <cstdint>
#include <string>

// Ctrl-C with the given wait; returns the reply.
std::string SendBreak(int64_t delayMs, bool stoppable = true);
// Moves the master and MasterLink to 115200 baud when they are not there.
// False when the port could not be opened again after the switch, or a stop
// request came (the master is then taken to run at 115200, the link closed).
bool SwitchTo115200(bool logReply);
// When a stop was requested, ends the procedure at the master: Ctrl-C goes
// to it when its port is open, the port is closed, and the log says so.
// True when it did.
bool StoppedAtMaster();
// After RUN: asks the program the master now runs whether it is the
// programmer ('>' at 115200, answered with '<' within 2 s). True when it
// answered; false when not, or on a stop request, or with no link.
bool MasterAnswersAsProgrammer();
// Asks whether to put a switched Micromite back to its configured speed.
void OfferSpeedRestore();

// The user's last answer to the speed question, and whether the next
// questions are answered with it without asking (programming on change).
struct SpeedAnswerRecord {
  bool known = false;
  bool restore = false;
  bool reuse = false;
};
extern SpeedAnswerRecord SpeedAnswer;
// True when the exit (or the end of Program Target) should offer the restore:
// a "micromite" master whose speed differs from the configured one.
bool SpeedRestorePending();
