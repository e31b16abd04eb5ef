// What Windows reads from korvane.exe and korvane-cli.exe before any of their
// code runs: the manifest, the icon and the version. The test program carries
// the same manifest, so what the system made of it shows here too.
#include <gtest/gtest.h>
#include <windows.h>
#include <commctrl.h>
#include <shlwapi.h>

#include <cctype>
#include <string>
#include <vector>

#include "platform/paths.h"
#include "platform/text.h"

namespace {

// The two programs, beside each other in the build.
std::vector<std::string> Programs() {
  // korvane-cli.exe is looked for in the folder of the GUI binary named by KORVANE_BINARY.
  const std::string gui = KORVANE_BINARY;
  return {gui, FolderOf(gui) + "korvane-cli.exe"};
}

// A Linux path such as "/tmp/k.exe" becomes "Z:\tmp\k.exe". A Windows path only has its slashes
// turned into backslashes.
std::wstring WindowsPath(const std::string& path) {
  std::string out = path;
  if (!out.empty() && out[0] == '/') out = "Z:" + out;  // a Linux path seen under Wine
  for (char& c : out)
    if (c == '/') c = '\\';
  return Utf8ToWide(out);
}

// The load flags map the file for its resources only, so none of the program's code runs. The
// handle stays null when the file can't be read, and the destructor frees only a loaded one.
struct Module {
  HMODULE handle = nullptr;
  explicit Module(const std::string& path)
      : handle(LoadLibraryExW(WindowsPath(path).c_str(), nullptr,
                              LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE)) {}
  ~Module() {
    if (handle) FreeLibrary(handle);
  }
  // Returns a copy of the raw bytes of resource `id` of `type`, so the bytes outlive the module.
  // Returns an empty string when the resource is absent or can't be locked.
  std::string Resource(LPCWSTR type, int id) const {
    HRSRC found = FindResourceW(handle, MAKEINTRESOURCEW(id), type);
    if (!found) return "";
    HGLOBAL loaded = LoadResource(handle, found);
    const char* bytes = static_cast<const char*>(LockResource(loaded));
    return bytes ? std::string(bytes, SizeofResource(handle, found)) : "";
  }
};

TEST(WindowsProgram, ThemedControlsAndPerMonitorDpiAwarenessAreInForce) {
  // Common Controls 6, the themed ones: the version the process's manifest
  // binds the name to.
  HMODULE comctl = LoadLibraryW(L"comctl32.dll");
  ASSERT_NE(comctl, nullptr);
  auto getVersion = reinterpret_cast<DLLGETVERSIONPROC>(reinterpret_cast<void*>(GetProcAddress(comctl, "DllGetVersion")));
  ASSERT_NE(getVersion, nullptr);
  DLLVERSIONINFO version{};
  // cbSize must be set before the call, because DllGetVersion reads it to learn which structure it
  // fills.
  version.cbSize = sizeof version;
  ASSERT_EQ(getVersion(&version), S_OK);
  // Windows answers 6; Wine 8 answers 5.81 from the 6.0 assembly too, so
  // there the file the name was bound to tells.
  wchar_t file[MAX_PATH] = {};
  GetModuleFileNameW(comctl, file, MAX_PATH);
  std::string bound = WideToUtf8(file);
  // Lowercased so the match on the assembly folder name doesn't depend on how the path is cased.
  for (char& c : bound) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  EXPECT_TRUE(version.dwMajorVersion >= 6 || bound.find("common-controls_6595b64144ccf1df_6.0.") != std::string::npos)
      << version.dwMajorVersion << "." << version.dwMinorVersion << " " << bound;

  // Per-monitor awareness, version 2 where the system knows it.
  HMODULE user32 = GetModuleHandleW(L"user32.dll");
  using GetContext = DPI_AWARENESS_CONTEXT(WINAPI*)();
  using Equal = BOOL(WINAPI*)(DPI_AWARENESS_CONTEXT, DPI_AWARENESS_CONTEXT);
  auto getContext = reinterpret_cast<GetContext>(reinterpret_cast<void*>(GetProcAddress(user32, "GetThreadDpiAwarenessContext")));
  auto equal = reinterpret_cast<Equal>(reinterpret_cast<void*>(GetProcAddress(user32, "AreDpiAwarenessContextsEqual")));
  // Systems lacking either function skip the rest, but the controls check above has already been
  // counted.
  if (!getContext || !equal) GTEST_SKIP() << "a system without per-monitor DPI awareness";
  const DPI_AWARENESS_CONTEXT context = getContext();
  // The V1 per-monitor context is accepted as well as V2.
  EXPECT_TRUE(equal(context, DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2) ||
              equal(context, DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE));
}

TEST(WindowsProgram, BothProgramsCarryTheManifestIconAndVersion) {
  for (const std::string& program : Programs()) {
    SCOPED_TRACE(program);
    Module module(program);
    ASSERT_NE(module.handle, nullptr) << "can't read " << program;

    // The manifest checks are plain substring searches on its text, so its layout and whitespace
    // don't matter.
    const std::string manifest = module.Resource(RT_MANIFEST, 1);
    EXPECT_NE(manifest.find("Microsoft.Windows.Common-Controls"), std::string::npos);
    EXPECT_NE(manifest.find(">PerMonitorV2<"), std::string::npos);
    EXPECT_NE(manifest.find(">true<"), std::string::npos) << "system DPI awareness on older systems";
    for (const char* os : {"{35138b9a-5d96-4fbd-8e2d-a2440225f93a}", "{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}",
                           "{1f676c76-80e1-4239-95bb-83d0f6d0da78}", "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"})
      EXPECT_NE(manifest.find(os), std::string::npos) << os;

    // The icon group: 16, 32, 48 and 256 pixels (256 is written as 0).
    const std::string group = module.Resource(RT_GROUP_ICON, 1);
    ASSERT_GE(group.size(), 6u);
    // The count is the little-endian 16-bit field in bytes 4 and 5 of the 6-byte header. Each
    // 14-byte entry follows it, with the width in its first byte.
    const int count = static_cast<unsigned char>(group[4]) | static_cast<unsigned char>(group[5]) << 8;
    std::vector<int> sizes;
    // With 4 entries the group needs 6 + 4 * 14 = 62 bytes. The bound stops the loop early rather
    // than reading past a short resource, and the comparison of sizes then fails.
    for (int i = 0; i < count && 6 + 14 * (i + 1) <= static_cast<int>(group.size()); ++i) {
      const int width = static_cast<unsigned char>(group[6 + 14 * i]);
      // An entry's width is one byte, so the 256-pixel image stores 0 there.
      sizes.push_back(width == 0 ? 256 : width);
    }
    EXPECT_EQ(sizes, (std::vector<int>{16, 32, 48, 256}));

    const std::wstring path = WindowsPath(program);
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeW(path.c_str(), &ignored);
    ASSERT_GT(size, 0u);
    std::vector<char> info(size);
    ASSERT_TRUE(GetFileVersionInfoW(path.c_str(), 0, size, info.data()));
    // Yields an empty string when the entry is missing, so a failed EXPECT shows an empty value
    // rather than crashing.
    auto value = [&](const wchar_t* name) {
      wchar_t* text = nullptr;
      UINT length = 0;
      // Only the 040904B0 string table is read. Strings stored under another language or code page
      // come back empty.
      const std::wstring query = std::wstring(L"\\StringFileInfo\\040904B0\\") + name;
      if (!VerQueryValueW(info.data(), query.c_str(), reinterpret_cast<void**>(&text), &length) || !text)
        return std::string();
      return WideToUtf8(text);
    };
    EXPECT_EQ(value(L"ProductName"), "Korvane");
    EXPECT_EQ(value(L"ProductVersion"), KORVANE_VERSION);
    EXPECT_FALSE(value(L"FileDescription").empty());
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    ASSERT_TRUE(VerQueryValueW(info.data(), L"\\", reinterpret_cast<void**>(&fixed), &length));
    // Only the first three parts of the fixed version are compared. For example, dwFileVersionMS
    // 0x00010002 and dwFileVersionLS 0x00030004 give "1.2.3", so KORVANE_VERSION must have exactly
    // three parts for this check to pass.
    const std::string numbers = std::to_string(HIWORD(fixed->dwFileVersionMS)) + "." +
                                std::to_string(LOWORD(fixed->dwFileVersionMS)) + "." +
                                std::to_string(HIWORD(fixed->dwFileVersionLS));
    EXPECT_EQ(numbers, KORVANE_VERSION);
  }
}

}  // namespace
