// What the contact store asks of the messenger buddy-list group when it
// writes presence in bulk.
#pragma once

#include <cstdint>

#include "model/vl_identity.h"
#include "model/vl_status_message.h"

namespace model {

// Implemented by the buddy-list group, which holds every buddy's presence in
// memory and writes it behind to the store. Called on the thread that runs
// the store's bulk write, with the store's lock held.
class VLDataCacheMessenger {
 public:
  virtual ~VLDataCacheMessenger() = default;
  // Changes are queued that the store does not hold yet.
  virtual bool hasPendingWrites() const = 0;
  // The buddy's status message, or null.
  virtual VLStatusMessagePtr statusMessageForIdentity(const VLIdentityPtr& identity) = 0;
  // The buddy's availability (5, offline, when unknown).
  virtual int32_t availabilityForIdentity(const VLIdentityPtr& identity) = 0;
};

}  // namespace model
