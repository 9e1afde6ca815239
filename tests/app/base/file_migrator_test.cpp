// Moving log files out of the documents folder, once.
#include "base/file_migrator.h"

#include <gtest/gtest.h>

#include <fstream>

#include "fnd/paths.h"
#include "fnd/user_defaults.h"

namespace base {
namespace {

namespace fs = std::filesystem;

// Runs KPFileMigrator on real folders and compares both sides after each call. Most tests move
// between two scratch folders under the temporary path, which the fixture deletes and recreates
// before every test so that leftovers cannot decide a result. The launch test works on the
// documents and caches folders instead, where the LogsMigrated default decides whether anything
// moves, so it resets that flag and deletes its own files.
class FileMigratorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    source_ = fnd::Paths::tmp() / "migrate-from";
    destination_ = fnd::Paths::tmp() / "migrate-to";
    fs::remove_all(source_);
    fs::remove_all(destination_);
    fs::create_directories(source_);
    fs::create_directories(destination_);
  }

  static void write(const fs::path& path, const std::string& text) { std::ofstream(path) << text; }
  // A missing file reads as empty text, because the stream fails to open. Comparing with non-empty
  // text therefore also proves that the file exists.
  static std::string read(const fs::path& path) {
    std::ifstream in(path);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }

  fs::path source_, destination_;
};

TEST_F(FileMigratorTest, OnlyEntriesEndingInLowerCaseLogMove) {
  write(source_ / "voice.log", "v");
  write(source_ / "OLD.LOG", "o");
  write(source_ / "notes.txt", "n");
  write(source_ / "log", "bare");
  KPFileMigrator::migrateLogFilesFromPathToPath(source_, destination_);
  EXPECT_EQ(read(destination_ / "voice.log"), "v");
  EXPECT_FALSE(fs::exists(source_ / "voice.log"));
  for (const char* stays : {"OLD.LOG", "notes.txt", "log"}) {
    EXPECT_TRUE(fs::exists(source_ / stays)) << stays;
    EXPECT_FALSE(fs::exists(destination_ / stays)) << stays;
  }
}

TEST_F(FileMigratorTest, ExistingDestinationIsNeitherReplacedNorLost) {
  write(source_ / "session.log", "older");
  write(destination_ / "session.log", "newer");
  KPFileMigrator::migrateLogFilesFromPathToPath(source_, destination_);
  EXPECT_EQ(read(destination_ / "session.log"), "newer");
  EXPECT_EQ(read(source_ / "session.log"), "older");
}

TEST_F(FileMigratorTest, MissingSourceFolderMovesNothing) {
  KPFileMigrator::migrateLogFilesFromPathToPath(source_ / "absent", destination_);
  EXPECT_TRUE(fs::is_empty(destination_));
}

TEST_F(FileMigratorTest, LaunchMigrationRunsOnlyOnce) {
  auto& defaults = fnd::UserDefaults::standard();
  defaults.remove("LogsMigrated");
  write(fnd::Paths::documents() / "first.log", "1");
  KPFileMigrator::migrateLogFilesIfNeeded();
  EXPECT_TRUE(fs::exists(fnd::Paths::caches() / "first.log"));
  EXPECT_EQ(defaults.object("LogsMigrated"), fnd::Value(true));

  // Created after the flag was set, so its staying in documents shows that the second call moved
  // nothing.
  write(fnd::Paths::documents() / "second.log", "2");
  KPFileMigrator::migrateLogFilesIfNeeded();
  EXPECT_TRUE(fs::exists(fnd::Paths::documents() / "second.log"));
  EXPECT_FALSE(fs::exists(fnd::Paths::caches() / "second.log"));
  fs::remove(fnd::Paths::documents() / "second.log");
  // A leftover here would let the next run's check for first.log pass without any move.
  fs::remove(fnd::Paths::caches() / "first.log");
}

}  // namespace
}  // namespace base
