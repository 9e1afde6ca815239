// Every picture the screens name is among the resources: each "….png"
// string in the application's and the interface kit's sources names a file
// of resources/images, so that no screen falls back to a stand-in.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "source_tree.h"

namespace {

namespace fs = std::filesystem;

// Names that are not resource lookups, or that a screen draws itself.
const std::set<std::string>& notResources() {
  static const std::set<std::string> names = {
      // The Calls tab draws these when the resources lack them (its own
      // pictures module keeps the drawings beside the names).
      "toolbar_call.png", "calls-default.png", "logo-k!messenger.png", "bgd-dialpad-24x656.png",
      "button-phonebook-normal.png", "button-phonebook-press.png", "button-dialpad-call.png",
      "button-dialpad-gray.png", "icn_list_phone.png"};
  return names;
}

// Where a name is looked up: the form toolkit's trigger buttons live in its
// own folder of the resources.
std::vector<fs::path> placesFor(const fs::path& source, const std::string& name) {
  const fs::path images = testsupport::sourcePath("resources/images");
  std::vector<fs::path> places{images / name};
  if (source.filename() == "rich_text_tables.cpp") places.push_back(images / "vexaFrame" / name);
  return places;
}

TEST(ImageNames, EveryPictureTheCodeNamesIsAmongTheResources) {
  const std::regex pngName(R"re("([A-Za-z0-9_@~.+/!-]+\.png)")re");
  int named = 0;
  std::vector<std::string> missing;
  for (const char* top : {"app", "platform/ui/src"}) {
    for (const auto& entry : fs::recursive_directory_iterator(testsupport::sourcePath(top))) {
      const auto ext = entry.path().extension();
      if (!entry.is_regular_file() || (ext != ".cpp" && ext != ".h")) continue;
      std::ifstream in(entry.path());
      std::stringstream text;
      text << in.rdbuf();
      const std::string source = text.str();
      for (std::sregex_iterator it(source.begin(), source.end(), pngName), end; it != end; ++it) {
        const std::string name = (*it)[1];
        if (notResources().count(name)) continue;
        ++named;
        bool found = false;
        for (const auto& place : placesFor(entry.path(), name)) found |= fs::is_regular_file(place);
        if (!found) missing.push_back(name + " (" + entry.path().filename().string() + ")");
      }
    }
  }
  EXPECT_GT(named, 100) << "the scan found too few names to be looking in the right place";
  std::string list;
  for (const auto& m : missing) list += "\n  " + m;
  EXPECT_TRUE(missing.empty()) << "pictures named in the code but missing from resources/images:" << list;
}

}  // namespace
