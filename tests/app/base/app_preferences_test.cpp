// Preferences: defaults of every key, stored forms and restarts, per-user
// keys, the number-only rules and the update notification.
#include "base/app_preferences.h"

#include <gtest/gtest.h>

#include <functional>

#include "fnd/clock.h"
#include "fnd/notification.h"
#include "fnd/user_defaults.h"
#include "base/preference_keys.h"
#include "base/server_hosts.h"
#include "base/user_name_source.h"

namespace base {
namespace {

using fnd::Value;

// Checks a preferences object that sits on the shared standard defaults store: what it answers
// when nothing is stored, under which key and in what form it writes, and whom a per-user value
// belongs to. The object, the store and the user name source are shared state, so SetUp clears
// them and names alice before it fetches a new object, and TearDown clears them again. signIn()
// swaps the name the per-user keys are built from, and restart() makes later reads come from the
// file. Many tests go round the object and use the store directly, to plant a raw value or to see
// what was written.
class AppPreferencesTest : public ::testing::Test {
 protected:
  // The old object goes first and the new one is fetched last, after the store is emptied and a
  // user is named, so each test starts from registered defaults alone.
  void SetUp() override {
    VLAppPreferences::dispose();
    store().resetPersistentDomain();
    signIn("alice");
    prefs_ = VLAppPreferences::sharedPreferences();
  }
  // The fixture's own reference is dropped before dispose(), because a shared_ptr still held here
  // would keep the object alive past it. The name source is cleared because its lambda captures
  // this fixture, which is about to be destroyed.
  void TearDown() override {
    prefs_.reset();
    VLAppPreferences::dispose();
    store().resetPersistentDomain();
    setUserNameSource(nullptr);
  }

  static fnd::UserDefaults& store() { return fnd::UserDefaults::standard(); }
  // The installed source reads user_ on each call instead of copying the name, so the answer is
  // whatever the latest signIn() left there. nullopt stands for nobody signed in.
  void signIn(std::optional<std::string> name) {
    user_ = std::move(name);
    setUserNameSource([this] { return user_; });
  }
  // As a restarted process: the file is read again and the object made anew.
  void restart() {
    // Saving has to come first: the reload reads the file, and a value that had not reached it
    // would be missing afterwards.
    prefs_->save();
    prefs_.reset();
    VLAppPreferences::dispose();
    store().reloadFromDisk();
    prefs_ = VLAppPreferences::sharedPreferences();
  }

