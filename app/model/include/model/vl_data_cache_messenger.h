// The protocol through which the contact controller, the contact list and
// the contact store reach the messenger buddy-list group.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "fnd/value.h"
#include "model/vl_identity.h"
#include "model/vl_status_message.h"

namespace model {

// Implemented by the buddy-list group, which holds every buddy's presence in
// memory and writes it behind to the store. The store's bulk write calls the
// first three with its lock held. Operations beyond those three default to
// doing nothing, so a stand-in need only answer what it is asked.
class VLDataCacheMessenger {
 public:
  virtual ~VLDataCacheMessenger() = default;
  // Changes are queued that the store does not hold yet.
  virtual bool hasPendingWrites() const = 0;
  // The buddy's status message, or null.
  virtual VLStatusMessagePtr statusMessageForIdentity(const VLIdentityPtr& identity) = 0;
  // The buddy's availability.
  virtual int32_t availabilityForIdentity(const VLIdentityPtr& identity) = 0;

  virtual void didRefreshBuddyList() {}
  virtual void willRefreshBuddyList() {}
  virtual void setStatusMessageWithDateForIdentity(const std::string&, fnd::Date, const VLIdentityPtr&) {}
  // Each move: "identifier" (the identity), "fromGroup", "toGroup".
  virtual void moveBuddies(const std::vector<fnd::Dict>&) {}
  virtual void renameGroupNewGroupName(const std::string&, const std::string&) {}
  virtual void removeIdentityFromAllGroups(const VLIdentityPtr&) {}
  virtual void setMessengerGroupNamesForIdentityDoSort(const std::vector<std::string>&, const VLIdentityPtr&, bool) {}
  // None removes the identity from every group.
  virtual void setMessengerGroupNamesForIdentity(const std::optional<std::vector<std::string>>&,
                                                 const VLIdentityPtr&) {}
  virtual std::set<std::string> messengerGroupNamesForIdentity(const VLIdentityPtr&) { return {}; }
  // Whether the buddy list as it stands now holds the identity (a list
  // being refreshed still holds what it held before).
  virtual bool holdsIdentity(const VLIdentityPtr&) { return false; }
  // Whether a presence change of the identity (availability and status
  // message) is queued that the store does not hold yet: until it is
  // written, the store's status message for her is an older one.
  virtual bool hasUnwrittenPresenceForIdentity(const VLIdentityPtr&) const { return false; }
  virtual std::set<std::string> messengerGroupNames() { return {}; }
  virtual void setClientCapabilityForIdentity(int64_t, const VLIdentityPtr&) {}
  virtual int64_t clientCapabilityForIdentity(const VLIdentityPtr&) { return -1; }
  virtual void setAvailabilityStatusForIdentity(int32_t, const VLStatusMessagePtr&, const VLIdentityPtr&) {}
  virtual void setShouldNotify(bool) {}
  virtual void logData() {}
};

}  // namespace model
