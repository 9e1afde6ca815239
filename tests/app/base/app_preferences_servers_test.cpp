// Preferences: server environments, custom servers and configured addresses.
#include "base/app_preferences.h"

#include <gtest/gtest.h>

#include "fnd/bundle.h"
#include "fnd/user_defaults.h"
#include "base/preference_keys.h"
#include "base/server_hosts.h"

namespace base {
namespace {

using fnd::Value;

// Fixture that gives each test an emptied preference store and a shared preferences object created
// after the emptying. Tests write through either the object or the store, then compare the
// object's getters with what a second reader finds in the file.
class AppPreferencesServersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The old instance is dropped and the store cleared before the new one is created, because the
    // object remembers the server environment it finds at creation. In another order, a value left
    // by an earlier test could become the initial one.
    VLAppPreferences::dispose();
    store().resetPersistentDomain();
    prefs_ = VLAppPreferences::sharedPreferences();
  }
  void TearDown() override {
    // The fixture's own reference goes first, so that it does not keep the instance alive past the
    // dispose.
    prefs_.reset();
    VLAppPreferences::dispose();
    store().resetPersistentDomain();
    // Localized overrides are set through static calls and belong to no fixture object, so they
    // would otherwise carry over into later tests.
    fnd::Bundle::resetOverrides();
  }
  static fnd::UserDefaults& store() { return fnd::UserDefaults::standard(); }
  // What a fresh process would read from the file (setters synchronize).
  static Value onDisk(const char* key) { return fnd::UserDefaults(store().file()).object(key); }

  std::shared_ptr<VLAppPreferences> prefs_;
};

// The environment number is derived from the stored host. With nothing stored it is 0, the
// production number, and an unknown host gives the highest number: 3 for SIP and login, 2 for the
// call log. For login, 3 is also the number of a known host, so it does not by itself mean a
// custom server.
TEST_F(AppPreferencesServersTest, StoredHostsMapToEnvironmentNumbers) {
  struct Row {
    const char* key;
    Value stored;
    long (VLAppPreferences::*read)() const;
    long expected;
  } rows[] = {
      {prefs::kCsUserSipDomain, Value(), &VLAppPreferences::sipServerEnvironment, 0},
      {prefs::kCsUserSipDomain, Value(hosts::kSipDomainProduction), &VLAppPreferences::sipServerEnvironment, 0},
      {prefs::kCsUserSipDomain, Value(hosts::kSipDomainTestA), &VLAppPreferences::sipServerEnvironment, 1},
      {prefs::kCsUserSipDomain, Value(hosts::kSipDomainTestB), &VLAppPreferences::sipServerEnvironment, 2},
      {prefs::kCsUserSipDomain, Value(""), &VLAppPreferences::sipServerEnvironment, 3},
      {prefs::kCsUserSipDomain, Value("sip.mine.example"), &VLAppPreferences::sipServerEnvironment, 3},
      {prefs::kCallLogServer, Value(), &VLAppPreferences::callLogServerEnvironment, 0},
      {prefs::kCallLogServer, Value(hosts::kCallLogProduction), &VLAppPreferences::callLogServerEnvironment, 0},
      {prefs::kCallLogServer, Value(hosts::kCallLogTest), &VLAppPreferences::callLogServerEnvironment, 1},
      {prefs::kCallLogServer, Value("127.0.0.1:9"), &VLAppPreferences::callLogServerEnvironment, 2},
      {prefs::kLoginServerEnvironment, Value(), &VLAppPreferences::loginServerEnvironment, 0},
      {prefs::kLoginServerEnvironment, Value(hosts::kLoginProduction), &VLAppPreferences::loginServerEnvironment, 0},
      {prefs::kLoginServerEnvironment, Value(hosts::kLoginQa), &VLAppPreferences::loginServerEnvironment, 1},
      {prefs::kLoginServerEnvironment, Value(hosts::kLoginAlpha), &VLAppPreferences::loginServerEnvironment, 2},
      {prefs::kLoginServerEnvironment, Value(hosts::kLoginBvt), &VLAppPreferences::loginServerEnvironment, 3},
      {prefs::kLoginServerEnvironment, Value("login.other.example"), &VLAppPreferences::loginServerEnvironment, 3},
  };
  for (const auto& row : rows) {
    // The same object serves all rows, so a getter passes only if it follows the store's current
    // value instead of one cached at creation.
    store().set(row.key, row.stored);
    EXPECT_EQ(((*prefs_).*row.read)(), row.expected) << row.key << " = " << row.stored.description();
  }
}

