// The application's settings and small persistent state over the standard
// user defaults: a typed accessor pair per key, per-user keys, registered
// defaults, server environments and configured server addresses.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fnd/object.h"
#include "fnd/value.h"

namespace fnd {
class UserDefaults;
}

namespace base {

// Main thread only (creation and dispose of the shared instance are locked).
// Values live in fnd::UserDefaults::standard(); the object keeps nothing but
// the server environment it was created with, so values written by others
// (or erased with resetPersistentDomain) are seen at once.
//
// Per-user keys are "<key>_<user name>" with the name from the installed user
// name source, read at each access: after a user change the same accessor
// reads the other user's value. With nobody signed in the name is "(null)".
//
// "Number-only" getters use a stored value only when it is a number (a bool
// counts as one); any other stored value reads as the default.
class VLAppPreferences : public fnd::Object {
 public:
  // Made on first use: registers the defaults ("kVLConnectorAppleABActive"
  // YES, "kVLServerEnvironment_3" 0, "kVLKMSDKLogLevel" 2,
  // "contactsSortOrdering" the address book's ordering, "VoiceWebappServer"
  // the built-in host), which never replace stored values.
  static std::shared_ptr<VLAppPreferences> sharedPreferences();
  // Releases the shared instance; the next sharedPreferences() makes anew.
  static void dispose();

  // The device address book's own sort ordering (0 first name first, 1 last
  // name first) and composite name format: the defaults of
  // "contactsSortOrdering" and "displayNameOrdering". The address book layer
  // installs them at start; both are 0 until then. Installing registers the
  // sort ordering again, so direct readers of the store see it too.
  static void setDeviceAddressBookOrderings(long sortOrdering, long compositeNameFormat);

  // Writes the store to disk now.
  void save();

  // ---- any per-user key ----
  std::string userCentricKeyForString(std::string_view key) const;
  fnd::Value objectForUserKey(std::string_view key) const;  // null when absent
  // The values stored under key for every user who has one, the current
  // user's among them.
  std::vector<fnd::Value> objectsForUserKeyOfEveryUser(std::string_view key) const;
  fnd::Value arrayForUserKey(std::string_view key) const;   // the stored value unchanged
  bool boolForUserKey(std::string_view key) const;          // NO when absent
  long integerForUserKey(std::string_view key) const;       // 0 when absent
  void setObjectForUserKey(fnd::Value value, std::string_view key);  // null removes
  void setBoolForUserKey(bool value, std::string_view key);
  void setIntegerForUserKey(long value, std::string_view key);

  // ---- global ----
  std::optional<std::string> lastUserName() const;
  void setLastUserName(std::optional<std::string> name);  // empty or none removes
  long selectedTab() const;                                // number-only, 0
  void setSelectedTab(long tab);
  bool signInInvisible() const;                            // number-only, NO
  void setSignInInvisible(bool invisible);
  // Number-only; else the address book's ordering installed by then.
  long contactsSortOrdering() const;
  void setContactsSortOrdering(long ordering);             // posts the update
  long displayNameOrdering() const;                        // address book's format
  void setDisplayNameOrdering(long ordering);              // posts the update
  bool connectorAppleABActive() const;                     // registered YES
  void setConnectorAppleABActive(bool active);
  long KMSDKLogLevel() const;                              // registered 2
  void setKMSDKLogLevel(long level);
  bool debugLogs() const;                                  // number-only, NO
  void setDebugLogs(bool on);

