// Shared fixture of the store tests: a fresh home folder per test, a signed-in
// user whose name the test can change, both shared stores released around
// each test, and small helpers to look at a store file from outside.
#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "fnd/paths.h"
#include "model/log.h"
#include "model/vl_data_cache_contacts.h"
#include "model/vl_contact_info.h"
#include "model/vl_data_cache_images.h"
#include "model/vl_identity_contact.h"
#include "model/vl_identity_email.h"
#include "model/vl_identity_im_networks.h"
#include "model/vl_identity_telephone.h"
#include "base/app_preferences.h"
#include "base/user_name_source.h"

namespace model::testing {

class StoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    static std::atomic<int> counter{0};
    previousHome_ = fnd::Paths::home();
    home_ = previousHome_ / ("stores-" + std::to_string(++counter));
    fnd::Paths::setHome(home_);
    setUser("ann");
    VLDataCacheContacts::dispose();
    VLDataCacheImages::dispose();
    previousSink_ = setLogSink([this](int level, std::string_view place, std::string_view text) {
      std::lock_guard lock(logMutex_);
      logLines_.push_back(std::to_string(level) + " " + std::string(place) + ": " + std::string(text));
    });
  }

  void TearDown() override {
    VLDataCacheContacts::dispose();
    VLDataCacheImages::dispose();
    VLDataCache::setTemplateFolder({});
    base::VLAppPreferences::sharedPreferences()->setContactsSortOrdering(0);
    base::setUserNameSource(nullptr);
    setLogSink(previousSink_);
    fnd::Paths::setHome(previousHome_);
    std::error_code ec;
    std::filesystem::permissions(home_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(home_, ec);
  }

  // Signs a user in (nullopt: nobody); takes effect for stores made afterwards.
  void setUser(std::optional<std::string> name) {
    user_ = std::move(name);
    base::setUserNameSource([this] { return user_; });
  }

  std::filesystem::path contactStorePath(const std::string& fileName) const {
    return fnd::Paths::documents() / fileName;
  }

  std::vector<std::string> logLines() {
    std::lock_guard lock(logMutex_);
    return logLines_;
  }
  bool logMentions(std::string_view text) {
    for (const std::string& line : logLines()) {
      if (line.find(text) != std::string::npos) return true;
    }
    return false;
  }

  std::filesystem::path home_;

 private:
  std::filesystem::path previousHome_;
  std::optional<std::string> user_;
  LogSink previousSink_;
  std::mutex logMutex_;
  std::vector<std::string> logLines_;
};

// A file's bytes.
inline std::string fileBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

inline void writeFile(const std::filesystem::path& path, std::string_view bytes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

// A StoreTest with the signed-in user's contact store open.
class ContactStoreTest : public StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    store = VLDataCacheContacts::defaultCache();
    ASSERT_TRUE(store->hasDatabase());
  }
  void TearDown() override {
    store.reset();
    StoreTest::TearDown();
  }

  std::shared_ptr<VLDataCacheContacts> store;
};

// A second connection to a store file, as another process would have.
class RawDatabase {
 public:
  explicit RawDatabase(const std::filesystem::path& path, bool create = false) {
    int flags = SQLITE_OPEN_READWRITE | (create ? SQLITE_OPEN_CREATE : 0);
    if (sqlite3_open_v2(path.c_str(), &db_, flags, nullptr) != SQLITE_OK) {
      sqlite3_close(db_);
      db_ = nullptr;
    }
  }
  ~RawDatabase() { sqlite3_close(db_); }
  RawDatabase(const RawDatabase&) = delete;
  RawDatabase& operator=(const RawDatabase&) = delete;

  bool exec(const std::string& sql) { return db_ && sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK; }
  // The first column of every row, as text ("NULL" for NULL).
  std::vector<std::string> column(const std::string& sql) {
    std::vector<std::string> values;
    sqlite3_stmt* stmt = nullptr;
    if (db_ && sqlite3_prepare_v2(db_, sql.c_str(), -1, &stmt, nullptr) == SQLITE_OK) {
      while (sqlite3_step(stmt) == SQLITE_ROW) {
        const unsigned char* text = sqlite3_column_text(stmt, 0);
        values.emplace_back(text ? reinterpret_cast<const char*>(text) : "NULL");
      }
    }
    sqlite3_finalize(stmt);
    return values;
  }
  sqlite3* handle() const { return db_; }

