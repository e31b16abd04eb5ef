#include "platform/text.h"

namespace {

constexpr const char* kReplacement = "\xEF\xBF\xBD";

// Length of the sequence a lead byte starts, and the range its second byte
// must lie in; 0 for a byte that starts none.
struct Lead {
  int length;
  unsigned char low, high;
};

Lead LeadOf(unsigned char b) {
  if (b >= 0xC2 && b <= 0xDF) return {2, 0x80, 0xBF};
  if (b == 0xE0) return {3, 0xA0, 0xBF};  // no overlong forms
  if (b == 0xED) return {3, 0x80, 0x9F};  // no surrogates
  if (b >= 0xE1 && b <= 0xEF) return {3, 0x80, 0xBF};
  if (b == 0xF0) return {4, 0x90, 0xBF};
  if (b >= 0xF1 && b <= 0xF3) return {4, 0x80, 0xBF};
  if (b == 0xF4) return {4, 0x80, 0x8F};  // nothing above U+10FFFF
  return {0, 0, 0};
}

// How many bytes from `i` on belong to a well-formed start of the sequence
// its lead byte begins (at most the whole sequence); 0 when `i` holds no lead.
int WellFormedPart(const std::string& s, size_t i, Lead& lead) {
  lead = LeadOf(static_cast<unsigned char>(s[i]));
  if (lead.length == 0) return 0;
  int k = 1;
  while (k < lead.length && i + k < s.size()) {
    const unsigned char c = static_cast<unsigned char>(s[i + k]);
    const unsigned char low = k == 1 ? lead.low : 0x80, high = k == 1 ? lead.high : 0xBF;
    if (c < low || c > high) break;
    ++k;
  }
  return k;
}

}  // namespace

std::string AnsiToUtf8(const std::string& bytes) {
  std::string out;
  out.reserve(bytes.size());
  size_t i = 0;
  while (i < bytes.size()) {
    const unsigned char b = static_cast<unsigned char>(bytes[i]);
    if (b < 0x80) {
      // A run of ASCII goes in at once.
      size_t j = i + 1;
      while (j < bytes.size() && static_cast<unsigned char>(bytes[j]) < 0x80) ++j;
      out.append(bytes, i, j - i);
      i = j;
      continue;
    }
    Lead lead;
    const int part = WellFormedPart(bytes, i, lead);
    if (part > 0 && part == lead.length) {
      out.append(bytes, i, static_cast<size_t>(part));
      i += static_cast<size_t>(part);
    } else {
      out += kReplacement;
      i += part > 0 ? static_cast<size_t>(part) : 1;
    }
  }
  return out;
}

size_t UnfinishedCharacterLength(const std::string& bytes) {
  const size_t n = bytes.size();
  for (size_t back = 1; back <= 3 && back <= n; ++back) {
    const size_t i = n - back;
    const unsigned char b = static_cast<unsigned char>(bytes[i]);
    if (b >= 0x80 && b < 0xC0) continue;  // a continuation byte: look further back
    Lead lead;
    const int part = WellFormedPart(bytes, i, lead);
    return (part == static_cast<int>(back) && part < lead.length) ? back : 0;
  }
  return 0;
}

const char* NativeLineEnd() { return "\n"; }
