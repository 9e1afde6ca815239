/*
 * Keeps buddy add requests as records in the shared core data manager and builds the name text for
 * a request item. A record is addressed by its remote and local identity together, and both adding
 * and removing end with saveChanges.
 */
#include "model/kp_add_request.h"

#include "base/core_data_manager.h"
#include "base/mistrel_model.h"

namespace model {

objstore::ManagedObjectPtr KPAddRequest::addRequestFromIdentityToIdentityMessageTimestampFirstNameLastName(
    const std::string& remoteIdentity, const std::string& localIdentity, const std::string& message,
    fnd::Date timestamp, const std::string& firstName, const std::string& lastName) {
  auto& manager = base::VLCoreDataManager::sharedManager();
  auto record = manager.addRequestFromIdentityToIdentity(remoteIdentity, localIdentity);
  // Without a record nothing is filled in or saved, and the caller gets null.
  if (!record) return nullptr;
  record->setValue(base::mistrel::kTimestamp, timestamp.secondsSince2001);
  record->setValue(base::mistrel::kMessage, message);
  record->setValue(base::mistrel::kFirstName, firstName);
  record->setValue(base::mistrel::kLastName, lastName);
  // The save comes after the four values are set, so that it covers them too.
  manager.saveChanges();
  return record;
}

void KPAddRequest::removeAddRequestFromIdentityToIdentity(const std::string& remoteIdentity,
                                                          const std::string& localIdentity) {
  auto& manager = base::VLCoreDataManager::sharedManager();
  manager.removeAddRequestFromIdentityToIdentity(remoteIdentity, localIdentity);
  manager.saveChanges();
}

std::string KPAddRequestUtilities::constructNameTextFromAddBuddyRequest(const VLInstantMessageAuthorization& request) {
  const std::string& first = request.firstName();
  const std::string& last = request.lastName();
  std::string full;
  // The blank is put in only when both names are there. "Ann", "Lee" and the raw ID "ann7" give
  // "Ann Lee (ann7)", the last name alone gives "Lee (ann7)", and no names give just "ann7".
  if (!first.empty() && !last.empty()) full = first + " " + last;
  else full = first.empty() ? last : first;
  const std::string raw = request.sender() ? request.sender()->rawID() : std::string();
  return full.empty() ? raw : full + " (" + raw + ")";
}

}  // namespace model
