/*
 * Checks the settings file of Korvane: which path is chosen, the reading rules for hand-edited
 * lines, the text encodings, and that saved bytes match a default file and survive a round trip.
 * Each test runs in a fresh temporary folder that stands as the program folder, with the global
 * Settings record reset first. On Windows it checks a read-only file and a folder in the file's
 * place. Elsewhere it checks a root save that keeps the file's owner and mode, a symbolic link,
 * and the fallback to the user folder when the program folder cannot be written.
 */
#include <gtest/gtest.h>

#include <csignal>
#ifdef _WIN32
#include <windows.h>
#else
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <functional>

#include "platform/paths.h"
#include "settings/settings.h"
#include "test_support.h"

namespace {

class SettingsTest : public ::testing::Test {
 protected:
  TempFolder dir;
  void SetUp() override {
    // ProgramDirectory must be set before ChooseSettingsPath(""), since an empty name takes the
    // path from that folder; this is what puts Korvane.inf in dir.
    ProgramDirectory = dir.path;
    ChooseSettingsPath("");
    Settings = SettingsRecord();
  }
  std::string path() const { return dir.File("Korvane.inf"); }
  // Writes exactly the given bytes and loads them, so a test sees only what that file says.
  void Load(const std::string& bytes) {
    WriteFile(path(), bytes);
    LoadSettings();
  }
};

// With no file every field keeps its default, and saving them must match the stored default file
// byte for byte.
TEST_F(SettingsTest, FirstStartWritesTheThirtyDefaultLines) {
  LoadSettings();  // no file: every default
  SaveSettings();
  EXPECT_EQ(ReadFile(path()), ReadFile(KORVANE_TEST_DATA "/default-Korvane.inf"));
}

// The USB device behind the master's port has a group of its own, written
// after the others only when a device is remembered; without one the file
// is the same as before, and a group left empty is dropped again.
TEST_F(SettingsTest, TheMasterDeviceGroupIsWrittenOnlyWhenSet) {
  const std::string golden = ReadFile(KORVANE_TEST_DATA "/default-Korvane.inf");
  struct Case {
    std::string usbId, serial, group;
  };
  // A remembered USB id writes the group even with an empty serial number ("Serial number = "); an
  // empty id writes none, so the file equals the default one.
  const Case cases[] = {
      {"04D8:000A", "A50285BI", "\r\n[Master port]\r\nUSB id = 04D8:000A\r\nSerial number = A50285BI\r\n"},
      {"1A86:7523", "", "\r\n[Master port]\r\nUSB id = 1A86:7523\r\nSerial number = \r\n"},
      {"", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.usbId);
    Settings = SettingsRecord();
    Settings.MasterUsbId = c.usbId;
    Settings.MasterSerialNumber = c.serial;
    ASSERT_TRUE(SaveSettings());
    EXPECT_EQ(ReadFile(path()), golden + c.group);
    Settings = SettingsRecord();
    // Loading the file back must give the same id and serial number, including the empty ones.
    LoadSettings();
    EXPECT_EQ(Settings.MasterUsbId, c.usbId);
    EXPECT_EQ(Settings.MasterSerialNumber, c.serial);
  }
}

TEST_F(SettingsTest, HandEditedLinesLoadByTheReadingRules) {
  struct Case {
    const char* group;
    const char* line;
    std::function<void()> check;
  };
  // LineDelay refuses 50, -3 and "abc" and keeps 100, but takes the leading digits of "120ms".
  // Numbers out of range clamp to the 32-bit limits, and a '+' sign and tabs around '=' are
  // accepted. Text values are trimmed at both ends, a ';' is kept as part of the value, and only
  // the first '=' splits the line.
  const Case cases[] = {
      {"micromite", "LineDelay = 50", [] { EXPECT_EQ(Settings.LineDelay, 100); }},
      {"micromite", "LineDelay = -3", [] { EXPECT_EQ(Settings.LineDelay, 100); }},
      {"micromite", "LineDelay = abc", [] { EXPECT_EQ(Settings.LineDelay, 100); }},
      {"micromite", "LineDelay = 120ms", [] { EXPECT_EQ(Settings.LineDelay, 120); }},
      {"micromite", "LineDelay = 400", [] { EXPECT_EQ(Settings.LineDelay, 400); }},
      {"micromite", "LineDelay = 99999999999", [] { EXPECT_EQ(Settings.LineDelay, 2147483647); }},
      {"micromite", "PGD = -99999999999", [] { EXPECT_EQ(Settings.PgdPin, INT32_MIN); }},
      {"micromite", "PGD = +7", [] { EXPECT_EQ(Settings.PgdPin, 7); }},
      {"micromite", "pgd=\t 9", [] { EXPECT_EQ(Settings.PgdPin, 9); }},
      {"General", "Max port no =", [] { EXPECT_EQ(Settings.MaxPortNumber, 0); }},
      {"WINDOWS", "mainx = 5", [] { EXPECT_EQ(Settings.MainWindowX, 5); }},
      {"General", "comport =   com3  ", [] { EXPECT_EQ(Settings.ComPort, "com3"); }},
      {"General", "comport = com3 ; my port", [] { EXPECT_EQ(Settings.ComPort, "com3 ; my port"); }},
      {"General", "comport", [] { EXPECT_EQ(Settings.ComPort, ""); }},
      {"General", "HEX Folder = ", [] { EXPECT_EQ(Settings.HexFolder, ""); }},
      {"General", "HEX File = a = b", [] { EXPECT_EQ(Settings.HexFile, "a = b"); }},
      {"General", "   Master Device = Arduino", [] { EXPECT_EQ(Settings.MasterDevice, "Arduino"); }},
      {"micromite", "uM SerialSpeed = 9600 baud", [] {
         EXPECT_EQ(Settings.MicromiteSpeed, "9600 baud");
         EXPECT_EQ(Settings.SavedMicromiteSpeed, "9600 baud");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.group) + ": " + c.line);
    // Each line is read on a fresh record, so a value a case expects can only come from its own
    // line.
    Settings = SettingsRecord();
    Load(std::string("[") + c.group + "]\r\n" + c.line + "\r\n");
    c.check();
  }
}

TEST_F(SettingsTest, GroupsAndKeysAreFoundOnlyWhereTheyBelong) {
  Load(
      "MainX = 1\n"                       // before the first group: never read
      "[General]\nMainY = 2\n"            // outside its group: not found
      "[Windows]\n"
      "; MainW = 3\n"                     // a comment
      "MainH = 4\nmainh = 5\n"            // the first of two equal keys wins
      "[Windows]\nConfigX = 6\n"          // a second header is never searched
      "[Gen\xC9ral]\ncomport = com9\n"    // only A to Z fold: \xC9 is not \xE9
      "[micromite] trailing words\nPGC = 11\n"
      "[micromite\nPGD = 12\n");
  // Every key not found where it belongs keeps its default: 200, 200, 700, 200, com4 and PGD 3.
  EXPECT_EQ(Settings.MainWindowX, 200);
  EXPECT_EQ(Settings.MainWindowY, 200);
  EXPECT_EQ(Settings.MainWindowWidth, 700);
  EXPECT_EQ(Settings.MainWindowHeight, 4);
  EXPECT_EQ(Settings.ConfigWindowX, 200);
  EXPECT_EQ(Settings.ComPort, "com4");
  EXPECT_EQ(Settings.PgcPin, 11);
  EXPECT_EQ(Settings.PgdPin, 3);  // "[micromite" names the group "micromite" but comes second
}

TEST_F(SettingsTest, LineEndsOfEveryKindAreAccepted) {
  // Bare CR, bare LF, CR LF, blank lines and a last line with no end all separate lines alike.
  Load("\r\r\n[micromite]\rPGD = 5\n\n\nPGC = 6\r\n\r\nMCLR = 7");
  EXPECT_EQ(Settings.PgdPin, 5);
  EXPECT_EQ(Settings.PgcPin, 6);
  EXPECT_EQ(Settings.MclrPin, 7);
}

TEST_F(SettingsTest, Latin1WithoutMarkComesBackAsUtf8) {
  // Without the UTF-8 mark the bytes are read as Latin-1, so \xE9 becomes the two bytes \xC3\xA9.
  Load("[General]\r\nHEX Folder = /home/ren\xE9/\r\n");
  EXPECT_EQ(Settings.HexFolder, "/home/ren\xC3\xA9/");
  SaveSettings();
  const std::string written = ReadFile(path());
  // The save writes the mark first. Loading the saved file then gives the same text and does not
  // convert it twice.
  EXPECT_EQ(written.substr(0, 3), "\xEF\xBB\xBF");
  EXPECT_NE(written.find("HEX Folder = /home/ren\xC3\xA9/\r\n"), std::string::npos);
  Settings = SettingsRecord();
  LoadSettings();
  EXPECT_EQ(Settings.HexFolder, "/home/ren\xC3\xA9/");
}

TEST_F(SettingsTest, InvalidUtf8AfterTheMarkBecomesReplacementCharacters) {
  // With the mark, each byte that begins or continues no valid sequence becomes one U+FFFD: \xFF
  // and the final \xC3 give one each, \xE2\x82 gives two and \xED\xA0\x80 gives three.
  Load("\xEF\xBB\xBF[General]\r\nHEX File = a\xFF" "b\xC3\r\nHEX Folder = \xE2\x82\r\ncomport = \xED\xA0\x80x\r\n");
  EXPECT_EQ(Settings.HexFile, "a\xEF\xBF\xBD" "b\xEF\xBF\xBD");
  EXPECT_EQ(Settings.HexFolder, "\xEF\xBF\xBD\xEF\xBF\xBD");
  EXPECT_EQ(Settings.ComPort, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBDx");
}

TEST_F(SettingsTest, EveryValueSurvivesARoundTrip) {
  Settings.MainWindowX = -8;
  Settings.ConfigWindowHeight = 1234;
  Settings.MicromiteSpeed = "115200";
  Settings.LineDelay = 400;
  Settings.PgdPin = 0;
  Settings.ArduinoSpeed = "-b1";
  Settings.MasterDevice = "PIC16F1455";
  Settings.MasterProgramFile = "my prog.bas";
  Settings.HexFile = "blink.hex";
  Settings.HexFolder = "C:\\chips\\";
  Settings.MaxPortNumber = -1;
  Settings.ComPort = "/dev/ttyUSB0";
  const SettingsRecord saved = Settings;
  SaveSettings();
  // Saving, loading and saving again must give identical bytes, so no value, be it negative, a
  // path with backslashes or a name with a space, is changed on the way.
  const std::string first = ReadFile(path());
  Settings = SettingsRecord();
  LoadSettings();
  SaveSettings();
  EXPECT_EQ(ReadFile(path()), first);
  EXPECT_EQ(Settings.MainWindowX, saved.MainWindowX);
  EXPECT_EQ(Settings.ConfigWindowHeight, saved.ConfigWindowHeight);
  EXPECT_EQ(Settings.MicromiteSpeed, saved.MicromiteSpeed);
  EXPECT_EQ(Settings.LineDelay, saved.LineDelay);
  EXPECT_EQ(Settings.PgdPin, saved.PgdPin);
  EXPECT_EQ(Settings.ArduinoSpeed, saved.ArduinoSpeed);
  EXPECT_EQ(Settings.MasterDevice, saved.MasterDevice);
  EXPECT_EQ(Settings.MasterProgramFile, saved.MasterProgramFile);
  EXPECT_EQ(Settings.HexFile, saved.HexFile);
  EXPECT_EQ(Settings.HexFolder, saved.HexFolder);
  EXPECT_EQ(Settings.MaxPortNumber, saved.MaxPortNumber);
  EXPECT_EQ(Settings.ComPort, saved.ComPort);
}

// The procedures prepare a Micromite only for the exact stored spelling; the
// Configure window's looser reading does not reach them.
TEST_F(SettingsTest, OnlyTheExactSpellingMakesAMicromiteMaster) {
  // Capitals, a trailing space or another device all count as no Micromite.
  const std::pair<const char*, bool> cases[] = {
      {"micromite", true}, {"Micromite", false}, {"MICROMITE", false}, {"micromite ", false},
      {"Arduino", false},  {"PIC16F1455", false}, {"", false}};
  for (const auto& [stored, micromite] : cases) {
    Settings.MasterDevice = stored;
    EXPECT_EQ(IsMicromiteMaster(), micromite) << '"' << stored << '"';
  }
}

// A record written and read back is equal to it in every field; the loading
// starts from a record that differs in every field, so nothing is left over.
TEST_F(SettingsTest, ARecordReadBackFromItsFileEqualsItInEveryField) {
  SettingsRecord changed;
  changed.MainWindowX = -8;
  changed.MainWindowY = 2147483647;
  changed.MainWindowWidth = 1;
  changed.MainWindowHeight = -2147483647 - 1;
  changed.ConfigWindowX = 0;
  changed.ConfigWindowY = -1;
  changed.ConfigWindowWidth = 999;
  changed.ConfigWindowHeight = 1234;
  changed.MicromiteSpeed = changed.SavedMicromiteSpeed = "115200";
  changed.LineDelay = 300;
  changed.PgdPin = 0;
  changed.PgcPin = 100;
  changed.MclrPin = 7;
  changed.ArduinoSpeed = "";
  changed.MasterDevice = "PIC16F1455";
  changed.MasterProgramFile = "my prog \xC3\xA9.bas";
  changed.HexFile = "blink = fast.hex";
  changed.HexFolder = "C:\\chips\\";
  changed.MaxPortNumber = -1;
  changed.ComPort = "/dev/ttyUSB0";
  // Two passes: the default record saved and loaded over changed, then changed saved and loaded
  // over the default. The assert before each load makes sure the record it starts from differs, so
  // equality afterwards can only come from the file.
  for (const auto& [record, before] : {std::pair{SettingsRecord(), changed}, std::pair{changed, SettingsRecord()}}) {
    Settings = record;
    SaveSettings();
    Settings = before;
    ASSERT_FALSE(Settings == record);
    LoadSettings();
    EXPECT_TRUE(Settings == record) << ReadFile(path());
  }
}

#ifdef _WIN32
TEST_F(SettingsTest, AFileThatCantBeWrittenStaysAsItWas) {
  WriteFile(path(), "old");
  const std::string file = path();
  const std::wstring wide(file.begin(), file.end());  // an ASCII temporary path
  // The read-only file must keep its old bytes, and no .tmp may be left behind.
  SetFileAttributesW(wide.c_str(), FILE_ATTRIBUTE_READONLY);
  SaveSettings();
  EXPECT_EQ(ReadFile(path()), "old");
  EXPECT_FALSE(FileExists(path() + ".tmp"));
  SetFileAttributesW(wide.c_str(), FILE_ATTRIBUTE_NORMAL);
  DeleteFileW(wide.c_str());
  // With a folder where the file was, the save must leave the folder as it is and leave no .tmp
  // behind.
  CreateDirectoryW(wide.c_str(), nullptr);  // a folder in its place
  SaveSettings();
  EXPECT_TRUE(IsDirectory(path()));
  EXPECT_FALSE(FileExists(path() + ".tmp"));
}

TEST_F(SettingsTest, ASaveReplacesTheWholeFile) {
  // An old file far longer than the new settings must be replaced completely, with none of its
  // bytes left at the end.
  WriteFile(path(), std::string(100000, 'x'));
  SaveSettings();
  EXPECT_EQ(ReadFile(path()), ReadFile(KORVANE_TEST_DATA "/default-Korvane.inf"));
  EXPECT_FALSE(FileExists(path() + ".tmp"));
}
#else
// The states of the file and its folder that a save must survive (a
// read-only file, a folder that takes no new file, a folder or a link in its
// place): SettingsFileStates in test_support, run by
// SettingsFaultTest.EachStateOfTheFileGivesItsOutcomeAndLeavesNothingBehind.

// `sudo korvane` once must not leave a file the user can no longer save.
TEST_F(SettingsTest, ASaveByRootKeepsTheFilesOwnerAndMode) {
  if (geteuid() != 0) GTEST_SKIP() << "giving a file to another user needs root";
  WriteFile(path(), "[General]\r\ncomport = com7\r\n");
  // The file goes to user and group 65534 with mode 0640, and the save must keep all three.
  ASSERT_EQ(chown(path().c_str(), 65534, 65534), 0);
  ASSERT_EQ(chmod(path().c_str(), 0640), 0);
  LoadSettings();
  Settings.ComPort = "com9";
  SaveSettings();
  EXPECT_NE(ReadFile(path()).find("comport = com9\r\n"), std::string::npos);
  struct stat st{};
  ASSERT_EQ(stat(path().c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 65534u);
  EXPECT_EQ(st.st_gid, 65534u);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  // And the owner can save it again afterwards.
  chmod(dir.path.c_str(), 0777);
  AsUnprivileged([] {
    Settings.ComPort = "com11";
    SaveSettings();
  });
  EXPECT_NE(ReadFile(path()).find("comport = com11\r\n"), std::string::npos);
}

TEST_F(SettingsTest, ASymlinkKeepsPointingAtTheFileItNames) {
  TempFolder elsewhere;
  const std::string real = elsewhere.File("real.inf");
  WriteFile(real, "[General]\r\ncomport = com7\r\n");
  // The settings path is made a link to a file in another folder.
  ASSERT_EQ(symlink(real.c_str(), path().c_str()), 0);
  LoadSettings();
  EXPECT_EQ(Settings.ComPort, "com7");
  SaveSettings();
  struct stat st{};
  // lstat looks at the link itself, which must still be a link after the save, with the new text
  // in the file it names.
  ASSERT_EQ(lstat(path().c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_NE(ReadFile(real).find("comport = com7\r\n"), std::string::npos);
}

TEST_F(SettingsTest, AnUnwritableProgramFolderFallsBackToTheUserFolder) {
  TempFolder home;
  chmod(home.path.c_str(), 0777);
  // A program folder of mode 0555 cannot take a new file, so without a file already there the path
  // moves to XDG_CONFIG_HOME plus korvane/Korvane.inf.
  chmod(dir.path.c_str(), 0555);
  const std::string expected = home.path + "korvane/Korvane.inf";
  EXPECT_TRUE(AsUnprivileged([&] {
    setenv("XDG_CONFIG_HOME", home.path.c_str(), 1);
    ChooseSettingsPath("");
    // The distinct exit codes tell a wrong path apart from other failures in the unprivileged run.
    if (SettingsPath != expected) _exit(4);
    SaveSettings();
  }));
  EXPECT_TRUE(FileExists(expected));
  // The modes are put back each time, so that the next step and the folder's removal can write in
  // it.
  chmod(dir.path.c_str(), 0755);
  // With a settings file beside the program, that one is used, writable or not.
  WriteFile(path(), "");
  chmod(dir.path.c_str(), 0555);
  EXPECT_TRUE(AsUnprivileged([&] {
    setenv("XDG_CONFIG_HOME", home.path.c_str(), 1);
    ChooseSettingsPath("");
    if (SettingsPath != ProgramDirectory + "Korvane.inf") _exit(5);
  }));
  chmod(dir.path.c_str(), 0755);
}

#endif  // _WIN32

TEST_F(SettingsTest, AnExplicitSettingsFileIsUsedAndNamesTheSettingsFolder) {
  TempFolder other;
  // The file name given is used as it stands, and SettingsFolder is the folder that holds it.
  ChooseSettingsPath(other.File("lab.inf"));
  EXPECT_EQ(SettingsPath, other.File("lab.inf"));
  EXPECT_EQ(SettingsFolder(), other.path);
}

}  // namespace
