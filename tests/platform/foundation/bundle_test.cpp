// Bundle: information keys, resource paths, localisation fallbacks and the
// run-time "URLs" overrides.
#include "fnd/bundle.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <thread>
#include <vector>

#include "fnd/paths.h"
#include "fnd/text.h"

namespace fnd {
namespace {

// Checks how Bundle finds texts, information keys and files in the resource folder that Paths
// names. Each test gets a fresh folder of small JSON tables, written before Paths is pointed at
// it. The folder setting and the run-time overrides belong to the whole process, so TearDown
// clears the overrides and restores the earlier folder before deleting the test's own.
class BundleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    original_ = Paths::resources();
    dir_ = Paths::tmp() / ("resources-" + uuidString());
    std::filesystem::create_directories(dir_ / "Emoticons");
    write("Localizable.strings.json",
          R"({"Sign In":"Anmelden","Count %d":"%d Stück","Not text":5})");
    write("URLs.strings.json", R"({"messenger.example.com":"127.0.0.1:8080"})");
    // Differs from the table above only in the case of one letter, so the file system must tell
    // the two names apart.
    write("URLS.strings.json", R"({"content.example.com":"127.0.0.1:9090"})");
    write("Broken.strings.json", R"({"a":)");
    write("Info.json", R"({"CFBundleVersion":"345","KillswitchString":"ks"})");
    write("ring.mp3", "x");
    Paths::setResources(dir_);
    Bundle::resetOverrides();
  }
  void TearDown() override {
    Bundle::resetOverrides();
    Paths::setResources(original_);
    std::filesystem::remove_all(dir_);
  }
  void write(const std::string& name, const std::string& text) {
    // The temporary stream closes at the end of the statement, so the file is complete before any
    // lookup reads it.
    std::ofstream(dir_ / name, std::ios::binary | std::ios::trunc) << text;
  }

  std::filesystem::path original_, dir_;
};

TEST_F(BundleTest, LocalizedFallsBackToDefaultThenKey) {
  struct Case {
    const char* key;
    const char* table;
    const char* defaultValue;
    const char* expected;
  } cases[] = {
      {"Sign In", "Localizable", "", "Anmelden"},
      {"Sign In", "Localizable", "ignored default", "Anmelden"},
      {"Count %d", "Localizable", "", "%d St\xc3\xbc" "ck"},
      {"Missing", "Localizable", "", "Missing"},
      {"Missing", "Localizable", "Fallback", "Fallback"},
      {"Not text", "Localizable", "", "Not text"},          // non-text entries are ignored
      {"Sign In", "NoSuchTable", "", "Sign In"},
      {"a", "Broken", "", "a"},                             // unreadable table: empty
      {"messenger.example.com", "URLs", "", "127.0.0.1:8080"},
      {"messenger.example.com", "URLS", "", "messenger.example.com"},  // a different table
      {"content.example.com", "URLS", "", "127.0.0.1:9090"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.table) + "/" + c.key);
    // A text in the table wins, then a default that is not empty, then the key itself.
    EXPECT_EQ(Bundle::localized(c.key, c.table, c.defaultValue), c.expected);
  }
  EXPECT_EQ(localized("Sign In"), "Anmelden");
  EXPECT_EQ(localized("Unknown text"), "Unknown text");
}

TEST_F(BundleTest, RunTimeOverridesWinAndCanBeReset) {
  Bundle::setLocalized("URLs", "messenger.example.com", "127.0.0.1:4000");
  Bundle::setLocalized("URLs", "relay.example.com", "127.0.0.1:4001");
  Bundle::setLocalized("Localizable", "Sign In", "Log in");
  EXPECT_EQ(Bundle::localized("messenger.example.com", "URLs"), "127.0.0.1:4000");
  EXPECT_EQ(Bundle::localized("relay.example.com", "URLs"), "127.0.0.1:4001");
  EXPECT_EQ(Bundle::localized("relay.example.com", "URLS"), "relay.example.com");
  EXPECT_EQ(localized("Sign In"), "Log in");
  // Overridden keys return to the file's text; relay.example.com was in no file, so it falls back
  // to its key.
  Bundle::resetOverrides();
  EXPECT_EQ(Bundle::localized("messenger.example.com", "URLs"), "127.0.0.1:8080");
  EXPECT_EQ(Bundle::localized("relay.example.com", "URLs"), "relay.example.com");
}