  // Read through the lambda that signIn() installs, so it has to outlive that source; TearDown
  // removes the source while this field still exists.
  std::optional<std::string> user_;
  // Replaced by restart(), so a reference taken from it earlier must not be used after that call.
  std::shared_ptr<VLAppPreferences> prefs_;
};

// Lets optional and plain getters share one table of Values: nullopt becomes the null Value, and a
// present value is wrapped as it is.
Value opt(const auto& v) { return v ? Value(*v) : Value(); }

// Every accessor of the key table against an empty store.
TEST_F(AppPreferencesTest, EveryKeyReadsItsDefaultWhenNothingIsStored) {
  VLAppPreferences& p = *prefs_;
  // Each row holds its read as a function, so getters with different return types can be compared
  // in one loop once their results are wrapped as Values.
  struct Row {
    const char* accessor;
    std::function<Value()> read;
    Value expected;
  } rows[] = {
      {"lastUserName", [&] { return opt(p.lastUserName()); }, Value()},
      {"lastRunDate", [&] { return opt(p.lastRunDate()); }, Value()},
      {"presenceState", [&] { return Value(p.presenceState()); }, Value(0)},
      {"statusMessage", [&] { return opt(p.statusMessage()); }, Value()},
      {"ktCookies", [&] { return opt(p.ktCookies()); }, Value()},
      {"ktCookiesExpirationDate", [&] { return opt(p.ktCookiesExpirationDate()); }, Value()},
      {"mpopResourceId", [&] { return opt(p.mpopResourceId()); }, Value()},
      {"sessionInfo", [&] { return opt(p.sessionInfo()); }, Value()},
      {"deviceToken", [&] { return opt(p.deviceToken()); }, Value()},
      {"unreadMessageCounts", [&] { return opt(p.unreadMessageCounts()); }, Value()},
      {"filterNonBuddyIMs", [&] { return Value(p.filterNonBuddyIMs()); }, Value(false)},
      {"displayImageState", [&] { return Value(p.displayImageState()); }, Value(0)},
      {"selectedTab", [&] { return Value(p.selectedTab()); }, Value(0)},
      {"applicationStateURI", [&] { return opt(p.applicationStateURI()); }, Value()},
      {"signInInvisible", [&] { return Value(p.signInInvisible()); }, Value(false)},
      {"contactsSortOrdering", [&] { return Value(p.contactsSortOrdering()); }, Value(0)},
      {"displayNameOrdering", [&] { return Value(p.displayNameOrdering()); }, Value(0)},
      {"displayOfflineContacts", [&] { return Value(p.displayOfflineContacts()); }, Value(true)},
      {"displayGroups", [&] { return Value(p.displayGroups()); }, Value(true)},
      {"shakeToBuzz", [&] { return Value(p.shakeToBuzz()); }, Value(true)},
      {"lastBuzzDate", [&] { return opt(p.lastBuzzDate()); }, Value()},
      {"allowHorizontalKeyboard", [&] { return Value(p.allowHorizontalKeyboard()); }, Value(true)},
      {"contactSyncStatus", [&] { return Value(p.contactSyncStatus()); }, Value(false)},
      {"connectorAppleABActive", [&] { return Value(p.connectorAppleABActive()); }, Value(true)},
      {"serverEnvironment", [&] { return Value(p.serverEnvironment()); }, Value(0)},
      {"voiceWebappServer", [&] { return opt(p.voiceWebappServer()); }, Value(hosts::kVoiceWebappServer)},
      {"loginServerEnvironment", [&] { return Value(p.loginServerEnvironment()); }, Value(0)},
      {"KMSDKLogLevel", [&] { return Value(p.KMSDKLogLevel()); }, Value(2)},
      {"debugLogs", [&] { return Value(p.debugLogs()); }, Value(false)},
      {"signoutPreference", [&] { return Value(p.signoutPreference()); }, Value(2)},
      {"sipServerEnvironment", [&] { return Value(p.sipServerEnvironment()); }, Value(0)},
      {"customSipServer", [&] { return opt(p.customSipServer()); }, Value()},
      {"callLogServerEnvironment", [&] { return Value(p.callLogServerEnvironment()); }, Value(0)},
      {"customCallLogServer", [&] { return opt(p.customCallLogServer()); }, Value()},
      {"integerForUserKey", [&] { return Value(p.integerForUserKey(prefs::kKeyboardInsertionSelectionIndex)); },
       Value(0)},
      {"boolForUserKey", [&] { return Value(p.boolForUserKey("VLContactController Initial Import Status")); },
       Value(false)},
      {"objectForUserKey", [&] { return p.objectForUserKey("storedURLs"); }, Value()},
  };
  // EXPECT lets the remaining rows run after a failure, and the accessor name tells which row it
  // was.
  for (const auto& row : rows) EXPECT_EQ(row.read(), row.expected) << row.accessor;
  EXPECT_EQ(p.initialServerEnvironment(), 0);
}

// The KMSDK and others read the store directly, so the registered defaults
// must be in it; being registered, they never reach the file.
TEST_F(AppPreferencesTest, RegisteredDefaultsAnswerDirectReadsButAreNotSaved) {
  // These reads bypass the accessors, so a default that existed only inside a getter would show up
  // here as null.
  EXPECT_EQ(store().object(prefs::kKMSDKLogLevel), Value(2));
  EXPECT_EQ(store().object(prefs::kConnectorAppleABActive), Value(true));
  EXPECT_EQ(store().object(prefs::kServerEnvironment), Value(0));
  EXPECT_EQ(store().object(prefs::kVoiceWebappServer), Value(hosts::kVoiceWebappServer));
  EXPECT_EQ(store().object(prefs::kContactsSortOrdering), Value(0));
  // Stores 5 over the registered 2; the object made below registers its defaults again, and 5 must
  // still be the answer.
  store().set(prefs::kKMSDKLogLevel, 5);
  VLAppPreferences::dispose();
  VLAppPreferences::sharedPreferences();  // registering again keeps the stored value
  EXPECT_EQ(store().integer(prefs::kKMSDKLogLevel), 5);
  // prefs_ still holds the object from SetUp although dispose() has run, so it can be used for
  // saving.
  prefs_->save();
  // A second store opened on the same file shows just what was written there. The key checked
  // below was never set, so it must be null in the file although the shared store answers true for
  // it.
  fnd::UserDefaults file(store().file());
  EXPECT_TRUE(file.object(prefs::kConnectorAppleABActive).isNull());
}

TEST_F(AppPreferencesTest, AddressBookOrderingsAreTheDefaultsOfTheOrderingKeys) {
  // These orderings belong to the class, not to an object, so they outlast the dispose() below and
  // the new object takes 1 and 1 as its defaults in place of 0 and 0.
  VLAppPreferences::setDeviceAddressBookOrderings(1, 1);
  VLAppPreferences::dispose();
  auto p = VLAppPreferences::sharedPreferences();
  EXPECT_EQ(p->contactsSortOrdering(), 1);
  EXPECT_EQ(p->displayNameOrdering(), 1);
  store().set(prefs::kContactsSortOrdering, "0");  // not a number: the address book's
  EXPECT_EQ(p->contactsSortOrdering(), 1);
  // A stored 0 has to beat a default of 1; a getter that took 0 for "nothing stored" would answer
  // 1 here.
  p->setDisplayNameOrdering(0);
  EXPECT_EQ(p->displayNameOrdering(), 0);
  // The fixture does not reset these class-wide values, and other tests expect both defaults to be
  // 0.
  VLAppPreferences::setDeviceAddressBookOrderings(0, 0);
}

// The address book installs its ordering after the preferences exist; the
// registered default must follow it rather than keep the value at creation.
TEST_F(AppPreferencesTest, SortOrderingDefaultFollowsAnAddressBookInstalledLater) {
  // prefs_ was made in SetUp while the ordering was 0, so an answer of 1 shows that the change
  // reaches an object that already exists.
  VLAppPreferences::setDeviceAddressBookOrderings(1, 0);
  EXPECT_EQ(prefs_->contactsSortOrdering(), 1);
  EXPECT_EQ(store().object(prefs::kContactsSortOrdering), Value(1));  // direct readers too
  prefs_->setContactsSortOrdering(0);  // a stored value wins
  EXPECT_EQ(prefs_->contactsSortOrdering(), 0);
  VLAppPreferences::setDeviceAddressBookOrderings(0, 0);
}

// The endpoint id is a number; older versions stored it as text.
TEST_F(AppPreferencesTest, EndpointIdIsANumberAlsoWhereTextWasStored) {
  // Text counts only if the whole of it is digits with at most one sign: "-5" gives -5 and "+7"
  // gives 7, while "12ab", " 12" and "1.5" give nothing instead of 12 or 1. A text above
  // 9223372036854775807 is absent, not clamped to the limit. The number 1 << 40, which is
  // 1099511627776, would be lost if the id passed through 32 bits.
  struct Case {
    const char* what;
    Value stored;
    std::optional<int64_t> expected;
  } cases[] = {
      {"number", Value(123), 123},
      {"large number", Value(int64_t{1} << 40), int64_t{1} << 40},
      {"text of a number", Value("123"), 123},
      {"signed texts", Value("-5"), -5},
      {"plus sign", Value("+7"), 7},
      {"text with letters", Value("endpoint-7"), std::nullopt},
      {"trailing letters", Value("12ab"), std::nullopt},
      {"blanks around", Value(" 12"), std::nullopt},
      {"fraction as text", Value("1.5"), std::nullopt},
      {"two signs", Value("+-3"), std::nullopt},
      {"empty text", Value(""), std::nullopt},
      {"beyond 64 bits", Value("99999999999999999999"), std::nullopt},
      {"data", Value(fnd::Data{0x31}), std::nullopt},
  };
  // The id is kept per user, so the raw values have to be planted under alice's key, the one the
  // getter reads.
  const std::string key = prefs_->userCentricKeyForString(prefs::kMpopResourceId);
  for (const Case& c : cases) {
    // Each case overwrites the one before, so the getter has to look at the store on every call
    // and not remember an earlier id.
    store().set(key, c.stored);
    EXPECT_EQ(prefs_->mpopResourceId(), c.expected) << c.what;
  }

  prefs_->setMpopResourceId(42);
  restart();
  EXPECT_EQ(prefs_->mpopResourceId(), 42);
  EXPECT_TRUE(store().object(key).isInteger());  // written as a number
  // Setting nullopt removes the key; no null or zero stays behind to be read as an id.
  prefs_->setMpopResourceId(std::nullopt);
  EXPECT_TRUE(store().object(key).isNull());
}

TEST_F(AppPreferencesTest, ValuesSurviveARestartUnderTheirGlobalOrPerUserKeys) {
  // Wherever a getter has a fixed default, the value written below differs from it, such as 4
  // against 2 for the log level and false against true for the groups. A setter that stored
  // nothing would therefore be noticed after the restart.
  VLAppPreferences& p = *prefs_;
  const fnd::Dict cookies{{"K", "kk"}, {"T", "tt"}};
  // Mixes a text with a number; the dictionary is compared as a whole later, so both kinds have to
  // come through the file unchanged.
  const fnd::Dict session{{"sid", "S1"}, {"seq", 17}};
  p.setLastUserName("alice");
  p.setLastRunDate(fnd::Date{1000});
  // Set explicitly because the getter would otherwise store the current time on its first read.
  p.setLastKeepAliveDate(fnd::Date{2000});
  p.setPresenceState(3);
  p.setStatusMessage("out to lunch");
  p.setKtCookies(cookies);
  p.setKtCookiesExpirationDate(fnd::Date{3000});
  p.setMpopResourceId(7);
  p.setSessionInfo(session);
  p.setDeviceToken(fnd::Data{0xde, 0xad});
  p.setUnreadMessageCounts(fnd::Dict{{"chat-1", 4}});
  p.setFilterNonBuddyIMs(true);
  p.setDisplayImageState(2);
  p.setSelectedTab(2);
  p.setApplicationStateURI("xx-kmsgr:sendim?bob&m=hi");
  p.setSignInInvisible(true);
  p.setDisplayOfflineContacts(false);
  p.setDisplayGroups(false);
  p.setShakeToBuzz(false);
  p.setLastBuzzDate(fnd::Date{4000});
  p.setAllowHorizontalKeyboard(false);
  p.setContactSyncStatus(true);
  p.setConnectorAppleABActive(false);
  p.setKMSDKLogLevel(4);
  p.setDebugLogs(true);
  p.setSignoutPreference(1);
  p.setIntegerForUserKey(2, prefs::kKeyboardInsertionSelectionIndex);
  p.setObjectForUserKey(fnd::Array{"http://a.example"}, "storedURLs");
  restart();

  // p named the object that restart() let go, so the checks need a new reference to its successor.
  VLAppPreferences& q = *prefs_;
  EXPECT_EQ(q.lastUserName(), "alice");
  EXPECT_EQ(q.lastRunDate(), fnd::Date{1000});
  EXPECT_EQ(q.lastKeepAliveDate(), fnd::Date{2000});
  EXPECT_EQ(q.presenceState(), 3);
  EXPECT_EQ(q.statusMessage(), "out to lunch");
  EXPECT_EQ(q.ktCookies(), cookies);
  EXPECT_EQ(q.ktCookiesExpirationDate(), fnd::Date{3000});
  EXPECT_EQ(q.mpopResourceId(), 7);
  EXPECT_EQ(q.sessionInfo(), session);
  // The extra parentheses keep the comma inside the braces from splitting the macro's arguments.
  EXPECT_EQ(q.deviceToken(), (fnd::Data{0xde, 0xad}));
  EXPECT_EQ(q.unreadMessageCounts(), (fnd::Dict{{"chat-1", 4}}));
  EXPECT_TRUE(q.filterNonBuddyIMs());
  EXPECT_EQ(q.displayImageState(), 2);
  EXPECT_EQ(q.selectedTab(), 2);
  EXPECT_EQ(q.applicationStateURI(), "xx-kmsgr:sendim?bob&m=hi");
  EXPECT_TRUE(q.signInInvisible());
  EXPECT_FALSE(q.displayOfflineContacts());
  EXPECT_FALSE(q.displayGroups());
  EXPECT_FALSE(q.shakeToBuzz());
  EXPECT_EQ(q.lastBuzzDate(), fnd::Date{4000});
  EXPECT_FALSE(q.allowHorizontalKeyboard());
  EXPECT_TRUE(q.contactSyncStatus());
  EXPECT_FALSE(q.connectorAppleABActive());
  EXPECT_EQ(q.KMSDKLogLevel(), 4);
  EXPECT_TRUE(q.debugLogs());
  EXPECT_EQ(q.signoutPreference(), 1);
  EXPECT_EQ(q.integerForUserKey(prefs::kKeyboardInsertionSelectionIndex), 2);
  // Written with the general object setter and read with the array getter, so both must build the
  // same per-user key.
  EXPECT_EQ(q.arrayForUserKey("storedURLs"), Value(fnd::Array{"http://a.example"}));

  // The stored forms, read from the file by a fresh store.
  fnd::UserDefaults file(store().file());
  // Pins the key names and value forms that existing files depend on. The last user name, the
  // selected tab and the debug flag have bare keys, while the other rows carry the "_alice"
  // suffix. The buzz date is a plain number, 4000.0, whereas the last run date is stored as a
  // date.
  struct Row {
    const char* key;
    Value stored;
  } rows[] = {
      {"lastUserName", Value("alice")},
      {"presenceState_alice", Value(3)},
      {"selectedTab", Value(2)},
      {"kVLPreferenceShakeToBuzz_alice", Value(false)},
      {"KMContactListSyncStatus_alice", Value(true)},
      {"kVLPreferenceLastBuzzDate_alice", Value(4000.0)},
      {"lastRunDate_alice", Value(fnd::Date{1000})},
      {"applicationStateURI_alice", Value("xx-kmsgr:sendim?bob&m=hi")},
      {"kVLPreferencesDebugLogs", Value(true)},
      {"VLKeyboardInsertionSelectionIndex_alice", Value(2)},
  };
  for (const auto& row : rows) EXPECT_EQ(file.object(row.key), row.stored) << row.key;
}

TEST_F(AppPreferencesTest, PerUserValuesFollowWhoeverIsSignedIn) {
  EXPECT_EQ(prefs_->userCentricKeyForString("presenceState"), "presenceState_alice");
  prefs_->setPresenceState(3);
  // Only the name changes and prefs_ stays the same object, so the key has to be built on each
  // access; a key kept from alice would return 3 on the next line.
  signIn("bob");
  EXPECT_EQ(prefs_->presenceState(), 0);
  prefs_->setPresenceState(1);
  signIn(std::nullopt);  // nobody: the placeholder name keeps values apart
  EXPECT_EQ(prefs_->userCentricKeyForString("presenceState"), "presenceState_(null)");
  prefs_->setStatusMessage("written while signed out");
  signIn("alice");
  // Alice's 3 is untouched by the 1 that bob stored under his own key.
  EXPECT_EQ(prefs_->presenceState(), 3);
  // The message written while nobody was signed in must not show up for alice; it stays under the
  // placeholder's key.
  EXPECT_FALSE(prefs_->statusMessage());
  EXPECT_EQ(store().object("statusMessage_(null)"), Value("written while signed out"));
}

// Values of the wrong kind written by someone else: number-only getters fall
// back to their default, the others coerce as the store does.
TEST_F(AppPreferencesTest, NumberOnlyGettersIgnoreStoredTexts) {
  VLAppPreferences& p = *prefs_;
  // Booleans and integers both pass as numbers: true in selectedTab reads as 1, and 1 in the buddy
  // filter reads as true. The texts are chosen so that parsing them would give something other
  // than the default, as with "3" against 0 or "NO" against true. In the closing rows a text is
  // converted, so "NO" gives false where the default is true, and "0" gives 0 where it is 2.
  struct Row {
    const char* key;
    Value stored;
    std::function<Value()> read;
    Value expected;
  } rows[] = {
      {"selectedTab", Value("3"), [&] { return Value(p.selectedTab()); }, Value(0)},
      {"selectedTab", Value(true), [&] { return Value(p.selectedTab()); }, Value(1)},
      {"kVLPreferenceSignInInvisible", Value("YES"), [&] { return Value(p.signInInvisible()); }, Value(false)},
      {"kVLPreferencesDebugLogs", Value("1"), [&] { return Value(p.debugLogs()); }, Value(false)},
      {"contactsSortOrdering", Value("1"), [&] { return Value(p.contactsSortOrdering()); }, Value(0)},
      {"kVLPreferenceFilterNonBuddyIMs_alice", Value("YES"), [&] { return Value(p.filterNonBuddyIMs()); },
       Value(false)},
      {"kVLPreferenceFilterNonBuddyIMs_alice", Value(1), [&] { return Value(p.filterNonBuddyIMs()); },
       Value(true)},
      {"kVLPreferenceDisplayImageState_alice", Value("2"), [&] { return Value(p.displayImageState()); }, Value(0)},
      {"kVLPreferenceDisplayContactGroups_alice", Value("NO"), [&] { return Value(p.displayGroups()); },
       Value(true)},
      {"kVLPreferenceShakeToBuzz_alice", Value("NO"), [&] { return Value(p.shakeToBuzz()); }, Value(true)},
      {"kVLPreferenceAllowHorizontalKeyboard_alice", Value(fnd::Array{}),
       [&] { return Value(p.allowHorizontalKeyboard()); }, Value(true)},
      {"KMContactListSyncStatus_alice", Value("YES"), [&] { return Value(p.contactSyncStatus()); }, Value(false)},
      // Not number-only: read through the text's value.
      {"kVLPreferenceDisplayOfflineContacts_alice", Value("NO"), [&] { return Value(p.displayOfflineContacts()); },
       Value(false)},
      {"kVLPreferenceDisplayOfflineContacts_alice", Value("YES"),
       [&] { return Value(p.displayOfflineContacts()); }, Value(true)},
      {"presenceState_alice", Value("4"), [&] { return Value(p.presenceState()); }, Value(4)},
      {"kVLPreferenceSignoutFlavor_alice", Value("0"), [&] { return Value(p.signoutPreference()); }, Value(0)},
  };
  for (const auto& row : rows) {
    store().set(row.key, row.stored);
    EXPECT_EQ(row.read(), row.expected) << row.key << " = " << row.stored.description();
    // Several rows share a key, so each value is removed again and no row depends on what another
    // left behind.
    store().remove(row.key);
  }
}

TEST_F(AppPreferencesTest, UpdateNotificationCarriesTheKeyAndTheNewValueAfterStoring) {
  // What one notification carried, plus whether the store already held the new value at the moment
  // it arrived.
  struct Seen {
    std::string changedPref;
    Value newValue;
    bool storedAlready;
  };
  std::vector<Seen> seen;
  // Stays true only while each notification names prefs_ both as its object and as its sender; one
  // mismatch turns it false for good.
  bool sameObject = true;
  // Declared after seen and sameObject, so it is destroyed before them; the callback refers to
  // both.
  fnd::ObserverHandle observer(
      fnd::NotificationCenter::defaultCenter(),
      fnd::NotificationCenter::defaultCenter().addObserver(
          prefs::kUpdateNotification, nullptr, [&](const fnd::Notification& n) {
            std::string key = n.userInfo.get(prefs::kChangedPrefKey).toString();
            sameObject = sameObject && n.object.get() == prefs_.get() && n.sender == prefs_.get();
            // The notification carries the bare key even for a per-user value, so the stored one
            // must be looked up with the suffix. kVLPreferenceDisplayContactGroups is read as
            // kVLPreferenceDisplayContactGroups_alice, while contactsSortOrdering and
            // displayNameOrdering lack the prefix and are read as they are.
            bool perUser = key.rfind("kVLPreferenceDisplay", 0) == 0;
            Value stored = store().object(perUser ? key + "_alice" : key);
            // The comparison runs inside the callback, because one made after the setter returned
            // could not tell whether storing came before posting.
            seen.push_back({key, n.userInfo.get(prefs::kNewValueKey), stored == n.userInfo.get(prefs::kNewValueKey)});
          }));
  prefs_->setContactsSortOrdering(1);
  prefs_->setDisplayNameOrdering(1);
  prefs_->setDisplayOfflineContacts(false);
  prefs_->setDisplayGroups(false);
  prefs_->setShakeToBuzz(false);  // the other setters post nothing
  prefs_->setSelectedTab(1);
  // ASSERT stops the test here on a wrong count, as the code below indexes seen from 0 to 3.
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_TRUE(sameObject);
  const char* keys[] = {"contactsSortOrdering", "displayNameOrdering", "kVLPreferenceDisplayOfflineContacts",
                        "kVLPreferenceDisplayContactGroups"};
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(seen[i].changedPref, keys[i]);
    EXPECT_TRUE(seen[i].storedAlready) << keys[i];
  }
  EXPECT_EQ(seen[0].newValue.toInteger(), 1);
  EXPECT_EQ(seen[2].newValue.toBool(true), false);
}

TEST_F(AppPreferencesTest, LastKeepAliveDateIsStoredOnFirstRead) {
  // The second argument is the wall clock in seconds since 1970. Dates count from 2001, so the
  // expected value is 1700000000 - 978307200 = 721692800.
  fnd::ManualClock clock(1'000'000, 1'700'000'000.0);
  // This read also writes: with nothing stored, the getter takes the current time and keeps it
  // under alice's key.
  fnd::Date first = prefs_->lastKeepAliveDate();
  EXPECT_EQ(first.secondsSince2001, 1'700'000'000.0 - fnd::kSecondsFrom1970To2001);
  EXPECT_EQ(store().object("lastKeepAliveDate_alice"), Value(first));
  // A minute passes, so a getter that took the time afresh on each read would now answer 60
  // seconds more than first.
  clock.advance(fnd::Ms(60'000));
  EXPECT_EQ(prefs_->lastKeepAliveDate(), first);
}

TEST_F(AppPreferencesTest, RemovalsAndNonPositiveBuzzDates) {
  prefs_->setLastUserName("alice");
  // An empty name counts as no name and removes the key, so no empty text is left in the store.
  prefs_->setLastUserName("");
  EXPECT_TRUE(store().object("lastUserName").isNull());
  // Stored again so that the nullopt below has something to remove.
  prefs_->setLastUserName("alice");
  prefs_->setLastUserName(std::nullopt);
  EXPECT_TRUE(store().object("lastUserName").isNull());

  // The buzz date is kept as a plain number, and zero or less reads as no date at all.
  for (double stored : {0.0, -5.0}) {
    store().set("kVLPreferenceLastBuzzDate_alice", stored);
    EXPECT_FALSE(prefs_->lastBuzzDate()) << stored;
  }
  // The loop left -5.0 in the store, so this checks that nullopt removes the key itself and not
  // just that the getter hides the value.
  prefs_->setLastBuzzDate(std::nullopt);
  EXPECT_TRUE(store().object("kVLPreferenceLastBuzzDate_alice").isNull());
  prefs_->setStatusMessage("x");
  prefs_->setStatusMessage(std::nullopt);
  EXPECT_TRUE(store().object("statusMessage_alice").isNull());
  prefs_->setObjectForUserKey(Value(1), "storedURLs");
  // A null Value works as a removal here, as nullopt does for the optional setters.
  prefs_->setObjectForUserKey(Value(), "storedURLs");
  EXPECT_TRUE(prefs_->objectForUserKey("storedURLs").isNull());
}

// The erase of all data relies on this: after the persistent domain is reset,
// nothing the preferences wrote earlier comes back, and only what is written
// afterwards reaches the file.
TEST_F(AppPreferencesTest, ResetPersistentDomainLeavesNothingBehind) {
  prefs_->setPresenceState(3);
  prefs_->setLastUserName("alice");
  // Puts the values into the file first, so the reset has to clear the file as well as memory.
  prefs_->save();
  store().resetPersistentDomain();
  // Written straight to the store after the reset, this is the one value the file may hold after
  // the next save.
  store().set(prefs::kFullPresenceState, 0);
  prefs_->save();
  // The same object answers with its defaults at once, so it must not keep copies of the 3 and the
  // name it wrote before.
  EXPECT_EQ(prefs_->presenceState(), 0);
  EXPECT_FALSE(prefs_->lastUserName());
  EXPECT_EQ(prefs_->KMSDKLogLevel(), 2);  // registered defaults stay
  // Opened after the second save, to show that saving did not write the old values back.
  fnd::UserDefaults file(store().file());
  EXPECT_TRUE(file.object("presenceState_alice").isNull());
  EXPECT_TRUE(file.object("lastUserName").isNull());
  EXPECT_EQ(file.object(prefs::kFullPresenceState), Value(0));
}

}  // namespace
}  // namespace base
