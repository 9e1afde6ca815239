// Opening a store file other than the shared one: the version check on its
// own, a store on the template read-only, and a store on a given file. None
// of them deletes, replaces or creates a file.
#include "model/vl_data_cache.h"

#include "store_test_support.h"

namespace model {
namespace {

using testing::fileBytes;
using testing::newContact;
using testing::RawDatabase;
using testing::StoreTest;
using testing::writeFile;
using testing::contactTemplate;

using VLDataCacheOpenTest = StoreTest;

// A copy of the contact template at `path` whose version is set to `version`.
void writeStoreOfVersion(const std::filesystem::path& path, const std::string& version) {
  std::filesystem::create_directories(path.parent_path());
  std::filesystem::copy_file(contactTemplate(), path, std::filesystem::copy_options::overwrite_existing);
  ASSERT_TRUE(RawDatabase(path).exec("UPDATE dbversion SET version='" + version + "'"));
}

TEST_F(VLDataCacheOpenTest, VersionCheckAnswersAConnectionOnlyForTheWantedOrAnUpgradedVersion) {
  struct Case {
    const char* what;
    std::function<void(const std::filesystem::path&)> write;  // null: no file
    bool opens;
    const char* versionAfter;  // "" when the file is not a database or absent
  };
  const Case cases[] = {
      {"current version", [](const auto& p) { writeStoreOfVersion(p, "0.95"); }, true, "0.95"},
      {"0.94, upgraded", [](const auto& p) { testing::writeVersion094Store(p); }, true, "0.95"},
      {"version without upgrade", [](const auto& p) { writeStoreOfVersion(p, "0.5"); }, false, "0.5"},
      {"newer version", [](const auto& p) { writeStoreOfVersion(p, "1.0"); }, false, "1.0"},
      {"not a database", [](const auto& p) { writeFile(p, std::string(4096, 'x')); }, false, ""},
      {"no file", nullptr, false, ""},
  };
  auto store = VLDataCacheContacts::defaultCache();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::path path = home_ / "other" / "other.db";
    std::filesystem::remove(path);
    if (c.write) c.write(path);
    std::string before = c.write ? fileBytes(path) : std::string();
    {
      VLDataCache::DatabaseHandle db = store->openDatabaseAtPathIfMatchesVersion(path, "0.95");
      EXPECT_EQ(db != nullptr, c.opens);
    }
    if (!c.write) {
      EXPECT_FALSE(std::filesystem::exists(path));
    } else if (*c.versionAfter) {
      EXPECT_EQ(RawDatabase(path).column("SELECT version FROM dbversion"), std::vector<std::string>{c.versionAfter});
    } else {
      EXPECT_EQ(fileBytes(path), before);
    }
  }
}

TEST_F(VLDataCacheOpenTest, AFileAnotherConnectionIsWritingOpensOnceItsTransactionEnds) {
  std::filesystem::path path = home_ / "other" / "busy.db";
  writeStoreOfVersion(path, "0.95");
  RawDatabase writer(path);
  ASSERT_TRUE(writer.exec("BEGIN EXCLUSIVE"));
  ASSERT_TRUE(writer.exec("UPDATE dbversion SET version='0.95'"));
  std::thread committer([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    writer.exec("COMMIT");
  });
  auto store = VLDataCacheContacts::defaultCache();
  VLDataCache::DatabaseHandle db = store->openDatabaseAtPathIfMatchesVersion(path, "0.95");
  committer.join();
  EXPECT_NE(db, nullptr);
}

TEST_F(VLDataCacheOpenTest, ReadonlyStoreReadsTheTemplateAndNeverWritesIt) {
  std::string before = fileBytes(contactTemplate());
  auto store = VLDataCacheContacts::initReadonly();
  ASSERT_TRUE(store);
  ASSERT_TRUE(store->hasDatabase());
  EXPECT_EQ(store->databasePath(), contactTemplate());
  EXPECT_NE(store, VLDataCacheContacts::defaultCache());
  EXPECT_EQ(store->numberOfContactIdentities(), 0);
  store->addContactIdentityWithInformation(newContact(), fnd::Dict{{vlci_firstName, "Ann"}});
  EXPECT_EQ(store->numberOfContactIdentities(), 0);
  store.reset();
  EXPECT_EQ(fileBytes(contactTemplate()), before);

  auto images = VLDataCacheImages::initReadonly();
  ASSERT_TRUE(images);
  EXPECT_TRUE(images->hasDatabase());
}

TEST_F(VLDataCacheOpenTest, ReadonlyStoreIsNoneForATemplateOfAnotherVersionOrNone) {
  std::filesystem::path folder = home_ / "templates";
  writeStoreOfVersion(folder / "korvi.db", "0.94");
  VLDataCache::setTemplateFolder(folder);
  EXPECT_FALSE(VLDataCacheContacts::initReadonly());
  EXPECT_EQ(RawDatabase(folder / "korvi.db").column("SELECT version FROM dbversion"),
            std::vector<std::string>{"0.94"});

  VLDataCache::setTemplateFolder(home_ / "empty");
  EXPECT_FALSE(VLDataCacheContacts::initReadonly());
}

TEST_F(VLDataCacheOpenTest, StoreOnAGivenFileOpensItOrStaysWithoutADatabase) {
  std::filesystem::path path = home_ / "elsewhere" / "contacts.db";
  writeStoreOfVersion(path, "0.95");
  {
    auto store = VLDataCacheContacts::initWithDatabasePath(path);
    ASSERT_TRUE(store->hasDatabase());
    EXPECT_EQ(store->databasePath(), path);
    store->addContactIdentityWithInformation(newContact(), fnd::Dict{{vlci_firstName, "Ann"}});
  }
  EXPECT_EQ(VLDataCacheContacts::initWithDatabasePath(path)->numberOfContactIdentities(), 1);
  EXPECT_EQ(VLDataCacheContacts::defaultCache()->numberOfContactIdentities(), 0);  // another file

  // A file of a version that cannot be upgraded, or none, is left alone.
  writeStoreOfVersion(path, "0.5");
  std::string before = fileBytes(path);
  auto unusable = VLDataCacheContacts::initWithDatabasePath(path);
  ASSERT_TRUE(unusable);
  EXPECT_FALSE(unusable->hasDatabase());
  EXPECT_EQ(unusable->numberOfContactIdentities(), 0);
  EXPECT_EQ(fileBytes(path), before);

  std::filesystem::path missing = home_ / "elsewhere" / "missing.db";
  EXPECT_FALSE(VLDataCacheContacts::initWithDatabasePath(missing)->hasDatabase());
  EXPECT_FALSE(std::filesystem::exists(missing));
}

}  // namespace
}  // namespace model

namespace model {
namespace {

// The shared contact store follows the signed-in user: one opened before
// the sign-in (nobody's) or for another user is replaced by the user's own,
// and what was stored for each stays in its own file.
TEST_F(VLDataCacheOpenTest, TheSharedStoreIsTheSignedInUsersOwn) {
  std::optional<std::string> user;
  base::setUserNameSource([&user] { return user; });
  auto nobodys = VLDataCacheContacts::defaultCache();
  EXPECT_EQ(nobodys->databasePath().filename(), "korvi.db");
  user = "ann";
  auto anns = VLDataCacheContacts::defaultCache();
  EXPECT_NE(anns, nobodys);
  EXPECT_EQ(anns->databasePath().filename(), "korvi-ann.db");
  EXPECT_EQ(VLDataCacheContacts::defaultCache(), anns) << "kept while ann stays signed in";
  user = "bob";
  EXPECT_EQ(VLDataCacheContacts::defaultCache()->databasePath().filename(), "korvi-bob.db");
  user.reset();
  EXPECT_EQ(VLDataCacheContacts::defaultCache()->databasePath().filename(), "korvi.db");
  base::setUserNameSource({});
  VLDataCacheContacts::dispose();
}

}  // namespace
}  // namespace model
