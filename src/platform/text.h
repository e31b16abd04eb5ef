// Text conversions at the edges of the program. Inside, text is UTF-8.
#pragma once
#include <cstddef>
#include <string>

// Bytes from outside (a child's console output, bytes from a serial line) as valid
// UTF-8. Windows reads them in the system's 8-bit code page. POSIX takes them
// as UTF-8 already and puts U+FFFD for each maximal part of them that is no
// character (a stray byte, a cut-off sequence, an overlong form, a surrogate).
std::string AnsiToUtf8(const std::string& bytes);

// The count of bytes at the end of `bytes` that begin a character whose rest
// has not arrived yet; they belong in front of the next piece. 0 when the
// bytes end on a whole character (or on bytes that can never become one).
size_t UnfinishedCharacterLength(const std::string& bytes);

// The line end of text files on this system: "\r\n" on Windows, "\n" elsewhere.
const char* NativeLineEnd();

#ifdef _WIN32
std::wstring Utf8ToWide(const std::string& text);
std::string WideToUtf8(const std::wstring& text);
#endif
