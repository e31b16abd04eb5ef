/*
 * Tells when a watched HEX file is due to be programmed again, and formats a file's size and age.
 * Start takes the current stamp as the programmed base. Due restarts the settle timer on any
 * change of stamp or existence, and reports due only once a stamp unlike the base has held for
 * kHexSettleMs. Programmed then makes the seen stamp the new base.
 */
#include "programming/hex_watch.h"

#include "platform/clock.h"

void HexFileWatch::Start(const std::string& hexPath, int64_t nowMs) {
  path = hexPath;
  baseExists = seenExists = ReadFileStamp(path, base);
  seen = base;
  seenSinceMs = nowMs;
}

bool HexFileWatch::Due(int64_t nowMs) {
  FileStamp now;
  const bool exists = ReadFileStamp(path, now);
  if (exists != seenExists || (exists && !(now == seen))) {
    seenExists = exists;
    seen = exists ? now : FileStamp();
    seenSinceMs = nowMs;
    return false;
  }
  // A file that went away waits for its next version.
  if (!exists) return false;
  if (baseExists && seen == base) return false;
  return nowMs - seenSinceMs >= kHexSettleMs;
}

void HexFileWatch::Programmed() {
  baseExists = seenExists;
  base = seen;
}

std::string AgeText(int64_t modifiedMs, int64_t nowMs) {
  const int64_t s = nowMs > modifiedMs ? (nowMs - modifiedMs) / 1000 : 0;
  if (s < 60) return std::to_string(s) + " s";
  if (s < 3600) return std::to_string(s / 60) + " min";
  if (s < 2 * 86400) return std::to_string(s / 3600) + " h";
  return std::to_string(s / 86400) + " days";
}

namespace {
// 12345 as "12,345".
std::string Grouped(uint64_t n) {
  std::string digits = std::to_string(n);
  std::string out;
  for (size_t i = 0; i < digits.size(); ++i) {
    // A comma goes before each digit that has a multiple of three digits from it to the end: in
    // 12345, index 2 has three left, giving 12,345.
    if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return out;
}
}  // namespace

std::string HexFileFacts(const std::string& path) {
  FileStamp stamp;
  if (!ReadFileStamp(path, stamp)) return "";
  return Grouped(stamp.size) + (stamp.size == 1 ? " byte" : " bytes") + ", modified " +
         AgeText(stamp.modifiedMs, WallClockMs()) + " ago";
}
