// The credential store: the user name and login token in the preferences,
// under keys named after the manager.
#include <gtest/gtest.h>

#include "fnd/user_defaults.h"
#include "messaging/vl_credential_manager_korvi.h"
#include "messaging/vl_credential_store.h"

namespace {

using namespace messaging;

// GoogleTest builds a new fixture for each test, so the store and the Korvi manager are fetched
// before SetUp empties the preferences.
class VLCredentialStoreTest : public ::testing::Test {
 protected:
  void SetUp() override { fnd::UserDefaults::standard().resetPersistentDomain(); }
  void TearDown() override {
    // Both shared instances are given up here, so that no test hands its manager or store on to
    // the next.
    VLCredentialStore::dispose();
    VLCredentialManagerKorvi::dispose();
    fnd::UserDefaults::standard().resetPersistentDomain();
  }
  // Reads the preference directly, past the store, so that the tests pin the exact key spelling. A
  // key that was removed reads as a null value.
  static fnd::Value stored(const char* key) { return fnd::UserDefaults::standard().object(key); }

  std::shared_ptr<VLCredentialStore> store_ = VLCredentialStore::sharedInstance();
  VLCredentialManager generic_;  // no identifier
  std::shared_ptr<VLCredentialManagerKorvi> korvi_ = VLCredentialManagerKorvi::defaultManager();
};

TEST_F(VLCredentialStoreTest, KeysAreNamedAfterTheManager) {
  store_->setNamePasswordForManager("ann", "tok", *korvi_);
  // The name sits under "Credential " plus the manager's identifier. The token's key also carries
  // the user name, so reading a token means reading the name first.
  EXPECT_EQ(stored("Credential Korvi"), fnd::Value("ann"));
  EXPECT_EQ(stored("Password Korvi ann"), fnd::Value("tok"));
  EXPECT_EQ(store_->credentialsForManager(*korvi_), (fnd::Dict{{"name", "ann"}, {"password", "tok"}}));

  // A manager without an identifier gets the text "(null)" in its keys. Its entries are separate
  // from Korvi's, so saving bob here leaves ann in place.
  store_->setNamePasswordForManager("bob", "tok2", generic_);
  EXPECT_EQ(stored("Credential (null)"), fnd::Value("bob"));
  EXPECT_EQ(stored("Password (null) bob"), fnd::Value("tok2"));
  EXPECT_TRUE(korvi_->haveCredentials());
  EXPECT_FALSE(generic_.haveCredentials());  // the base never has any

  // Written to disk at once: a fresh process reads them.
  fnd::UserDefaults::standard().reloadFromDisk();
  EXPECT_EQ(store_->credentialsForManager(*korvi_), (fnd::Dict{{"name", "ann"}, {"password", "tok"}}));
}

TEST_F(VLCredentialStoreTest, AnEmptyOrMissingTokenKeepsOnlyTheName) {
  store_->setNamePasswordForManager("ann", "tok", *korvi_);
  // An empty token deletes the stored one instead of saving an empty text, and the dictionary then
  // has no "password" entry at all.
  store_->setNamePasswordForManager("ann", "", *korvi_);
  EXPECT_TRUE(stored("Password Korvi ann").isNull());
  EXPECT_EQ(store_->credentialsForManager(*korvi_), (fnd::Dict{{"name", "ann"}}));
  // A name alone is not enough for haveCredentials.
  EXPECT_FALSE(korvi_->haveCredentials());

  // The token is put back first, so that the nullopt call has something to remove.
  store_->setNamePasswordForManager("ann", "tok", *korvi_);
  store_->setNamePasswordForManager("ann", std::nullopt, *korvi_);
  EXPECT_EQ(store_->credentialsForManager(*korvi_), (fnd::Dict{{"name", "ann"}}));
}

TEST_F(VLCredentialStoreTest, AMissingNameRemovesBothEntries) {
  const std::optional<std::string> missingNames[] = {std::nullopt, std::string()};
  for (const auto& name : missingNames) {
    store_->setNamePasswordForManager("ann", "tok", *korvi_);
    // A token is passed along with the missing name, and it must not be stored either. The entries
    // of the previous user, ann, go away.
    store_->setNamePasswordForManager(name, "tok", *korvi_);
    EXPECT_TRUE(stored("Credential Korvi").isNull());
    EXPECT_TRUE(stored("Password Korvi ann").isNull());
    EXPECT_EQ(store_->credentialsForManager(*korvi_), std::nullopt);
  }
  store_->setNamePasswordForManager("ann", "tok", *korvi_);
  store_->removeCredentialsForManager(*korvi_);
  EXPECT_EQ(store_->credentialsForManager(*korvi_), std::nullopt);
  EXPECT_TRUE(stored("Password Korvi ann").isNull());
}

TEST_F(VLCredentialStoreTest, ANewUserTakesThePlaceOfTheOldOneAndItsToken) {
  store_->setNamePasswordForManager("ann", "tok-ann", *korvi_);
  // The token key contains the user name, so saving bob does not overwrite ann's token. The store
  // has to delete "Password Korvi ann" itself.
  store_->setNamePasswordForManager("bob", "tok-bob", *korvi_);
  EXPECT_EQ(store_->credentialsForManager(*korvi_), (fnd::Dict{{"name", "bob"}, {"password", "tok-bob"}}));
  // Ann's token could never be read again; it does not linger.
  EXPECT_TRUE(stored("Password Korvi ann").isNull());
}

TEST_F(VLCredentialStoreTest, OnlyANonEmptyTextCountsAsAStoredName) {
  auto& defaults = fnd::UserDefaults::standard();
  // Written straight into the preferences, because the store's setter takes only text and could
  // not produce a number here.
  defaults.set("Credential Korvi", 42);
  EXPECT_EQ(store_->credentialsForManager(*korvi_), std::nullopt);
  defaults.set("Credential Korvi", "");
  EXPECT_EQ(store_->credentialsForManager(*korvi_), std::nullopt);
}

}  // namespace
