// The layers of the source tree: includes go one way only,
// platform <- settings <- master <- programming <- ui, and a lower layer
// takes from ui/ only the output log and the message boxes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// The source tree is reached from the test-data folder by going up two folders and into src.
const fs::path kSourceRoot = fs::path(KORVANE_TEST_DATA) / ".." / ".." / "src";

// The order is the rank: a file may include headers from its own layer or one with a lower index.
const std::vector<std::string> kLayers = {"platform", "settings", "master", "programming", "ui"};

// Gives the folder's index in kLayers, or -1 for any folder not listed; for example "master" gives
// 2.
int LayerOf(const std::string& folder) {
  const auto it = std::find(kLayers.begin(), kLayers.end(), folder);
  return it == kLayers.end() ? -1 : static_cast<int>(it - kLayers.begin());
}

struct SourceFile {
  std::string name;     // relative to src/, e.g. "master/console.cpp"
  std::string layer;    // its first folder
  std::string text;
};

// Walks the whole tree and keeps only .h and .cpp files, read in binary so the text is exactly the
// bytes on disk; a file directly in src/ has its whole name as its layer, which LayerOf rejects.
std::vector<SourceFile> Sources() {
  std::vector<SourceFile> files;
  for (const auto& entry : fs::recursive_directory_iterator(kSourceRoot)) {
    if (!entry.is_regular_file()) continue;
    const std::string ext = entry.path().extension().string();
    if (ext != ".h" && ext != ".cpp") continue;
    SourceFile f;
    f.name = fs::relative(entry.path(), kSourceRoot).generic_string();
    f.layer = f.name.substr(0, f.name.find('/'));
    std::ifstream in(entry.path(), std::ios::binary);
    f.text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    files.push_back(std::move(f));
  }
  return files;
}

// Matches only quoted includes, so angle-bracket headers are never checked; multiline lets ^ match
// at every line start, and includes inside comments or disabled blocks are matched too.
std::vector<std::string> ProjectIncludes(const std::string& text) {
  static const std::regex include("^\\s*#\\s*include\\s*\"([^\"]+)\"", std::regex::multiline);
  std::vector<std::string> found;
  for (auto it = std::sregex_iterator(text.begin(), text.end(), include); it != std::sregex_iterator(); ++it)
    found.push_back((*it)[1].str());
  return found;
}

TEST(LayersTest, IncludesGoOnlyDownwardAndTakeOnlyTheLogAndTheBoxesFromUi) {
  const std::vector<SourceFile> files = Sources();
  // Guards against a wrong root, where an empty walk would pass every check.
  ASSERT_GT(files.size(), 20u) << "no sources under " << kSourceRoot;
  for (const SourceFile& f : files) {
    const int own = LayerOf(f.layer);
    ASSERT_GE(own, 0) << f.name << " is in no known layer";
    for (const std::string& header : ProjectIncludes(f.text)) {
      // Data the build generates beside the objects (the icon's bytes) is
      // no layer's code.
      if (header.find('/') == std::string::npos && header.size() > 4 &&
          header.compare(header.size() - 4, 4, ".inc") == 0)
        continue;
      const int other = LayerOf(header.substr(0, header.find('/')));
      EXPECT_GE(other, 0) << f.name << " includes " << header << ", which is in no known layer";
      // An unknown header gives -1 and also passes here after its failure. Example: settings (1)
      // including ui/output_log.h (4) is above its own layer and allowed only as one of the two
      // shared headers.
      if (other <= own) continue;
      const bool sharedUiHeader = header == "ui/output_log.h" || header == "ui/message_box.h";
      EXPECT_TRUE(sharedUiHeader) << f.name << " includes " << header << " from a layer above its own";
    }
  }
}

TEST(LayersTest, PlatformKnowsNothingOfTheTool) {
  for (const SourceFile& f : Sources()) {
    if (f.layer != "platform") continue;
    std::string lower = f.text;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    // Lower-cases the text first, so any spelling of the tool's name is found.
    EXPECT_EQ(lower.find("pic32prog"), std::string::npos) << f.name;
  }
}

}  // namespace
