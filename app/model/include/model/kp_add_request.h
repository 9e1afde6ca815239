// The per-user record of pending add requests, which lets them survive a
// restart, and the name text shown for a request.
#pragma once

#include <string>

#include "fnd/value.h"
#include "model/vl_instant_message_authorization.h"
#include "objstore/objstore.h"

namespace model {

// Records of the entity "KPAddRequest" in the signed-in user's object store
// (identities by their identifier text). Store errors are not reported: a
// failed save leaves the records unsaved, a failed fetch yields none.
struct KPAddRequest {
  // Inserts a record for the pair, fills it and saves; null without a store.
  static objstore::ManagedObjectPtr addRequestFromIdentityToIdentityMessageTimestampFirstNameLastName(
      const std::string& remoteIdentity, const std::string& localIdentity, const std::string& message,
      fnd::Date timestamp, const std::string& firstName, const std::string& lastName);
  // Deletes every record of the pair and saves.
  static void removeAddRequestFromIdentityToIdentity(const std::string& remoteIdentity,
                                                     const std::string& localIdentity);
};

struct KPAddRequestUtilities {
  // "First Last (raw id)", "First (raw id)", or the raw id alone without names.
  static std::string constructNameTextFromAddBuddyRequest(const VLInstantMessageAuthorization& request);
};

}  // namespace model
