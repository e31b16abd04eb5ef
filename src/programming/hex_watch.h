// Programming on change: a HEX file is programmed again each time a build
// rewrites it, once its size and time have held still for a moment (a build
// writes a file in pieces).
#pragma once
#include <cstdint>
#include <string>

#include "platform/paths.h"

constexpr int64_t kHexSettleMs = 500;
// How often a watched file is looked at.
constexpr int64_t kHexWatchPollMs = 100;

struct HexFileWatch {
  std::string path;
  // The file as it was last programmed (or when watching began).
  bool baseExists = false;
  FileStamp base;
  // The file as last seen, since when (MonotonicMs).
  bool seenExists = false;
  FileStamp seen;
  int64_t seenSinceMs = 0;

  // Watches `path` from now on: as it is now counts as programmed.
  void Start(const std::string& hexPath, int64_t nowMs);
  // True when the file differs from the programmed one and has held still
  // for kHexSettleMs; the caller then programs it and calls Programmed().
  bool Due(int64_t nowMs);
  // The file as last seen has been programmed.
  void Programmed();
};

// "12 s", "5 min", "3 h", "2 days": how long ago a file time lies.
std::string AgeText(int64_t modifiedMs, int64_t nowMs);
// "12,345 bytes, modified 12 s ago", or "" when there is no such file.
std::string HexFileFacts(const std::string& path);
