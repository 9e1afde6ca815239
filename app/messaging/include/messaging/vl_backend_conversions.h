// Conversions between the web-service client's values (KMIdentity,
// KMPresence, KMMessage) and the application's (VLIdentity and its
// subclasses, the availability numbering, VLInstantMessage), used by the
// messenger backend in both directions, and the conversion of a buddy-list
// reply into a presence batch for the contact controller.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "fnd/value.h"
#include "messaging/km_identity.h"
#include "messaging/km_message.h"
#include "messaging/km_presence.h"
#include "messaging/km_service_delegate.h"
#include "model/vl_contact_controller.h"
#include "model/vl_identity.h"
#include "model/vl_identity_telephone.h"
#include "model/vl_instant_message.h"

namespace messaging {

// Pure functions of any thread unless said otherwise.

// Presence state to availability: 0 available, 1-9 busy, 12 invisible,
// -1 offline, 99 available, 999 idle; any other state 0 (unknown).
int32_t vlAvailabilityForKMPresence(const KMPresence& presence);

// Availability to presence with the message: 1 and 4 give state 0, 2 gives
// 999, 3 gives 2, any other availability -1.
KMPresencePtr presenceForAvailability(int32_t availability, std::string_view message);

// A client identity as an application identity by its cloud: 3 AIM, 2 MSN,
// 999 telephone, any other the maker's network. Null (and one log line) for a
// missing identity or one without a uid; null too for a telephone "number"
// the telephone class refuses. The label, when given, is set on the result.
model::VLIdentityPtr vlIdentityForKMIdentity(const KMIdentityPtr& identity,
                                             const std::optional<std::string>& label = std::nullopt);

// An application identity as a client identity: the raw id on the cloud of
// its network ("msn" 2, "aim" 3, "lotus" 9, "lcs" 1, anything else 0).
KMIdentityPtr kmIdentityForVLIdentity(const model::VLIdentityPtr& identity);

// The number an SMS is sent to: the raw id without a leading "+".
std::string k_smsNumberForTelephoneIdentity(const model::VLIdentityTelephone& identity);

// A received message as an application message. An SMS from a phone (a
// telephone sender other than smsSelf) is labelled "mobile" and addressed to
// smsSelf; everything else keeps the message's target. Null when the sender
// cannot be converted. Main thread (the sender's label is changed).
model::VLInstantMessagePtr vlMessageForKMMessage(const KMMessagePtr& message, const model::VLIdentityPtr& smsSelf);

// An outgoing application message as a client message; telephone identities
// go out on cloud 999 with the SMS number. Null for a null message.
KMMessagePtr kmMessageForVLMessage(const model::VLInstantMessagePtr& message);

// The participants of a conversation for acknowledging and closing it:
// telephone identities (exactly that class) keep their raw id, "+" included,
// on cloud 999; the others convert as kmIdentityForVLIdentity. Equal results
// appear once, in the participants' order; null participants are skipped.
KMIdentityList kmIdentitiesForChatParticipants(const std::vector<model::VLIdentityPtr>& participants);

// A buddy-list reply (contact dictionaries of the KMService...Key entries) as
// a presence batch: for each convertible identity its names, availability
// (offline without a presence), status and the details map
// ("vlci_otherIdentites", "vlci_lastModifiedDate", "vlci_labels",
// "vlci_clientCapabilities"). Entries that are not maps or whose identity
// cannot be converted are skipped; a later entry for an equal identity
// replaces the earlier one in its place. Linear in the reply.
model::VLPresenceBatch presenceBatchForContacts(const fnd::Array& contacts);

}  // namespace messaging