// SIP 3 and call log 2 mean "custom" and leave the stored host alone. Login has no such number: 3
// writes a host of its own, and the out-of-range 9 falls back to production just as 0 does.
TEST_F(AppPreferencesServersTest, EnvironmentSettersWriteTheirHostAndSynchronize) {
  struct Row {
    void (VLAppPreferences::*write)(long);
    long environment;
    const char* key;
    Value expected;  // null: the custom value stays
  } rows[] = {
      {&VLAppPreferences::setSipServerEnvironment, 0, prefs::kCsUserSipDomain, Value(hosts::kSipDomainProduction)},
      {&VLAppPreferences::setSipServerEnvironment, 1, prefs::kCsUserSipDomain, Value(hosts::kSipDomainTestA)},
      {&VLAppPreferences::setSipServerEnvironment, 2, prefs::kCsUserSipDomain, Value(hosts::kSipDomainTestB)},
      {&VLAppPreferences::setSipServerEnvironment, 3, prefs::kCsUserSipDomain, Value()},
      {&VLAppPreferences::setCallLogServerEnvironment, 0, prefs::kCallLogServer, Value(hosts::kCallLogProduction)},
      {&VLAppPreferences::setCallLogServerEnvironment, 1, prefs::kCallLogServer, Value(hosts::kCallLogTest)},
      {&VLAppPreferences::setCallLogServerEnvironment, 2, prefs::kCallLogServer, Value()},
      {&VLAppPreferences::setLoginServerEnvironment, 1, prefs::kLoginServerEnvironment, Value(hosts::kLoginQa)},
      {&VLAppPreferences::setLoginServerEnvironment, 2, prefs::kLoginServerEnvironment, Value(hosts::kLoginAlpha)},
      {&VLAppPreferences::setLoginServerEnvironment, 3, prefs::kLoginServerEnvironment, Value(hosts::kLoginBvt)},
      {&VLAppPreferences::setLoginServerEnvironment, 0, prefs::kLoginServerEnvironment,
       Value(hosts::kLoginProduction)},
      {&VLAppPreferences::setLoginServerEnvironment, 9, prefs::kLoginServerEnvironment,
       Value(hosts::kLoginProduction)},
  };
  for (const auto& row : rows) {
    // Seeding with a host that no setter writes keeps a row from passing on the result of the row
    // before it.
    store().set(row.key, "custom.example");
    ((*prefs_).*row.write)(row.environment);
    // A null expectation becomes the seed: SIP 3 must leave "custom.example" in the file, while
    // SIP 1 must replace it with the first test domain.
    Value expected = row.expected.isNull() ? Value("custom.example") : row.expected;
    EXPECT_EQ(onDisk(row.key), expected) << row.key << " <- " << row.environment;
  }
  // This setting is stored as the number itself, not as a host.
  prefs_->setServerEnvironment(2);
  EXPECT_EQ(onDisk(prefs::kServerEnvironment), Value(2));
}

TEST_F(AppPreferencesServersTest, CustomServersAreStoredUnchanged) {
  prefs_->setCustomSipServer("sip.mine.example");
  EXPECT_EQ(prefs_->customSipServer(), "sip.mine.example");
  // No environment was set here; 3 follows from the custom host alone.
  EXPECT_EQ(prefs_->sipServerEnvironment(), 3);
  EXPECT_EQ(onDisk(prefs::kCsUserSipDomain), Value("sip.mine.example"));
  prefs_->setCustomCallLogServer("127.0.0.1:8443");
  EXPECT_EQ(prefs_->customCallLogServer(), "127.0.0.1:8443");
  EXPECT_EQ(onDisk(prefs::kCallLogServer), Value("127.0.0.1:8443"));
}

TEST_F(AppPreferencesServersTest, VoiceWebappServerFallsBackToTheBuiltInHostWhenRemoved) {
  prefs_->setVoiceWebappServer("127.0.0.1:8081");
  EXPECT_EQ(prefs_->voiceWebappServer(), "127.0.0.1:8081");
  EXPECT_EQ(onDisk(prefs::kVoiceWebappServer), Value("127.0.0.1:8081"));
  prefs_->setVoiceWebappServer(std::nullopt);
  EXPECT_EQ(prefs_->voiceWebappServer(), hosts::kVoiceWebappServer);
  // The built-in host is supplied on reading and is not written back, so the key stays absent from
  // the file.
  EXPECT_TRUE(onDisk(prefs::kVoiceWebappServer).isNull());
}

TEST_F(AppPreferencesServersTest, InitialServerEnvironmentIsTheOneAtCreation) {
  store().set(prefs::kServerEnvironment, 2);
  // Without the dispose, the shared object would still be the one from SetUp, created while the
  // store was empty. The fixture's pointer keeps referring to that one, so the checks go through
  // the new pointer.
  VLAppPreferences::dispose();
  auto p = VLAppPreferences::sharedPreferences();
  p->setServerEnvironment(1);
  EXPECT_EQ(p->serverEnvironment(), 1);
  EXPECT_EQ(p->initialServerEnvironment(), 2);
}

// Each built-in host doubles as the lookup key in a localized table, and is itself the address
// when the table has no entry for it.
TEST_F(AppPreferencesServersTest, ServerAddressesComeFromTheUrlTablesOrAreTheBuiltInHosts) {
  EXPECT_EQ(prefs_->messengerServerAddress(), hosts::kMessengerServer);
  EXPECT_EQ(prefs_->displayImageServerAddress(), hosts::kDisplayImageServer);
  EXPECT_EQ(prefs_->contentServerAddress(), hosts::kContentServer);
  fnd::Bundle::setLocalized("URLs", hosts::kMessengerServer, "127.0.0.1:8080");
  fnd::Bundle::setLocalized("URLs", hosts::kDisplayImageServer, "127.0.0.1:8082");
  fnd::Bundle::setLocalized("URLs", hosts::kContentServer, "127.0.0.1:1");  // wrong table for it
  EXPECT_EQ(prefs_->messengerServerAddress(), "127.0.0.1:8080");
  EXPECT_EQ(prefs_->displayImageServerAddress(), "127.0.0.1:8082");
  EXPECT_EQ(prefs_->contentServerAddress(), hosts::kContentServer);
  // The table names differ only in case: the content server is looked up in "URLS", the other two
  // in "URLs". The entry made above under "URLs" therefore left the content address unchanged.
  fnd::Bundle::setLocalized("URLS", hosts::kContentServer, "127.0.0.1:8083");
  EXPECT_EQ(prefs_->contentServerAddress(), "127.0.0.1:8083");
}

}  // namespace
}  // namespace base
