/*
 * Converts between UTF-8 and the UTF-16 wide strings Windows calls take, and turns bytes in the
 * system's 8-bit code page into UTF-8 by way of UTF-16. Each conversion calls the API twice: first
 * with no buffer, to learn the length, then into a string of exactly that length.
 */
#include "platform/text.h"

#include <windows.h>

std::wstring Utf8ToWide(const std::string& text) {
  if (text.empty()) return std::wstring();
  const int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring wide(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), n);
  return wide;
}

std::string WideToUtf8(const std::wstring& text) {
  if (text.empty()) return std::string();
  const int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n, nullptr, nullptr);
  return out;
}

std::string AnsiToUtf8(const std::string& bytes) {
  if (bytes.empty()) return std::string();
  const int n = MultiByteToWideChar(CP_ACP, 0, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
  std::wstring wide(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_ACP, 0, bytes.data(), static_cast<int>(bytes.size()), wide.data(), n);
  return WideToUtf8(wide);
}

size_t UnfinishedCharacterLength(const std::string& bytes) {
  // Only the double-byte code pages have characters of more than one byte;
  // walking from the start tells lead bytes from trail bytes.
  size_t i = 0;
  while (i < bytes.size()) {
    // A lead byte as the last byte still waits for its trail byte, so that one byte is held back.
    // Skipping a pair whole keeps its trail byte, which may fall in the lead range, from being
    // taken for a lead.
    if (IsDBCSLeadByte(static_cast<BYTE>(bytes[i]))) {
      if (i + 1 == bytes.size()) return 1;
      i += 2;
    } else {
      ++i;
    }
  }
  return 0;
}

const char* NativeLineEnd() { return "\r\n"; }
