// Conversions between the web service's JSON records and the client's values:
// contact records to contact dictionaries and back, message maps to KMMessage.
#pragma once

#include <cstdint>
#include <optional>

#include "fnd/value.h"
#include "messaging/km_message.h"

namespace messaging {

// Pure functions; any thread.

// The contact dictionary (KMService...Key entries) of a record {"contact": C},
// reading the optional fields the contact-information flags ask for. Nothing
// when the record holds no "contact" map.
std::optional<fnd::Dict> infoDictionaryForRawContactAccordingToContactInfoFlags(const fnd::Value& record,
                                                                                uint32_t flags);

// The address-book record the service expects ("firstname", "lastname",
// "nickname", "mobileno", "homeno", "workno", "email"), each from the
// dictionary's matching key when present. A telephone identity is written as
// its uid; values that cannot be written as JSON text are left out.
fnd::Dict rawContactForInfoDictionary(const fnd::Dict& info);

// The message of a notification map ("sender", "network", "receiver", "msg",
// "hash", "timeStamp", "echo", "msgContext"). An SMS sender is on cloud 999.
KMMessagePtr messageFromDictionaryIsSMSIsOfflineIsSystem(const fnd::Dict& map, bool isSMS, bool isOffline,
                                                         bool isSystem);

// The capability bits named by a "clientCapabilities" list; names the client
// does not read from contacts add nothing.
uint32_t capabilitiesFromClientCapabilityList(const fnd::Value& list);

// A text field as the service sends it: strings as they are, numbers printed,
// anything else empty.
std::string KMServiceTextValue(const fnd::Value& value);

}  // namespace messaging
