/*
 * Windows versions of the file helpers. Paths arrive and leave as UTF-8 and are widened for each
 * system call, and failures become PlatformError through SystemError and LastSystemError.
 * ReplaceFileAtomically writes a sibling "<path>.tmp" and moves it over the target. When the
 * folder refuses the new file it rewrites the target in place instead. RemoveLeftoverTemporary
 * clears that same name, and both "\\" and "/" count as separators.
 */
#include "platform/paths.h"

#include <windows.h>

#include <vector>

#include "platform/text.h"

std::string ExecutablePath() {
  std::vector<wchar_t> buffer(MAX_PATH);
  // GetModuleFileNameW returns the full buffer size when the path was cut short, so n equal to the
  // size means double and retry. A 300-character path takes a second round with 520.
  for (;;) {
    const DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n == 0) return "";
    if (n < buffer.size()) return WideToUtf8(std::wstring(buffer.data(), n));
    buffer.resize(buffer.size() * 2);
  }
}

std::string FolderOf(const std::string& path) {
  const size_t cut = path.find_last_of("\\/");
  return cut == std::string::npos ? std::string() : path.substr(0, cut + 1);
}

char PathSeparator() { return '\\'; }

namespace {
DWORD AttributesOf(const std::string& path) { return GetFileAttributesW(Utf8ToWide(path).c_str()); }
}  // namespace

bool FileExists(const std::string& path) { return AttributesOf(path) != INVALID_FILE_ATTRIBUTES; }

bool ReadFileStamp(const std::string& path, FileStamp& stamp) {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!GetFileAttributesExW(Utf8ToWide(path).c_str(), GetFileExInfoStandard, &data)) return false;
  // Folders and devices are no plain file, so they give false.
  if (data.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) return false;
  stamp.size = (static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
  const uint64_t ticks =
      (static_cast<uint64_t>(data.ftLastWriteTime.dwHighDateTime) << 32) | data.ftLastWriteTime.dwLowDateTime;
  // The write time counts 100-nanosecond ticks. Dividing by 10000 gives milliseconds, and the
  // constant moves them onto FileStamp's 1970 scale.
  stamp.modifiedMs = static_cast<int64_t>(ticks / 10000) - 11644473600000LL;
  return true;
}

