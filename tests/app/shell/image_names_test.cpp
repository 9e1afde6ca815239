// Every picture the screens name is among the resources: each "….png"
// string in the application's and the interface kit's sources names a file
// of resources/images, and so does each name handed to the image lookup
// without its extension (the lookup adds ".png"), written in the call or in
// a named constant the call passes, so that no screen falls back to a
// stand-in.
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

struct Source {
  fs::path path;
  std::string text;
};

std::vector<Source> sources() {
  std::vector<Source> out;
  for (const char* top : {"app", "platform/ui/src"}) {
    for (const auto& entry : fs::recursive_directory_iterator(testsupport::sourcePath(top))) {
      const auto ext = entry.path().extension();
      if (!entry.is_regular_file() || (ext != ".cpp" && ext != ".h")) continue;
      std::ifstream in(entry.path());
      std::stringstream text;
      text << in.rdbuf();
      out.push_back({entry.path(), text.str()});
    }
  }
  return out;
}

// The names the image lookup is handed without an extension: as a literal
// in the call, or as a constant's literal when the call passes the constant.
std::vector<std::pair<std::string, fs::path>> namesWithoutExtension(const std::vector<Source>& all) {
  const std::regex literalCall(R"re(Image::named\(\s*"([^"]*)"\s*\))re");
  const std::regex constantCall(R"re(Image::named\(\s*(k[A-Za-z0-9_]+)\s*\))re");
  const std::regex constant(R"re(\b(k[A-Za-z0-9_]+)(\[\])?\s*=\s*"([^"]*)")re");
  std::set<std::string> passed;
  std::vector<std::pair<std::string, fs::path>> out;
  for (const auto& source : all) {
    for (std::sregex_iterator it(source.text.begin(), source.text.end(), literalCall), end; it != end; ++it)
      out.emplace_back((*it)[1], source.path);
    for (std::sregex_iterator it(source.text.begin(), source.text.end(), constantCall), end; it != end; ++it)
      passed.insert((*it)[1]);
  }
  for (const auto& source : all)
    for (std::sregex_iterator it(source.text.begin(), source.text.end(), constant), end; it != end; ++it)
      if (passed.count((*it)[1])) out.emplace_back((*it)[3], source.path);
  // Those with an extension are the quoted names the first scan checks.
  std::erase_if(out, [](const auto& name) { return fs::path(name.first).has_extension(); });
  return out;
}

bool isResource(const fs::path& source, const std::string& name) {
  for (const auto& place : placesFor(source, name))
    if (fs::is_regular_file(place)) return true;
  return false;
}

TEST(ImageNames, EveryPictureTheCodeNamesIsAmongTheResources) {
  const std::regex pngName(R"re("([A-Za-z0-9_@~.+/!-]+\.png)")re");
  int named = 0;
  std::vector<std::string> missing;
  const std::vector<Source> all = sources();
  for (const auto& source : all) {
    for (std::sregex_iterator it(source.text.begin(), source.text.end(), pngName), end; it != end; ++it) {
      const std::string name = (*it)[1];
      if (notResources().count(name)) continue;
      ++named;
      if (!isResource(source.path, name)) missing.push_back(name + " (" + source.path.filename().string() + ")");
    }
  }
  for (const auto& [name, source] : namesWithoutExtension(all)) {
    ++named;
    if (name.empty() || !isResource(source, name + ".png"))
      missing.push_back("\"" + name + "\" without extension (" + source.filename().string() + ")");
  }
  EXPECT_GT(named, 100) << "the scan found too few names to be looking in the right place";
  std::string list;
  for (const auto& m : missing) list += "\n  " + m;
  EXPECT_TRUE(missing.empty()) << "pictures named in the code but missing from resources/images:" << list;
}

// The scan of names without an extension finds both ways of writing them.
TEST(ImageNames, NamesWithoutTheirExtensionAreFoundInTheCallAndThroughAConstant) {
  const std::vector<Source> code = {
      {"a.cpp", "auto i = ui::Image::named(\"plain_name\"); auto j = ui::Image::named(\"has.png\");"},
      {"b.h", "constexpr const char* kPicture = \"constant_name\"; constexpr const char* kOther = \"unused\";"},
      {"c.cpp", "view->setImage(ui::Image::named(kPicture));"}};
  std::vector<std::string> found;
  for (const auto& [name, source] : namesWithoutExtension(code)) found.push_back(name + "@" + source.string());
  EXPECT_EQ(found, (std::vector<std::string>{"plain_name@a.cpp", "constant_name@b.h"}));
}

}  // namespace
