// The preference keys of the application and the update notification, so that
// every subsystem spells them the same way.
#pragma once

namespace base::prefs {

// Global keys (stored as given).
inline constexpr const char* kLastUserName = "lastUserName";
inline constexpr const char* kSelectedTab = "selectedTab";
inline constexpr const char* kSignInInvisible = "kVLPreferenceSignInInvisible";
inline constexpr const char* kContactsSortOrdering = "contactsSortOrdering";
inline constexpr const char* kDisplayNameOrdering = "displayNameOrdering";
inline constexpr const char* kConnectorAppleABActive = "kVLConnectorAppleABActive";
inline constexpr const char* kServerEnvironment = "kVLServerEnvironment_3";
inline constexpr const char* kVoiceWebappServer = "VoiceWebappServer";
inline constexpr const char* kLoginServerEnvironment = "kVLLoginServerEnvironment";
inline constexpr const char* kKMSDKLogLevel = "kVLKMSDKLogLevel";
inline constexpr const char* kDebugLogs = "kVLPreferencesDebugLogs";
inline constexpr const char* kFullPresenceState = "fullPresenceState";
inline constexpr const char* kCsUserSipDomain = "CsUserSipDomain";
inline constexpr const char* kCallLogServer = "CallLogServer";
inline constexpr const char* kLogsMigrated = "LogsMigrated";

// Per-user keys (stored as "<key>_<user name>").
inline constexpr const char* kLastRunDate = "lastRunDate";
inline constexpr const char* kLastKeepAliveDate = "lastKeepAliveDate";
inline constexpr const char* kPresenceState = "presenceState";
inline constexpr const char* kStatusMessage = "statusMessage";
inline constexpr const char* kKtCookies = "ktCookies";
inline constexpr const char* kKtCookiesExpirationDate = "ktCookiesExpirationDate";
inline constexpr const char* kMpopResourceId = "mpopResourceId";
inline constexpr const char* kSessionInfo = "sessionInfo";
inline constexpr const char* kDeviceToken = "deviceToken";
inline constexpr const char* kUnreadMessageCounts = "unreadMessageCounts";
// The file offers that came and whose files have not (session, name, size,
// sender, recipient, date, whether a photo), for the next start to ask again.
inline constexpr const char* kPendingFileOffers = "pendingFileOffers";
// The files received and the photos sent (the offer's fields, whether sent,
// and the file's path, relative to the home when inside it), so that a
// conversation shows each as a link to its file after a restart.
inline constexpr const char* kReceivedFiles = "receivedFiles";
// The add requests the user has seen in their conversation (sender and
// text), so that one the service sends again after a sign-in is no unread
// item; a request goes from it once answered.
inline constexpr const char* kSeenAddRequests = "seenAddRequests";
inline constexpr const char* kFilterNonBuddyIMs = "kVLPreferenceFilterNonBuddyIMs";
inline constexpr const char* kDisplayImageState = "kVLPreferenceDisplayImageState";
inline constexpr const char* kApplicationStateURI = "applicationStateURI";
inline constexpr const char* kDisplayOfflineContacts = "kVLPreferenceDisplayOfflineContacts";
inline constexpr const char* kDisplayContactGroups = "kVLPreferenceDisplayContactGroups";
inline constexpr const char* kShakeToBuzz = "kVLPreferenceShakeToBuzz";
inline constexpr const char* kLastBuzzDate = "kVLPreferenceLastBuzzDate";
inline constexpr const char* kAllowHorizontalKeyboard = "kVLPreferenceAllowHorizontalKeyboard";
inline constexpr const char* kContactListSyncStatus = "KMContactListSyncStatus";
inline constexpr const char* kSignoutFlavor = "kVLPreferenceSignoutFlavor";
inline constexpr const char* kKeyboardInsertionSelectionIndex = "VLKeyboardInsertionSelectionIndex";
// The recent links of the URL parser: a list of address texts, newest first.
inline constexpr const char* kStoredURLs = "storedURLs";

// Posted by the display-setting setters; object: the preferences.
inline constexpr const char* kUpdateNotification = "VLAppPreferencesUpdate";
// User info of the update notification.
inline constexpr const char* kChangedPrefKey = "changedPref";  // the key, without user suffix
inline constexpr const char* kNewValueKey = "newValue";        // the new value as a number

}  // namespace base::prefs