 private:
  sqlite3* db_ = nullptr;
};

// A contact store file as schema 0.94 made it: the tables and columns the
// statements name, no keys or constraints, no triggers, no message_id, and
// no indexes but the lookup index built after the first import. `rows` is
// run after the schema, in the same transaction.
inline void writeVersion094Store(const std::filesystem::path& path, const std::string& rows = {}) {
  std::filesystem::create_directories(path.parent_path());
  std::filesystem::remove(path);
  RawDatabase db(path, true);
  ASSERT_TRUE(db.exec(
      "BEGIN;"
      " CREATE TABLE dbversion (version TEXT); INSERT INTO dbversion VALUES ('0.94');"
      " CREATE TABLE contacts (identifier TEXT, displayname TEXT, firstname TEXT, lastname TEXT, title TEXT,"
      " company TEXT);"
      " CREATE TABLE identities (identifier TEXT, label TEXT, masterrowid INTEGER, classname TEXT);"
      " CREATE TABLE identities_im (identifier TEXT, label TEXT, masterrowid INTEGER, classname TEXT);"
      " CREATE TABLE identities_email (identifier TEXT, label TEXT, masterrowid INTEGER, classname TEXT);"
      " CREATE TABLE identities_phone (identifier TEXT, label TEXT, masterrowid INTEGER, classname TEXT);"
      " CREATE TABLE identities_favorite (identifier TEXT, label TEXT, masterrowid INTEGER, classname TEXT);"
      " CREATE INDEX identity_index ON identities (identifier);"
      " CREATE TABLE chats (chat_id TEXT, is_active INTEGER, local_id TEXT, last_message TEXT, last_date REAL);"
      " CREATE TABLE chat_participants (chat_row INTEGER, identifier TEXT);"
      " CREATE TABLE messages (sender_id TEXT, recipient_id TEXT, text TEXT, date REAL, message_type INTEGER,"
      " associated_chat INTEGER, is_local INTEGER);"
      " CREATE TABLE groups (name TEXT);"
      " CREATE TABLE group_members (identifier TEXT, group_name TEXT);"
      " CREATE TABLE messenger_group_members (identifier TEXT, group_name TEXT);"
      " CREATE TABLE availability (contact_id TEXT, identifier TEXT, availability INTEGER, date REAL);"
      " CREATE TABLE status_messages (status_message TEXT, date REAL, contact_id TEXT, identifier TEXT);"
      " CREATE TABLE blocked_identities (identifier TEXT, classname TEXT);"
      " CREATE TABLE call_records (caller TEXT, receiver TEXT, time REAL, duration REAL, call_type INTEGER,"
      " call_event INTEGER);" +
      rows + " COMMIT;"));
}

// The contact store's template file.
inline std::filesystem::path contactTemplate() {
  return VLDataCache::templatePath(VLDataCacheContacts::storeClassDefinition());
}

// Identities used throughout the store tests.
inline VLIdentityPtr kim(const char* id) { return VLIdentityKIM::identityWithIdentifier(id); }
inline VLIdentityPtr msn(const char* id) { return VLIdentityMSN::identityWithIdentifier(id); }
inline VLIdentityPtr email(const char* address) { return VLIdentityEmail::identityWithIdentifier(address); }
inline VLIdentityPtr phone(const char* number, const char* label = kVLIdentityLabelMobile) {
  VLIdentityPtr identity = VLIdentityTelephone::identityWithIdentifier(number);
  identity->setLabel(label);
  return identity;
}
inline VLIdentityPtr newContact() { return VLIdentityContact::init(); }

// The identifiers of a list, for comparing results.
template <class List>
std::vector<std::string> identifiersOf(const List& identities) {
  std::vector<std::string> out;
  for (const auto& identity : identities) out.push_back(identity ? identity->identifier() : "(null)");
  return out;
}

}  // namespace model::testing
