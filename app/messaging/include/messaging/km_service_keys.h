// Names shared by the web-service client and its delegate: the keys of the
// client's dictionaries, the contact-information flags and the
// client-capability bits with their service names.
#pragma once

#include <cstdint>

namespace messaging {

// Contact dictionary (one contact); each key is a text equal to its name.
inline constexpr const char* KMServiceIdentityKey = "KMServiceIdentityKey";          // KMIdentity
inline constexpr const char* KMServiceAuthorizedKey = "KMServiceAuthorizedKey";      // as received
inline constexpr const char* KMServicePresenceKey = "KMServicePresenceKey";          // KMPresence
inline constexpr const char* KMServiceCapabilitiesKey = "KMServiceCapabilitiesKey";  // capability bits
inline constexpr const char* KMServiceAddressBookIdKey = "KMServiceAddressBookIdKey";
inline constexpr const char* KMServiceFirstNameKey = "KMServiceFirstNameKey";
inline constexpr const char* KMServiceLastNameKey = "KMServiceLastNameKey";
inline constexpr const char* KMServiceNickNameKey = "KMServiceNickNameKey";
inline constexpr const char* KMServiceMobilePhoneKey = "KMServiceMobilePhoneKey";  // KMIdentity, cloud 999
inline constexpr const char* KMServiceHomePhoneKey = "KMServiceHomePhoneKey";      // KMIdentity, cloud 999
inline constexpr const char* KMServiceWorkPhoneKey = "KMServiceWorkPhoneKey";      // KMIdentity, cloud 999
inline constexpr const char* KMServiceEmailKey = "KMServiceEmailKey";
inline constexpr const char* KMServiceGroupsKey = "KMServiceGroupsKey";              // list of texts
inline constexpr const char* KMServiceLastModifiedKey = "KMServiceLastModifiedKey";  // date

// Log-in result and log-in information.
inline constexpr const char* KMServiceContactsKey = "KMServiceContactsKey";  // list of contact dictionaries
inline constexpr const char* KMServiceProfileLoginIdsKey = "KMServiceProfileLoginIdsKey";
inline constexpr const char* KMServicePrimaryLoginIdKey = "KMServicePrimaryLoginIdKey";
inline constexpr const char* KMServiceMpopInfoKey = "KMServiceMpopInfoKey";

// Group dictionaries.
inline constexpr const char* KMServiceGroupNameKey = "KMServiceGroupNameKey";

// Preference map.
inline constexpr const char* KMServicePreferenceDisplayImageKey = "preferenceDisplayImage";  // 1 avatar, 2 custom
inline constexpr const char* KMServiceFilterIMNonBuddiesKey = "filterIMNonBuddies";          // truth value

// Buddy moves and display-image updates of the notification poll.
inline constexpr const char* KMServiceBuddyMoveIdentifierKey = "identifier";  // KMIdentity
inline constexpr const char* KMServiceBuddyMoveToGroupKey = "toGroup";
inline constexpr const char* KMServiceBuddyMoveFromGroupKey = "fromGroup";
inline constexpr const char* KMServiceDisplayImageChecksumKey = "checksum";
inline constexpr const char* KMServiceDisplayImageAvatarHashKey = "avatarHash";

// Contact-information flags: which optional contact fields are asked for.
enum KMContactInfoFlags : uint32_t {
  kKMContactInfoContacts = 1,       // a group's contacts
  kKMContactInfoGroups = 2,         // the contact's groups (and no "uri")
  kKMContactInfoAddressBook = 4,    // the address-book record
  kKMContactInfoPresence = 8,       // presence; the conversion then always yields one
  kKMContactInfoCapabilities = 16,  // client capabilities
};

// Client-capability bits.
enum KMClientCapability : uint32_t {
  kKMCapabilityRichText = 0x1,
  kKMCapabilitySmiley = 0x2,
  kKMCapabilityBuzz = 0x4,
  kKMCapabilityContactsDisplayImage = 0x8,
  kKMCapabilitySms = 0x10,
  kKMCapabilityInterop = 0x20,
  kKMCapabilityMpop = 0x400,
  kKMCapabilityFileXfer = 0x8000,
  kKMCapabilityVoice = 0x10000,
  kKMCapabilityVideo = 0x400000,
  kKMCapabilityVideoDevice = 0x1000000,
};

struct KMCapabilityName {
  uint32_t bit;
  const char* name;
  bool readFromContacts;
};

// In the order the log-in sends them.
inline constexpr KMCapabilityName kKMCapabilityNames[] = {
    {kKMCapabilityRichText, "richText", true},
    {kKMCapabilityBuzz, "buzz", true},
    {kKMCapabilitySmiley, "smiley", true},
    {kKMCapabilityFileXfer, "fileXfer", true},
    {kKMCapabilityInterop, "interop", true},
    {kKMCapabilityContactsDisplayImage, "contactsDisplayImage", false},
    {kKMCapabilityVoice, "voice", true},
    {kKMCapabilityVideo, "video", true},
    {kKMCapabilityVideoDevice, "videoDevice", true},
    {kKMCapabilitySms, "sms", false},
    {kKMCapabilityMpop, "mpop", false},
};

}  // namespace messaging