TEST_F(BundleTest, TablesAreLoadedOncePerResourceFolder) {
  EXPECT_EQ(localized("Sign In"), "Anmelden");
  write("Localizable.strings.json", R"({"Sign In":"changed"})");
  EXPECT_EQ(localized("Sign In"), "Anmelden");  // cached

  std::filesystem::path other = dir_ / "other";
  std::filesystem::create_directories(other);
  std::ofstream(other / "Localizable.strings.json") << R"({"Sign In":"Connexion"})";
  // The cache belongs to the folder: a new one brings its own texts, where rewriting a file in the
  // old one did not.
  Paths::setResources(other);
  EXPECT_EQ(localized("Sign In"), "Connexion");
  // The built-in default, not the 345 of the fixture's Info.json, so information keys follow the
  // folder too.
  EXPECT_EQ(Bundle::info("CFBundleVersion").toString(), "1");  // no Info.json there
}

// Without a folder set in code, the tables follow $MESSENGER_RESOURCES as
// it changes between texts, and come back to the folder set in code after.
TEST_F(BundleTest, TablesFollowTheResourceVariable) {
  const char* before = std::getenv("MESSENGER_RESOURCES");
  // Copied because later setenv calls may invalidate the pointer from getenv. An unset and an
  // empty variable both become "" and are both left unset at the end.
  const std::string saved = before ? before : "";
  std::vector<std::filesystem::path> folders;
  for (const char* text : {"Connexion", "Accedi"}) {
    folders.push_back(dir_ / text);
    std::filesystem::create_directories(folders.back());
    // Each folder is named after its own translation, so the folder name serves as the expected
    // text below.
    std::ofstream(folders.back() / "Localizable.strings.json") << R"({"Sign In":")" << text << R"("})";
  }
  EXPECT_EQ(localized("Sign In"), "Anmelden");
  // An empty path withdraws the folder set in code, which would otherwise win over the variable.
  Paths::setResources({});
  // The second round goes back to folders that were already read, so a change must be noticed in
  // both directions.
  for (int round = 0; round < 2; ++round) {
    for (const auto& folder : folders) {
      ASSERT_EQ(setenv("MESSENGER_RESOURCES", folder.c_str(), 1), 0);
      EXPECT_EQ(localized("Sign In"), folder.filename().string());
    }
  }
  // The variable still names the "Accedi" folder here, so this shows that the folder set in code
  // takes precedence.
  Paths::setResources(dir_);
  EXPECT_EQ(localized("Sign In"), "Anmelden");
  if (saved.empty()) {
    unsetenv("MESSENGER_RESOURCES");
  } else {
    setenv("MESSENGER_RESOURCES", saved.c_str(), 1);
  }
}

TEST_F(BundleTest, InfoKeysFromFileDefaultsAndOverrides) {
  EXPECT_EQ(Bundle::info("CFBundleVersion").toString(), "345");
  EXPECT_EQ(Bundle::info("KillswitchString").toString(), "ks");
  // This key and the two after it are not in the fixture's Info.json, so the values are built-in
  // defaults.
  EXPECT_EQ(Bundle::info("CFBundleIdentifier").toString(), "com.example.messenger");
  EXPECT_EQ(Bundle::info("CFBundleShortVersionString").toString(), "1.0");
  EXPECT_EQ(Bundle::info("CFBundleDisplayName").toString(), "Messenger");
  EXPECT_TRUE(Bundle::info("NoSuchKey").isNull());
  Bundle::setInfo("CFBundleShortVersionString", "1.2");
  EXPECT_EQ(Bundle::info("CFBundleShortVersionString").toString(), "1.2");
}

TEST_F(BundleTest, ResourcePath) {
  EXPECT_EQ(Bundle::resourcePath("ring", "mp3"), dir_ / "ring.mp3");
  EXPECT_EQ(Bundle::resourcePath("ring.mp3"), dir_ / "ring.mp3");
  // A folder counts as a resource too, while a missing file or an empty name gives no path.
  EXPECT_EQ(Bundle::resourcePath("Emoticons"), dir_ / "Emoticons");
  EXPECT_FALSE(Bundle::resourcePath("ring", "wav"));
  EXPECT_FALSE(Bundle::resourcePath(""));
}

// The folder is new, so four threads race to load the same tables for the first time. Failures go
// into an atomic counter that is checked after the join.
TEST_F(BundleTest, ConcurrentFirstLookups) {
  std::vector<std::thread> threads;
  std::atomic<int> wrong{0};
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) {
        if (localized("Sign In") != "Anmelden") ++wrong;
        if (Bundle::localized("messenger.example.com", "URLs") != "127.0.0.1:8080") ++wrong;
        // Writes overrides while other threads look texts up. Each thread has its own table, T0 to
        // T3, so the expected texts never change.
        Bundle::setLocalized("T" + std::to_string(t), "k", "v");
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(wrong, 0);
}

}  // namespace
}  // namespace fnd