  // ---- per user ----
  std::optional<fnd::Date> lastRunDate() const;
  void setLastRunDate(std::optional<fnd::Date> date);
  // Never empty: the first read stores and answers the current date.
  fnd::Date lastKeepAliveDate();
  void setLastKeepAliveDate(std::optional<fnd::Date> date);
  long presenceState() const;  // 0
  void setPresenceState(long state);
  std::optional<std::string> statusMessage() const;
  void setStatusMessage(std::optional<std::string> message);
  std::optional<fnd::Dict> ktCookies() const;  // login cookies "K" and "T"
  void setKtCookies(std::optional<fnd::Dict> cookies);
  std::optional<fnd::Date> ktCookiesExpirationDate() const;
  void setKtCookiesExpirationDate(std::optional<fnd::Date> date);
  // This device's endpoint id, a number. Older versions stored it as text:
  // a text that is a whole number (digits, an optional sign) reads as that
  // number, any other value as absent.
  std::optional<int64_t> mpopResourceId() const;
  void setMpopResourceId(std::optional<int64_t> id);  // none removes
  std::optional<fnd::Dict> sessionInfo() const;  // the saved web-service session
  void setSessionInfo(std::optional<fnd::Dict> info);
  std::optional<fnd::Data> deviceToken() const;
  void setDeviceToken(std::optional<fnd::Data> token);
  std::optional<fnd::Dict> unreadMessageCounts() const;  // chat unique id -> count
  void setUnreadMessageCounts(std::optional<fnd::Dict> counts);
  bool filterNonBuddyIMs() const;  // number-only, NO
  void setFilterNonBuddyIMs(bool filter);
  long displayImageState() const;  // number-only, 0 (0 none, 1 avatar, 2 custom)
  void setDisplayImageState(long state);
  // The URL of the screen to reopen at the next launch, as absolute text.
  std::optional<std::string> applicationStateURI() const;
  void setApplicationStateURI(std::optional<std::string> uri);
  bool displayOfflineContacts() const;  // YES; a stored text reads through its boolean value
  void setDisplayOfflineContacts(bool display);  // posts the update
  bool displayGroups() const;  // number-only, YES
  void setDisplayGroups(bool display);  // posts the update
  bool shakeToBuzz() const;  // number-only, YES
  void setShakeToBuzz(bool on);
  // Empty when absent or stored as 0 or less (seconds since 2001).
  std::optional<fnd::Date> lastBuzzDate() const;
  void setLastBuzzDate(std::optional<fnd::Date> date);
  bool allowHorizontalKeyboard() const;  // number-only, YES
  void setAllowHorizontalKeyboard(bool allow);
  bool contactSyncStatus() const;  // number-only, NO
  void setContactSyncStatus(bool synced);
  long signoutPreference() const;  // 2
  void setSignoutPreference(long flavor);

  // ---- servers (each setter synchronizes the store) ----
  long serverEnvironment() const;  // registered 0
  void setServerEnvironment(long environment);
  long initialServerEnvironment() const { return initialServerEnvironment_; }
  // "CsUserSipDomain": 0 absent or production, 1 test A, 2 test B, 3 other.
  long sipServerEnvironment() const;
  void setSipServerEnvironment(long environment);  // 0-2 only; others write nothing
  std::optional<std::string> customSipServer() const;
  void setCustomSipServer(std::optional<std::string> domain);
  // "CallLogServer": 0 absent or production, 1 test, 2 other.
  long callLogServerEnvironment() const;
  void setCallLogServerEnvironment(long environment);  // 0-1 only
  std::optional<std::string> customCallLogServer() const;
  void setCustomCallLogServer(std::optional<std::string> host);
  // "kVLLoginServerEnvironment": 0 absent or production, 1 qa, 2 alpha, 3 other.
  long loginServerEnvironment() const;
  void setLoginServerEnvironment(long environment);  // 3 bvt; unknown numbers production
  std::optional<std::string> voiceWebappServer() const;  // registered built-in host
  void setVoiceWebappServer(std::optional<std::string> host);  // none removes

  // Built-in hosts looked up in the "URLs" table ("URLS" for the content
  // host): the table's value, or the host itself when the table has none.
  std::string messengerServerAddress() const;
  std::string displayImageServerAddress() const;
  std::string contentServerAddress() const;

  // Only sharedPreferences() makes the key, so only it constructs instances.
  class Key {
    friend class VLAppPreferences;
    Key() = default;
  };
  explicit VLAppPreferences(Key);

 private:
  static fnd::UserDefaults& defaults();
  std::optional<fnd::Value> numberFor(const std::string& key) const;
  std::optional<std::string> textFor(const std::string& key) const;
  void setText(const std::string& key, const std::optional<std::string>& text);
  void postUpdate(const char* key, fnd::Value newValue);

  long initialServerEnvironment_ = 0;
};

}  // namespace base
