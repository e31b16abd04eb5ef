// Any bytes as a master program file: the line reader gives the same
// sequence of lines as a reference splitter written another way, both as a
// plain read to the end and as the upload reads (lines 1 and 2 without a
// test for the end); it always makes progress, never reads past the file,
// and a read at the end gives "".
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "programming/program_master.h"

namespace {

// The lines by the file's rules, from whole-text replacements: each CR LF
// pair becomes one LF (pairs taken left to right, as a reader meets them),
// every CR and NUL that is left becomes an LF too, and the text is cut at
// every LF. What follows the last line end is a line only when it is not
// empty.
std::vector<std::string> ReferenceLines(const std::string& bytes) {
  std::string text;
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (bytes[i] == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') continue;  // the LF ends it
    text += bytes[i] == '\r' || bytes[i] == '\0' ? '\n' : bytes[i];
  }
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
    lines.push_back(text.substr(start, end - start));
  if (start < text.size()) lines.push_back(text.substr(start));
  return lines;
}

// Reads one line, checking that the reader moved on and stayed in the file.
std::string Next(MasterProgramLines& file) {
  const size_t before = file.position;
  const bool atEnd = file.AtEnd();
  std::string line = file.ReadLine();
  if (!atEnd && file.position <= before) std::abort();  // no progress: an endless upload
  if (atEnd && (file.position != before || !line.empty())) std::abort();  // a read at the end gives ""
  if (file.position > file.bytes.size()) std::abort();
  return line;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  const std::vector<std::string> expected = ReferenceLines(bytes);

  // A plain read to the end.
  MasterProgramLines plain;
  plain.bytes = bytes;
  std::vector<std::string> lines;
  while (!plain.AtEnd()) lines.push_back(Next(plain));
  if (lines != expected) std::abort();
  if (!Next(plain).empty()) std::abort();

  // As the upload reads: two lines whatever the file holds, then to the end.
  MasterProgramLines upload;
  upload.bytes = bytes;
  std::vector<std::string> uploaded;
  for (int i = 0; i < 2; ++i) uploaded.push_back(Next(upload));
  while (!upload.AtEnd()) uploaded.push_back(Next(upload));
  std::vector<std::string> padded = expected;
  while (padded.size() < 2) padded.push_back("");
  if (uploaded != padded) std::abort();
  return 0;
}
