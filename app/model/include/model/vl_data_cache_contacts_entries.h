// The records the contact store answers besides identities and contact
// information maps: archived chats, buddy-list entries, sectioned contacts,
// and the call records it keeps.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "fnd/value.h"
#include "model/vl_identity.h"
#include "model/vl_identity_contact.h"
#include "model/vl_identity_im.h"

namespace model {

// One active archived chat with one of its participants.
struct VLArchivedChat {
  std::string chatID;
  // The stored local identity, else the default the caller gave.
  VLIdentityPtr localID;
  // Rebuilt from the participant's stored messenger or telephone identity.
  VLIdentityPtr participantID;
  // The chat's newest archived message; empty when it has none.
  std::optional<std::string> lastMessage;
  std::optional<fnd::Date> lastMessageDate;
};

// One buddy-list membership with the buddy's presence.
struct VLBuddyEntry {
  // Carries availability, first and last name.
  VLIdentityIMPtr identity;
  std::string groupName;
  std::optional<std::string> statusMessage;
};

// One contact of the sectioned contact list.
struct VLContactGroupEntry {
  // The section letter: the upper-cased first character of the sort name;
  // empty when there is none.
  std::string groupName;
  VLIdentityContactPtr identity;
};

// A call-log record as the store keeps it.
struct VLCallRecordEntry {
  std::string caller;    // display ID of the caller
  std::string receiver;  // display ID of the receiver
  double secondsSince1970 = 0;
  double duration = 0;  // seconds
  int32_t callType = 0;
  int32_t callEvent = 0;  // the record type
};

// One messenger identity and its buddy-list group names, for a bulk write.
struct VLMessengerMembership {
  VLIdentityPtr identity;
  std::vector<std::string> groups;
};

}  // namespace model
