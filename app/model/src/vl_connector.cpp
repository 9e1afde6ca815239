/*
 * Supplies the base connector's capability check and no-op action, and an SMS connector that
 * passes texting requests on to callbacks. The callbacks sit in one process-wide Seams value that
 * setSeams replaces whole, so it has to be set before a request arrives: a request whose callback
 * is unset is dropped silently. One mutex guards both that value and the shared connector.
 */
#include "model/vl_connector.h"

#include <algorithm>
#include <mutex>

#include "model/vl_contact_controller.h"

namespace model {

namespace {

std::mutex gSmsMutex;
std::shared_ptr<VLConnectorSMS> gSharedSms;
VLConnectorSMS::Seams gSmsSeams;

}  // namespace

void VLConnector::performCapabilityWithIdentity(const std::string&, const VLIdentityPtr&) {}

bool VLConnector::hasCapability(const std::string& capability) const {
  return std::find(capabilities_.begin(), capabilities_.end(), capability) != capabilities_.end();
}

VLConnectorSMS::VLConnectorSMS() { setCapabilities({kVLCapabilitySendInstantMessage}); }

std::shared_ptr<VLConnectorSMS> VLConnectorSMS::sharedConnector() {
  std::lock_guard lock(gSmsMutex);
  if (!gSharedSms) gSharedSms = std::make_shared<VLConnectorSMS>();
  return gSharedSms;
}

void VLConnectorSMS::setSeams(Seams seams) {
  std::lock_guard lock(gSmsMutex);
  gSmsSeams = std::move(seams);
}

VLConnectorSMS::Seams VLConnectorSMS::seams() {
  std::lock_guard lock(gSmsMutex);
  return gSmsSeams;
}

// Built on first use. A failed creation leaves me_ null, so the next call tries again.
const std::shared_ptr<VLIdentityTelephone>& VLConnectorSMS::me() {
  if (!me_) {
    me_ = VLIdentityTelephone::identityWithIdentifier("0");
    if (me_) me_->setLabel(kVLIdentityLabelMobile);
  }
  return me_;
}

void VLConnectorSMS::performCapabilityWithIdentity(const std::string& capability, const VLIdentityPtr& identity) {
  if (capability != kVLCapabilitySendInstantMessage || !identity) return;
  Seams seams;
  {
    // The callbacks are copied under the lock and called after its release, so a callback can
    // itself use setSeams() or seams() without deadlocking.
    std::lock_guard lock(gSmsMutex);
    seams = gSmsSeams;
  }
  VLContactPtr contact = VLContactController::sharedController()->contactWithIdentity(identity);
  if (contact && seams.chatWithContact) seams.chatWithContact(contact);
}

void VLConnectorSMS::sendInstantMessage(const VLInstantMessagePtr& message) {
  Seams seams;
  {
    std::lock_guard lock(gSmsMutex);
    seams = gSmsSeams;
  }
  if (message && seams.sendInstantMessage) seams.sendInstantMessage(message);
}

fnd::Value VLConnectorSMS::contactInformationValueForKeyForIdentity(std::string_view key, const VLIdentityPtr& identity) {
  // A null identity fails the cast, so rawID() is reached only for a telephone identity.
  if (key == vlci_displayName && std::dynamic_pointer_cast<VLIdentityTelephone>(identity)) return identity->rawID();
  return {};
}

}  // namespace model
