/*
 * Reads and writes the program's settings, a grouped "key = value" text file, and maps them onto
 * the global Settings record. A SettingsFile holds the file as a list of entries (groups,
 * comments, keys). Reading parses the whole file into that list, and each lookup searches the keys
 * after the selected group up to the next group. Writing appends entries, and Close turns them
 * into text and replaces the file. The kSettingsKeys and kSettingsLists tables drive both
 * directions, so ReadSettingsFrom and WriteSettingsTo visit the same keys in the same order. A
 * file starting with a UTF-8 byte-order mark is read as UTF-8, any other file as Latin-1, and what
 * is written is always UTF-8 with the mark and CR LF line ends.
 */
#include "settings/settings.h"

#include <cstring>

#include "platform/paths.h"
#include "ui/message_box.h"

SettingsRecord Settings;
std::string ProgramDirectory;
std::string SettingsPath;
// When set and it returns true, SaveSettings copies the four values into the main window fields
// before writing. When null or false, the stored values are written unchanged.
bool (*MainWindowGeometrySource)(int32_t&, int32_t&, int32_t&, int32_t&) = nullptr;

namespace {

const char kFileName[] = "Korvane.inf";

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

char FoldAsciiLetter(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Encodes one code point in 1 to 4 bytes by its range. For example, 0xE9 is below 0x800, so it
// becomes 0xC0|(0xE9>>6) = 0xC3, then 0x80|(0xE9&0x3F) = 0xA9.
void AppendUtf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// Latin-1: every byte is the character of the same number.
std::string Latin1ToUtf8(const std::string& bytes, size_t from) {
  std::string out;
  out.reserve(bytes.size() - from);
  // Each byte becomes a code point below 0x100, so the output is one or two bytes per input byte.
  for (size_t i = from; i < bytes.size(); ++i) AppendUtf8(out, static_cast<unsigned char>(bytes[i]));
  return out;
}

// UTF-8 as it is, except that every byte that does not belong to a valid,
// shortest-form sequence becomes U+FFFD. The result is always valid UTF-8.
std::string ValidUtf8(const std::string& bytes, size_t from) {
  std::string out;
  out.reserve(bytes.size() - from);
  size_t i = from;
  const size_t n = bytes.size();
  while (i < n) {
    const unsigned char c = static_cast<unsigned char>(bytes[i]);
    size_t len = 0;
    uint32_t cp = 0, min = 0;
    if (c < 0x80) {
      out += static_cast<char>(c);
      ++i;
      continue;
    } else if ((c & 0xE0) == 0xC0) {
      len = 2, cp = c & 0x1F, min = 0x80;
    } else if ((c & 0xF0) == 0xE0) {
      len = 3, cp = c & 0x0F, min = 0x800;
    } else if ((c & 0xF8) == 0xF0) {
      len = 4, cp = c & 0x07, min = 0x10000;
    }
    // A sequence cut off by the end of the text fails here instead of reading past the end.
    bool ok = len > 0 && i + len <= n;
    for (size_t k = 1; ok && k < len; ++k) {
      const unsigned char d = static_cast<unsigned char>(bytes[i + k]);
      if ((d & 0xC0) != 0x80) ok = false;
      cp = (cp << 6) | (d & 0x3F);
    }
    // The minimum rejects overlong forms: C0 AF decodes to 0x2F, below 0x80, so it is refused.
    // Surrogates and values above 0x10FFFF are refused as well.
    ok = ok && cp >= min && cp <= 0x10FFFF && !(cp >= 0xD800 && cp <= 0xDFFF);
    if (ok) {
      out.append(bytes, i, len);
      i += len;
    } else {
      out += "\xEF\xBF\xBD";
      ++i;
    }
  }
  return out;
}

std::string TrimBlanks(const std::string& s) {
  size_t a = 0, b = s.size();
  while (a < b && IsBlank(s[a])) ++a;
  while (b > a && IsBlank(s[b - 1])) --b;
  return s.substr(a, b - a);
}

}  // namespace

// Case is folded for ASCII letters only; other bytes, including UTF-8 ones, must match exactly.
bool SameSettingsName(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (FoldAsciiLetter(a[i]) != FoldAsciiLetter(b[i])) return false;
  return true;
}

// Skips leading blanks, takes an optional sign, then digits up to the first non-digit. No digits
// gives 0, and "12abc" gives 12. Values beyond the int32 range clamp to it: "-3000000000" gives
// -2147483648.
int32_t ParseSettingsInteger(const std::string& value) {
  size_t i = 0;
  while (i < value.size() && IsBlank(value[i])) ++i;
  bool negative = false;
  if (i < value.size() && (value[i] == '+' || value[i] == '-')) negative = value[i++] == '-';
  int64_t magnitude = 0;
  const int64_t limit = negative ? 2147483648LL : 2147483647LL;
  for (; i < value.size() && value[i] >= '0' && value[i] <= '9'; ++i) {
    magnitude = magnitude * 10 + (value[i] - '0');
    // A positive value reaching exactly 2147483647 also stops here, with the same result.
    if (magnitude >= limit) {  // saturate; the rest of the digits can't matter
      magnitude = limit;
      break;
    }
  }
  return static_cast<int32_t>(negative ? -magnitude : magnitude);
}

// ---- reading ------------------------------------------------------------

bool SettingsFile::OpenForReading(const std::string& path) {
  entries.clear();
  current = -1;
  writing = false;
  std::string bytes;
  // Whatever ReadWholeFile left in `bytes` is parsed even when it reports failure; the return
  // value only passes that result on.
  const bool ok = ReadWholeFile(path, bytes, error);
  ParseBytes(bytes);
  return ok;
}

void SettingsFile::ParseBytes(const std::string& bytes) {
  entries.clear();
  current = -1;
  // The byte-order mark alone decides the decoding. Without it, each byte is taken as Latin-1, so
  // a UTF-8 file lacking the mark reads as Latin-1 text.
  const bool bom = bytes.size() >= 3 && bytes.compare(0, 3, "\xEF\xBB\xBF") == 0;
  const std::string text = bom ? ValidUtf8(bytes, 3) : Latin1ToUtf8(bytes, 0);

  size_t pos = 0;
  const size_t n = text.size();
  // Any run of CR and LF ends a line, so empty lines vanish and CR, LF and CR LF files parse
  // alike. Leading blanks are dropped from each line.
  while (pos < n) {
    size_t end = pos;
    while (end < n && text[end] != '\r' && text[end] != '\n') ++end;
    size_t start = pos;
    while (start < end && IsBlank(text[start])) ++start;
    const std::string line = text.substr(start, end - start);
    pos = end;
    while (pos < n && (text[pos] == '\r' || text[pos] == '\n')) ++pos;

    if (line.empty()) continue;
    if (line[0] == ';') {
      // Drops the ';' and one following space, the inverse of the "; " that Content writes.
      entries.push_back({Kind::Comment, line.substr(line.size() > 1 && line[1] == ' ' ? 2 : 1), ""});
    } else if (line[0] == '[') {
      const size_t close = line.find(']', 1);
      // A group line without ']' takes the rest of the line as its name.
      entries.push_back({Kind::Group, close == std::string::npos ? line.substr(1) : line.substr(1, close - 1), ""});
    } else {
      // A line without '=' becomes a key with an empty value. Trailing blanks are cut from the
      // key, but the value keeps its own; ReadText trims them later.
      const size_t eq = line.find('=');
      std::string key = eq == std::string::npos ? line : line.substr(0, eq);
      while (!key.empty() && IsBlank(key.back())) key.pop_back();
      std::string value;
      if (eq != std::string::npos) {
        size_t v = eq + 1;
        while (v < line.size() && IsBlank(line[v])) ++v;
        value = line.substr(v);
      }
      entries.push_back({Kind::Key, std::move(key), std::move(value)});
    }
  }
}

// In writing mode, every call appends a new group entry. In reading mode, the first group whose
// name matches ignoring ASCII case is selected, and any later duplicates are never seen. When no
// group matches, current is -1 and every read returns its fallback.
void SettingsFile::SelectGroup(const std::string& name) {
  if (writing) {
    entries.push_back({Kind::Group, name, ""});
    current = static_cast<long>(entries.size()) - 1;
    return;
  }
  current = -1;
  for (size_t i = 0; i < entries.size(); ++i) {
    if (entries[i].kind == Kind::Group && SameSettingsName(entries[i].name, name)) {
      current = static_cast<long>(i);
      return;
    }
  }
}

namespace {
// Looks only between the selected group and the next one; among duplicate keys in that span, the
// first wins.
const SettingsFile::Entry* FindKey(const SettingsFile& file, const std::string& key) {
  if (file.current < 0) return nullptr;
  for (size_t i = static_cast<size_t>(file.current) + 1; i < file.entries.size(); ++i) {
    const SettingsFile::Entry& e = file.entries[i];
    if (e.kind == SettingsFile::Kind::Group) break;
    if (e.kind == SettingsFile::Kind::Key && SameSettingsName(e.name, key)) return &e;
  }
  return nullptr;
}
}  // namespace

int32_t SettingsFile::ReadInteger(const std::string& key, int32_t fallback) const {
  const Entry* e = FindKey(*this, key);
  return e ? ParseSettingsInteger(e->value) : fallback;
}

std::string SettingsFile::ReadText(const std::string& key, const std::string& fallback) const {
  const Entry* e = FindKey(*this, key);
  return e ? TrimBlanks(e->value) : fallback;
}

// ---- writing ------------------------------------------------------------

void SettingsFile::CreateForWriting(const std::string& path) {
  entries.clear();
  current = -1;
  writing = true;
  writePath = path;
}

void SettingsFile::WriteComment(const std::string& text) { entries.push_back({Kind::Comment, text, ""}); }

void SettingsFile::WriteInteger(const std::string& key, int32_t value) {
  entries.push_back({Kind::Key, key, std::to_string(value)});
}

void SettingsFile::WriteText(const std::string& key, const std::string& value) {
  entries.push_back({Kind::Key, key, value});
}

// For example, group "General" with comport = COM3 gives "[General]\r\ncomport = COM3\r\n". Every
// group after the first is preceded by an empty line.
std::string SettingsFile::Content() const {
  std::string out = "\xEF\xBB\xBF\r\n";
  bool firstGroup = true;
  for (const Entry& e : entries) {
    switch (e.kind) {
      case Kind::Group:
        if (!firstGroup) out += "\r\n";
        firstGroup = false;
        out += "[" + e.name + "]\r\n";
        break;
      case Kind::Comment:
        out += "; " + e.name + "\r\n";
        break;
      case Kind::Key:
        out += e.name + " = " + e.value + "\r\n";
        break;
    }
  }
  return out;
}

// Only writing mode touches the disk; after reading it returns true. Either way the entries are
// cleared, so the object can be opened again.
bool SettingsFile::Close() {
  bool ok = true;
  if (writing) {
    MakeFolders(FolderOf(writePath));
    ok = ReplaceFileAtomically(writePath, Content(), error);
  }
  entries.clear();
  current = -1;
  writing = false;
  return ok;
}

// ---- the record -----------------------------------------------------------

bool IsMicromiteMaster() { return Settings.MasterDevice == "micromite"; }

void SetProgramDirectory() {
  ProgramDirectory = FolderOf(ExecutablePath());
  // Falls back to the current folder when the executable's folder is unknown.
  if (ProgramDirectory.empty()) ProgramDirectory = CurrentFolder();
}

void ChooseSettingsPath(const std::string& explicitPath) {
  if (!explicitPath.empty()) {
    // A leading slash or backslash, or a drive letter's ':' in the second place, makes the path
    // absolute. Any other path is joined to the current folder.
    const bool absolute = explicitPath[0] == '/' || explicitPath[0] == '\\' ||
                          (explicitPath.size() > 1 && explicitPath[1] == ':');
    SettingsPath = absolute ? explicitPath : CurrentFolder() + explicitPath;
    return;
  }
  SettingsPath = ProgramDirectory + kFileName;
  const std::string user = UserConfigFolder();
  // The user's folder is chosen only when it is known, no file exists beside the program and the
  // program's folder can't be written.
  if (!user.empty() && !FileExists(SettingsPath) && !FolderWritable(ProgramDirectory))
    SettingsPath = user + kFileName;
}

std::string SettingsFolder() {
  const std::string folder = FolderOf(SettingsPath);
  return folder.empty() ? ProgramDirectory : folder;
}

namespace {

// Every stored setting: its group, the comment written before it, its key
// and the member of the record it holds (a number or a text). Groups come
// together, in the order they are written.
struct SettingsKey {
  const char* group;
  const char* comment;  // nullptr: none
  const char* key;
  int32_t SettingsRecord::*integer;
  std::string SettingsRecord::*text;
  bool onlyWhenSet = false;  // its group is written only when one of its keys holds a text
};

constexpr SettingsKey kSettingsKeys[] = {
    {"Windows", "Main Window", "MainX", &SettingsRecord::MainWindowX, nullptr},
    {"Windows", nullptr, "MainY", &SettingsRecord::MainWindowY, nullptr},
    {"Windows", nullptr, "MainW", &SettingsRecord::MainWindowWidth, nullptr},
    {"Windows", nullptr, "MainH", &SettingsRecord::MainWindowHeight, nullptr},
    {"Windows", "Config Window", "ConfigX", &SettingsRecord::ConfigWindowX, nullptr},
    {"Windows", nullptr, "ConfigY", &SettingsRecord::ConfigWindowY, nullptr},
    {"Windows", nullptr, "ConfigW", &SettingsRecord::ConfigWindowWidth, nullptr},
    {"Windows", nullptr, "ConfigH", &SettingsRecord::ConfigWindowHeight, nullptr},
    {"micromite", nullptr, "uM SerialSpeed", nullptr, &SettingsRecord::MicromiteSpeed},
    {"micromite", nullptr, "LineDelay", &SettingsRecord::LineDelay, nullptr},
    {"micromite", nullptr, "PGD", &SettingsRecord::PgdPin, nullptr},
    {"micromite", nullptr, "PGC", &SettingsRecord::PgcPin, nullptr},
    {"micromite", nullptr, "MCLR", &SettingsRecord::MclrPin, nullptr},
    {"Arduino", nullptr, "A SerialSpeed", nullptr, &SettingsRecord::ArduinoSpeed},
    {"General", nullptr, "Master Device", nullptr, &SettingsRecord::MasterDevice},
    {"General", nullptr, "MM Program", nullptr, &SettingsRecord::MasterProgramFile},
    {"General", nullptr, "HEX File", nullptr, &SettingsRecord::HexFile},
    {"General", nullptr, "HEX Folder", nullptr, &SettingsRecord::HexFolder},
    {"General", nullptr, "Max port no", &SettingsRecord::MaxPortNumber, nullptr},
    {"General", nullptr, "comport", nullptr, &SettingsRecord::ComPort},
    {"Master port", nullptr, "USB id", nullptr, &SettingsRecord::MasterUsbId, true},
    {"Master port", nullptr, "Serial number", nullptr, &SettingsRecord::MasterSerialNumber, true},
};

// True when a group written only when set holds something to write.
bool GroupIsSet(const SettingsRecord& s, const char* group) {
  for (const SettingsKey& k : kSettingsKeys)
    if (std::strcmp(k.group, group) == 0 && k.text && !(s.*k.text).empty()) return true;
  return false;
}
// Lists of texts: each in a group of its own, after the groups above, as
// keys <prefix>1 to <prefix><max>. The group is written only when the list
// holds something, so a file without such a list stays as it was.
struct SettingsList {
  const char* group;
  const char* keyPrefix;
  size_t max;
  std::vector<std::string> SettingsRecord::*list;
};

constexpr SettingsList kSettingsLists[] = {
    {"Recent Files", "File", kRecentHexFiles, &SettingsRecord::RecentHexFiles},
};

void ReadSettingsFrom(SettingsFile& file);
void WriteSettingsTo(SettingsFile& file);
}  // namespace

// Moves `path` to the front and drops its other copies, keeping at most kRecentHexFiles entries.
// For example, [a, b, c] with b gives [b, a, c].
void RememberRecentHexFile(const std::string& path) {
  std::vector<std::string>& recent = Settings.RecentHexFiles;
  std::vector<std::string> kept = {path};
  for (const std::string& p : recent)
    if (p != path && kept.size() < kRecentHexFiles) kept.push_back(p);
  recent = kept;
}

void LoadSettings() {
  if (SettingsPath.empty()) ChooseSettingsPath("");
  RemoveLeftoverTemporary(SettingsPath);
  SettingsFile file;
  file.OpenForReading(SettingsPath);  // a missing file reads as an empty one
  ReadSettingsFrom(file);
}

void ReadSettings(const std::string& fileBytes) {
  SettingsFile file;
  file.ParseBytes(fileBytes);
  ReadSettingsFrom(file);
}

namespace {
void ReadSettingsFrom(SettingsFile& file) {
  // Fallbacks come from a freshly built record, so a missing key takes its default, not the value
  // Settings held before.
  const SettingsRecord defaults;
  SettingsRecord& s = Settings;
  const char* group = nullptr;
  for (const SettingsKey& k : kSettingsKeys) {
    if (!group || std::strcmp(group, k.group) != 0) file.SelectGroup(group = k.group);
    if (k.integer)
      s.*k.integer = file.ReadInteger(k.key, defaults.*k.integer);
    else
      s.*k.text = file.ReadText(k.key, defaults.*k.text);
  }
  for (const SettingsList& l : kSettingsLists) {
    file.SelectGroup(l.group);
    std::vector<std::string>& list = s.*l.list;
    list.clear();
    // Empty or missing numbered keys are skipped, so File1, File3 reads as a two-entry list with
    // no gap.
    for (size_t i = 1; i <= l.max; ++i) {
      const std::string value = file.ReadText(l.keyPrefix + std::to_string(i), "");
      if (!value.empty()) list.push_back(value);
    }
  }
  file.Close();

  // LineDelay is raised to at least 100, whatever the file holds.
  if (s.LineDelay < 100) s.LineDelay = 100;
  s.SavedMicromiteSpeed = s.MicromiteSpeed;
}
}  // namespace

bool SaveSettings() {
  SettingsRecord& s = Settings;
  if (MainWindowGeometrySource) {
    int32_t x, y, w, h;
    if (MainWindowGeometrySource(x, y, w, h)) {
      s.MainWindowX = x;
      s.MainWindowY = y;
      s.MainWindowWidth = w;
      s.MainWindowHeight = h;
    }
  }
  if (SettingsPath.empty()) ChooseSettingsPath("");
  SettingsFile file;
  file.CreateForWriting(SettingsPath);
  WriteSettingsTo(file);
  if (file.Close()) return true;
  ReportDetail("can't save the settings to " + SettingsPath + ": " + Describe(file.error));
  return false;
}

// Builds the text with an empty path and never calls Close, so no file is written.
std::string SettingsFileBytes() {
  SettingsFile file;
  file.CreateForWriting("");
  WriteSettingsTo(file);
  return file.Content();
}

namespace {
void WriteSettingsTo(SettingsFile& file) {
  const SettingsRecord& s = Settings;
  const char* group = nullptr;
  for (const SettingsKey& k : kSettingsKeys) {
    // Every key of a group marked onlyWhenSet is skipped, the group line included, when none of
    // its texts is set.
    if (k.onlyWhenSet && !GroupIsSet(s, k.group)) continue;
    if (!group || std::strcmp(group, k.group) != 0) file.SelectGroup(group = k.group);
    if (k.comment) file.WriteComment(k.comment);
    if (k.integer)
      file.WriteInteger(k.key, s.*k.integer);
    else
      file.WriteText(k.key, s.*k.text);
  }
  for (const SettingsList& l : kSettingsLists) {
    const std::vector<std::string>& list = s.*l.list;
    // An empty list writes no group at all, matching the reading, which finds no keys and leaves
    // the list empty.
    if (list.empty()) continue;
    file.SelectGroup(l.group);
    for (size_t i = 0; i < list.size() && i < l.max; ++i)
      file.WriteText(l.keyPrefix + std::to_string(i + 1), list[i]);
  }
}
}  // namespace