bool IsDirectory(const std::string& path) {
  const DWORD a = AttributesOf(path);
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

bool IsExecutableFile(const std::string& path) {
  const DWORD a = AttributesOf(path);
  // Any existing entry that is not a folder counts, whatever its extension.
  return a != INVALID_FILE_ATTRIBUTES && !(a & FILE_ATTRIBUTE_DIRECTORY);
}

bool FolderWritable(const std::string& folder) {
  // Writability is tested by really creating a probe file, which the delete-on-close flag removes
  // when the handle closes.
  const std::string probe = (folder.empty() ? std::string(".\\") : folder) + "korvane-probe.tmp";
  HANDLE h = CreateFileW(Utf8ToWide(probe).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                         FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  CloseHandle(h);
  return true;
}

bool MakeFolders(const std::string& folder) {
  if (folder.empty() || IsDirectory(folder)) return true;
  std::string parent = folder;
  while (!parent.empty() && (parent.back() == '\\' || parent.back() == '/')) parent.pop_back();
  const size_t cut = parent.find_last_of("\\/");
  // Parents are made first, recursively, and each keeps its trailing separator. "C:\a\b\" first
  // makes "C:\a\", whose own parent "C:\" already exists.
  if (cut != std::string::npos && cut > 0 && !MakeFolders(parent.substr(0, cut + 1))) return false;
  // A failed create still succeeds when the folder exists afterwards, for example when it was made
  // in the meantime.
  return CreateDirectoryW(Utf8ToWide(folder).c_str(), nullptr) || IsDirectory(folder);
}

bool ReadWholeFile(const std::string& path, std::string& out, PlatformError& error) {
  out.clear();
  error = PlatformError();
  // Only read sharing is granted. The open fails with a sharing violation (Busy) while another
  // handle has the file open for writing, and no writer gets in during the read.
  HANDLE h = CreateFileW(Utf8ToWide(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    error = LastSystemError();
    return false;
  }
  // Only a file on a disk: a pipe, a console or a device may never end.
  if (GetFileType(h) != FILE_TYPE_DISK) {
    error = {PlatformError::Reason::NotSupported, "not a plain file"};
    CloseHandle(h);
    return false;
  }
  char chunk[65536];
  for (;;) {
    DWORD got = 0;
    if (!ReadFile(h, chunk, sizeof chunk, &got, nullptr)) {
      error = LastSystemError();
      CloseHandle(h);
      // The partial content is discarded, so `out` is empty on every false return.
      out.clear();
      return false;
    }
    if (got == 0) break;
    out.append(chunk, got);
  }
  CloseHandle(h);
  return true;
}

namespace {
// A folder that takes no new file, around a file that may be written: the
// file is rewritten where it is, since keeping the old settings would lose
// every change for good.
bool RewriteInPlace(const std::wstring& path, const std::string& content) {
  // OPEN_EXISTING requires the file to be there already. Writing starts at offset 0, and
  // SetEndOfFile cuts off the tail of a longer old content.
  HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  const bool ok = WriteFile(h, content.data(), static_cast<DWORD>(content.size()), &written, nullptr) &&
                  written == content.size() && SetEndOfFile(h) && FlushFileBuffers(h);
  // CloseHandle is evaluated first, so the handle closes even when the write failed.
  return CloseHandle(h) && ok;
}
}  // namespace

bool ReplaceFileAtomically(const std::string& path, const std::string& content, PlatformError& error) {
  error = PlatformError();
  const std::wstring target = Utf8ToWide(path);
  const DWORD attributes = GetFileAttributesW(target.c_str());
  // A write-protected file, or a folder in its place, is left as it is.
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
    error = {PlatformError::Reason::NotSupported, "not a plain file"};
    return false;
  }
  // A read-only target reports access denied without anything on disk being touched.
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY)) {
    error = SystemError(ERROR_ACCESS_DENIED);
    return false;
  }
  const std::wstring temp = target + L".tmp";
  // CREATE_ALWAYS overwrites a stale "<path>.tmp" left by an earlier run.
  HANDLE h = CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    const DWORD code = GetLastError();
    error = SystemError(static_cast<long>(code));
    // Only an access-denied error with an existing target falls back to rewriting in place. With
    // no target there is nothing to rewrite.
    if (code != ERROR_ACCESS_DENIED || attributes == INVALID_FILE_ATTRIBUTES) return false;
    if (!RewriteInPlace(target, content)) return false;
    error = PlatformError();
    return true;
  }
  DWORD written = 0;
  bool ok = WriteFile(h, content.data(), static_cast<DWORD>(content.size()), &written, nullptr) &&
            written == content.size() && FlushFileBuffers(h);
  if (!ok) error = LastSystemError();
  CloseHandle(h);
  if (ok) {
    // MOVEFILE_WRITE_THROUGH returns only after the move has reached the disk.
    ok = MoveFileExW(temp.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
    if (!ok) error = LastSystemError();
  }
  // Any failure after the temporary was created removes it, so none is left behind.
  if (!ok) DeleteFileW(temp.c_str());
  return ok;
}

void RemoveLeftoverTemporary(const std::string& path) {
  const std::wstring temp = Utf8ToWide(path) + L".tmp";
  const DWORD attributes = GetFileAttributesW(temp.c_str());
  // A folder that carries the temporary's name is left alone.
  if (attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY)) DeleteFileW(temp.c_str());
}

// Settings are kept beside the program here, so there is no user folder.
std::string UserConfigFolder() { return ""; }

std::string CurrentFolder() {
  // Called with no buffer, it returns the size needed including the terminator. The second call
  // returns the length without it, and the resize trims the string to that length.
  const DWORD n = GetCurrentDirectoryW(0, nullptr);
  std::wstring buffer(n, L'\0');
  const DWORD got = GetCurrentDirectoryW(n, buffer.data());
  buffer.resize(got);
  std::string folder = WideToUtf8(buffer);
  if (folder.empty() || (folder.back() != '\\' && folder.back() != '/')) folder += '\\';
  return folder;
}
