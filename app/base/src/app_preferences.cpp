// Preferences: the shared instance, per-user keys and the key table's
// accessors (server settings are in app_preferences_servers.cpp).
#include "base/app_preferences.h"

#include <atomic>
#include <charconv>
#include <mutex>

#include "fnd/clock.h"
#include "fnd/notification.h"
#include "fnd/user_defaults.h"
#include "base/preference_keys.h"
#include "base/server_hosts.h"
#include "base/user_name_source.h"

namespace base {

namespace {

// A function-local static is built on first use, whatever the order in which other statics start,
// and C++ makes that first use thread-safe. The lock is not recursive, so code running under it
// must not call sharedPreferences() or dispose().
std::mutex& preferencesClassLock() {
  static std::mutex m;
  return m;
}

// Read and replaced under preferencesClassLock(); the returned reference must not be used after
// that lock is released.
std::shared_ptr<VLAppPreferences>& sharedPreferencesSlot() {
  static std::shared_ptr<VLAppPreferences> preferences;
  return preferences;
}

// What setDeviceAddressBookOrderings() last reported, 0 until then. They are atomic because they
// are read and written without the class lock, and they live outside the instance, so they survive
// dispose().
std::atomic<long> addressBookSortOrdering{0};
std::atomic<long> addressBookNameFormat{0};

// Turns an absent optional into a null Value, so a setter can pass "nothing" to the store through
// the same call as a real value.
fnd::Value optionalValue(const auto& v) { return v ? fnd::Value(*v) : fnd::Value(); }

// The number a text spells in full: an optional sign and decimal digits that
// fit 64 bits; nothing else (blanks, fractions, trailing text) counts.
std::optional<int64_t> wholeNumber(std::string_view text) {
  // std::from_chars takes a leading '-' but not a '+', so the plus is removed by hand. The second
  // check is needed because "+-5" would otherwise become "-5" and be accepted.
  if (!text.empty() && text.front() == '+') {
    text.remove_prefix(1);
    if (text.empty() || text.front() == '-') return std::nullopt;
  }
  int64_t value = 0;
  // Parsing stops at the first character that is not a digit, so success alone is not enough:
  // "12a" yields 12 with end at the 'a' and is refused below. "+42" gives 42, while
  // "9223372036854775808", one above the largest int64_t, fails with an error code.
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

// ---- life ----

VLAppPreferences::VLAppPreferences(Key) {
  // Done before anything is read, so the serverEnvironment() call below already has its registered
  // 0. Getters without a fallback of their own, such as connectorAppleABActive() and
  // KMSDKLogLevel(), rely on these entries.
  defaults().registerDefaults({
      {prefs::kConnectorAppleABActive, true},
      {prefs::kServerEnvironment, 0},
      {prefs::kKMSDKLogLevel, 2},
      {prefs::kContactsSortOrdering, addressBookSortOrdering.load()},
      {prefs::kVoiceWebappServer, hosts::kVoiceWebappServer},
  });
  // A snapshot from construction: setServerEnvironment() changes the stored value and leaves this
  // copy alone, so the two can differ until a new instance is made.
  initialServerEnvironment_ = serverEnvironment();
}

// One lock covers both the test and the construction, so threads racing on the first call get the
// same instance. The constructor therefore runs with the lock held and must not come back here.
// The instance has to be owned by a shared_ptr because postUpdate() calls shared_from_this().
std::shared_ptr<VLAppPreferences> VLAppPreferences::sharedPreferences() {
  std::lock_guard<std::mutex> lock(preferencesClassLock());
  auto& slot = sharedPreferencesSlot();
  if (!slot) slot = std::make_shared<VLAppPreferences>(Key());
  return slot;
}

void VLAppPreferences::dispose() {
  // Declared before the lock so that it is destroyed after it: if this was the last reference, the
  // destructor runs with the class lock already free. Callers that still hold the old pointer keep
  // that instance alive, while the next sharedPreferences() makes another.
  std::shared_ptr<VLAppPreferences> released;
  std::lock_guard<std::mutex> lock(preferencesClassLock());
  released.swap(sharedPreferencesSlot());
}

// The sort ordering is also registered as a default, but the name format is not:
// displayNameOrdering() reads the atomic itself when nothing is stored.
void VLAppPreferences::setDeviceAddressBookOrderings(long sortOrdering, long compositeNameFormat) {
  addressBookSortOrdering = sortOrdering;
  addressBookNameFormat = compositeNameFormat;
  defaults().registerDefaults({{prefs::kContactsSortOrdering, sortOrdering}});
}

fnd::UserDefaults& VLAppPreferences::defaults() { return fnd::UserDefaults::standard(); }

void VLAppPreferences::save() { defaults().synchronize(); }

// ---- helpers ----

std::optional<fnd::Value> VLAppPreferences::numberFor(const std::string& key) const {
  fnd::Value v = defaults().object(key);
  // A value of another type counts as absent, so the caller's own fallback applies: a text stored
  // under the selected tab's key makes selectedTab() answer 0. The Value is returned unconverted,
  // and the caller picks toInteger() or toBool().
  if (v.isNumber() || v.isBool()) return v;
  return std::nullopt;
}

std::optional<std::string> VLAppPreferences::textFor(const std::string& key) const {
  return defaults().string(key);
}

void VLAppPreferences::setText(const std::string& key, const std::optional<std::string>& text) {
  defaults().set(key, optionalValue(text));
}

// Setters call this after storing, so an observer that reads the preference back finds the new
// value. The object must be owned by a shared_ptr, or shared_from_this() throws std::bad_weak_ptr.
void VLAppPreferences::postUpdate(const char* key, fnd::Value newValue) {
  fnd::NotificationCenter::defaultCenter().post(
      prefs::kUpdateNotification, this,
      fnd::Dict{{prefs::kNewValueKey, std::move(newValue)}, {prefs::kChangedPrefKey, key}},
      shared_from_this());
}

// ---- any per-user key ----

std::string VLAppPreferences::userCentricKeyForString(std::string_view key) const {
  // The user name is asked for on every call, so the same getter follows a change of user. For the
  // key "Tab" this gives "Tab_ann" while ann is signed in and "Tab_(null)" while nobody is. Stored
  // data depends on this spelling, and objectsForUserKeyOfEveryUser() builds the same prefix.
  return std::string(key) + "_" + userNameText();
}

fnd::Value VLAppPreferences::objectForUserKey(std::string_view key) const {
  return defaults().object(userCentricKeyForString(key));
}

std::vector<fnd::Value> VLAppPreferences::objectsForUserKeyOfEveryUser(std::string_view key) const {
  const std::string prefix = std::string(key) + "_";
  std::vector<fnd::Value> values;
  for (const std::string& stored : defaults().persistentKeys()) {
    // The size test skips a key that is just the prefix with no user name after it. With the
    // prefix "Tab_", "Tab_ann" and "Tab_(null)" match but "Tab_" does not. The signed-out entry is
    // thus included, and the result does not tell which user a value came from.
    if (stored.size() > prefix.size() && stored.compare(0, prefix.size(), prefix) == 0)
      values.push_back(defaults().object(stored));
  }
  return values;
}

// No type check is made: whatever is stored comes back, null included, so the caller must test
// that it is an array.
fnd::Value VLAppPreferences::arrayForUserKey(std::string_view key) const { return objectForUserKey(key); }

bool VLAppPreferences::boolForUserKey(std::string_view key) const {
  return defaults().boolean(userCentricKeyForString(key));
}

long VLAppPreferences::integerForUserKey(std::string_view key) const {
  return static_cast<long>(defaults().integer(userCentricKeyForString(key)));
}

void VLAppPreferences::setObjectForUserKey(fnd::Value value, std::string_view key) {
  defaults().set(userCentricKeyForString(key), std::move(value));
}

void VLAppPreferences::setBoolForUserKey(bool value, std::string_view key) {
  defaults().set(userCentricKeyForString(key), value);
}

void VLAppPreferences::setIntegerForUserKey(long value, std::string_view key) {
  defaults().set(userCentricKeyForString(key), value);
}

// ---- global ----

std::optional<std::string> VLAppPreferences::lastUserName() const { return textFor(prefs::kLastUserName); }

void VLAppPreferences::setLastUserName(std::optional<std::string> name) {
  // An empty name is treated as no name, so lastUserName() never has to tell "" from absent for
  // values written here.
  if (name && name->empty()) name.reset();
  setText(prefs::kLastUserName, name);
}

long VLAppPreferences::selectedTab() const {
  auto n = numberFor(prefs::kSelectedTab);
  return n ? static_cast<long>(n->toInteger()) : 0;
}

void VLAppPreferences::setSelectedTab(long tab) { defaults().set(prefs::kSelectedTab, tab); }

bool VLAppPreferences::signInInvisible() const {
  auto n = numberFor(prefs::kSignInInvisible);
  return n ? n->toBool() : false;
}

void VLAppPreferences::setSignInInvisible(bool invisible) { defaults().set(prefs::kSignInInvisible, invisible); }

long VLAppPreferences::contactsSortOrdering() const {
  // The registered default is the address book's ordering as it is now, not
  // as it was when the preferences were made (the address book may install
  // its ordering later, and the store followed the home folder meanwhile).
  long addressBook = addressBookSortOrdering.load();
  defaults().registerDefaults({{prefs::kContactsSortOrdering, addressBook}});
  auto n = numberFor(prefs::kContactsSortOrdering);
  // Falls back to the ordering loaded once above, the same one that was registered, instead of
  // loading the atomic a second time.
  return n ? static_cast<long>(n->toInteger()) : addressBook;
}

void VLAppPreferences::setContactsSortOrdering(long ordering) {
  defaults().set(prefs::kContactsSortOrdering, ordering);
  postUpdate(prefs::kContactsSortOrdering, ordering);
}

long VLAppPreferences::displayNameOrdering() const {
  // The null test comes first because integer() alone cannot tell an absent value from a stored 0.
  // If the address book reported 1, an absent value gives 1, but a stored 0 stays 0.
  if (defaults().object(prefs::kDisplayNameOrdering).isNull()) return addressBookNameFormat.load();
  return static_cast<long>(defaults().integer(prefs::kDisplayNameOrdering));
}

void VLAppPreferences::setDisplayNameOrdering(long ordering) {
  defaults().set(prefs::kDisplayNameOrdering, ordering);
  postUpdate(prefs::kDisplayNameOrdering, ordering);
}

bool VLAppPreferences::connectorAppleABActive() const { return defaults().boolean(prefs::kConnectorAppleABActive); }

void VLAppPreferences::setConnectorAppleABActive(bool active) {
  defaults().set(prefs::kConnectorAppleABActive, active);
}

long VLAppPreferences::KMSDKLogLevel() const { return static_cast<long>(defaults().integer(prefs::kKMSDKLogLevel)); }

void VLAppPreferences::setKMSDKLogLevel(long level) { defaults().set(prefs::kKMSDKLogLevel, level); }

bool VLAppPreferences::debugLogs() const {
  auto n = numberFor(prefs::kDebugLogs);
  return n ? n->toBool() : false;
}

void VLAppPreferences::setDebugLogs(bool on) { defaults().set(prefs::kDebugLogs, on); }

// ---- per user ----

std::optional<fnd::Date> VLAppPreferences::lastRunDate() const {
  return defaults().date(userCentricKeyForString(prefs::kLastRunDate));
}

void VLAppPreferences::setLastRunDate(std::optional<fnd::Date> date) {
  setObjectForUserKey(optionalValue(date), prefs::kLastRunDate);
}

// The first read for a user also writes: it stores the current time, so later reads return that
// same date instead of a moving "now". The key is built once, so the lookup and the store concern
// the same user even if the user changes in between.
fnd::Date VLAppPreferences::lastKeepAliveDate() {
  std::string key = userCentricKeyForString(prefs::kLastKeepAliveDate);
  if (auto stored = defaults().date(key)) return *stored;
  fnd::Date now{fnd::Clock::secondsSince2001()};
  defaults().set(key, now);
  return now;
}

void VLAppPreferences::setLastKeepAliveDate(std::optional<fnd::Date> date) {
  setObjectForUserKey(optionalValue(date), prefs::kLastKeepAliveDate);
}

long VLAppPreferences::presenceState() const { return integerForUserKey(prefs::kPresenceState); }
void VLAppPreferences::setPresenceState(long state) { setIntegerForUserKey(state, prefs::kPresenceState); }

std::optional<std::string> VLAppPreferences::statusMessage() const {
  return textFor(userCentricKeyForString(prefs::kStatusMessage));
}

void VLAppPreferences::setStatusMessage(std::optional<std::string> message) {
  setText(userCentricKeyForString(prefs::kStatusMessage), message);
}

std::optional<fnd::Dict> VLAppPreferences::ktCookies() const {
  return defaults().dict(userCentricKeyForString(prefs::kKtCookies));
}

void VLAppPreferences::setKtCookies(std::optional<fnd::Dict> cookies) {
  setObjectForUserKey(optionalValue(cookies), prefs::kKtCookies);
}

std::optional<fnd::Date> VLAppPreferences::ktCookiesExpirationDate() const {
  return defaults().date(userCentricKeyForString(prefs::kKtCookiesExpirationDate));
}

void VLAppPreferences::setKtCookiesExpirationDate(std::optional<fnd::Date> date) {
  setObjectForUserKey(optionalValue(date), prefs::kKtCookiesExpirationDate);
}

std::optional<int64_t> VLAppPreferences::mpopResourceId() const {
  fnd::Value stored = defaults().object(userCentricKeyForString(prefs::kMpopResourceId));
  // The setter stores a number, but text is accepted too when it spells a whole number: "17" gives
  // 17, while "17a" and "" give nothing.
  if (stored.isNumber()) return stored.toInteger();
  if (const std::string* text = stored.asString()) return wholeNumber(*text);
  return std::nullopt;
}

void VLAppPreferences::setMpopResourceId(std::optional<int64_t> id) {
  setObjectForUserKey(optionalValue(id), prefs::kMpopResourceId);
}

std::optional<fnd::Dict> VLAppPreferences::sessionInfo() const {
  return defaults().dict(userCentricKeyForString(prefs::kSessionInfo));
}

void VLAppPreferences::setSessionInfo(std::optional<fnd::Dict> info) {
  setObjectForUserKey(optionalValue(info), prefs::kSessionInfo);
}

std::optional<fnd::Data> VLAppPreferences::deviceToken() const {
  return defaults().data(userCentricKeyForString(prefs::kDeviceToken));
}

void VLAppPreferences::setDeviceToken(std::optional<fnd::Data> token) {
  setObjectForUserKey(optionalValue(token), prefs::kDeviceToken);
}

std::optional<fnd::Dict> VLAppPreferences::unreadMessageCounts() const {
  return defaults().dict(userCentricKeyForString(prefs::kUnreadMessageCounts));
}

void VLAppPreferences::setUnreadMessageCounts(std::optional<fnd::Dict> counts) {
  setObjectForUserKey(optionalValue(counts), prefs::kUnreadMessageCounts);
}

bool VLAppPreferences::filterNonBuddyIMs() const {
  auto n = numberFor(userCentricKeyForString(prefs::kFilterNonBuddyIMs));
  return n ? n->toBool() : false;
}

void VLAppPreferences::setFilterNonBuddyIMs(bool filter) { setBoolForUserKey(filter, prefs::kFilterNonBuddyIMs); }

long VLAppPreferences::displayImageState() const {
  auto n = numberFor(userCentricKeyForString(prefs::kDisplayImageState));
  return n ? static_cast<long>(n->toInteger()) : 0;
}

void VLAppPreferences::setDisplayImageState(long state) { setIntegerForUserKey(state, prefs::kDisplayImageState); }

std::optional<std::string> VLAppPreferences::applicationStateURI() const {
  return textFor(userCentricKeyForString(prefs::kApplicationStateURI));
}

void VLAppPreferences::setApplicationStateURI(std::optional<std::string> uri) {
  setText(userCentricKeyForString(prefs::kApplicationStateURI), uri);
}

bool VLAppPreferences::displayOfflineContacts() const {
  std::string key = userCentricKeyForString(prefs::kDisplayOfflineContacts);
  // Shown unless the user chose otherwise: an absent value must be caught here, before boolean()
  // is asked. Unlike displayGroups(), a stored value that is not a number goes to boolean() and
  // does not take the fallback.
  if (defaults().object(key).isNull()) return true;
  return defaults().boolean(key);
}

void VLAppPreferences::setDisplayOfflineContacts(bool display) {
  setBoolForUserKey(display, prefs::kDisplayOfflineContacts);
  postUpdate(prefs::kDisplayOfflineContacts, display);
}

bool VLAppPreferences::displayGroups() const {
  auto n = numberFor(userCentricKeyForString(prefs::kDisplayContactGroups));
  // True both when nothing is stored and when the stored value is neither a number nor a bool.
  return n ? n->toBool() : true;
}

void VLAppPreferences::setDisplayGroups(bool display) {
  setBoolForUserKey(display, prefs::kDisplayContactGroups);
  postUpdate(prefs::kDisplayContactGroups, display);
}

bool VLAppPreferences::shakeToBuzz() const {
  auto n = numberFor(userCentricKeyForString(prefs::kShakeToBuzz));
  return n ? n->toBool() : true;
}

void VLAppPreferences::setShakeToBuzz(bool on) { setBoolForUserKey(on, prefs::kShakeToBuzz); }

std::optional<fnd::Date> VLAppPreferences::lastBuzzDate() const {
  double seconds = defaults().real(userCentricKeyForString(prefs::kLastBuzzDate));
  // The date is kept as plain seconds since 2001, and zero or less means no buzz yet. A stored
  // 86400 reads as one day after the start of 2001.
  if (seconds <= 0) return std::nullopt;
  return fnd::Date{seconds};
}

void VLAppPreferences::setLastBuzzDate(std::optional<fnd::Date> date) {
  // Stores the number of seconds and not a Date, because lastBuzzDate() reads the key with real().
  // Both must change together.
  setObjectForUserKey(date ? fnd::Value(date->secondsSince2001) : fnd::Value(), prefs::kLastBuzzDate);
}

bool VLAppPreferences::allowHorizontalKeyboard() const {
  auto n = numberFor(userCentricKeyForString(prefs::kAllowHorizontalKeyboard));
  return n ? n->toBool() : true;
}

void VLAppPreferences::setAllowHorizontalKeyboard(bool allow) {
  setBoolForUserKey(allow, prefs::kAllowHorizontalKeyboard);
}

bool VLAppPreferences::contactSyncStatus() const {
  auto n = numberFor(userCentricKeyForString(prefs::kContactListSyncStatus));
  return n ? n->toBool() : false;
}

void VLAppPreferences::setContactSyncStatus(bool synced) {
  setObjectForUserKey(fnd::Value(synced), prefs::kContactListSyncStatus);
}

long VLAppPreferences::signoutPreference() const {
  std::string key = userCentricKeyForString(prefs::kSignoutFlavor);
  // With nothing stored the answer is 2; a flavor of 0 that was really stored is still returned as
  // 0.
  if (defaults().object(key).isNull()) return 2;
  return static_cast<long>(defaults().integer(key));
}

void VLAppPreferences::setSignoutPreference(long flavor) { setIntegerForUserKey(flavor, prefs::kSignoutFlavor); }

}  // namespace base
