// The tablet call screens' reach into the contacts and the call manager, and
// the choice of screen by call type.
#include <memory>

#include "calls/kp_media_call_view_controller.h"
#include "calls/kp_video_call_view_controller.h"
#include "calls/kp_voice_call_view_controller.h"
#include "model/vl_contact_controller.h"
#include "model/vl_identity_im_networks.h"
#include "model/vl_identity_telephone.h"

namespace calls {

namespace {

// Holds the seams as installed, gaps included. The gaps are filled when the set is read or a
// screen is constructed, so an installation affects only screens made afterwards.
KPCallScreenSeams& installedTabletSeams() {
  static KPCallScreenSeams seams;
  return seams;
}

}  // namespace

// A failed lookup returns a look without name or picture; the screen then falls back to the caller
// id and the default image.
KPCallerLook contactLookForCaller(const std::string& displayID) {
  KPCallerLook look;
  auto identity = model::VLIdentityKIM::identityWithIdentifier(displayID);
  if (!identity) return look;
  auto contacts = model::VLContactController::sharedController();
  auto contact = contacts->contactWithIdentity(identity);
  if (!contact) return look;
  look.name = contact->fullName();
  // The display name stands in for a contact without a full name.
  if (look.name.empty()) look.name = contact->displayName();
  if (auto bytes = contacts->iconForContact(contact)) {
    look.picture = ui::Image::decode(std::span<const uint8_t>(*bytes));
  }
  return look;
}

std::string phoneCallerText(const std::string& number) {
  return model::VLIdentityTelephone::displayTextOfNumber(number);
}

KPCallScreenSeams KPCallScreenSeams::defaults() {
  KPCallScreenSeams s;
  s.callerLook = &contactLookForCaller;
  s.availabilityIcon = [](const std::string& rawID) {
    auto identity = model::VLIdentityKIM::identityWithIdentifier(rawID);
    if (!identity) return ui::Image();
    return ui::Image::named(model::VLContactController::sharedController()->availabilityIconForIdentity(identity));
  };
  // The delegate is fetched at each flip, not when the seams are made.
  s.flipCamera = [] { VLMediaControllerDelegate::sharedDelegate()->flipCamera(); };
  return s;
}

// Filled member by member, so a caller may replace one seam and keep the defaults for the others.
KPCallScreenSeams KPCallScreenSeams::filled(KPCallScreenSeams seams) {
  KPCallScreenSeams fallback = defaults();
  if (!seams.callerLook) seams.callerLook = fallback.callerLook;
  if (!seams.availabilityIcon) seams.availabilityIcon = fallback.availabilityIcon;
  if (!seams.flipCamera) seams.flipCamera = fallback.flipCamera;
  return seams;
}

void installTabletCallScreenSeams(KPCallScreenSeams seams) { installedTabletSeams() = std::move(seams); }

KPCallScreenSeams tabletCallScreenSeams() { return KPCallScreenSeams::filled(installedTabletSeams()); }

// A missing call, like every type other than video, gets the voice screen.
KPMediaCallScreenPtr makeTabletCallScreen(const KMediaCallPtr& call) {
  std::shared_ptr<KPMediaCallViewController> screen;
  if (call && call->callType() == KMediaCall::kTypeVideo) {
    screen = std::make_shared<KPVideoCallViewController>(installedTabletSeams());
  } else {
    screen = std::make_shared<KPVoiceCallViewController>(installedTabletSeams());
  }
  // The call must be set before the view loads, because viewDidLoad() chooses between "Decline"
  // and "End Call" from it.
  screen->setCall(call);
  return screen;
}

}  // namespace calls
