/*
 * Builds and holds the process-wide set of callables through which the calls tab reaches the
 * account, the identity images and the address book. shared() returns the installed set, filling
 * the slot from defaultSeams() if nothing was put there before. install() replaces whatever the
 * slot holds, so later calls to shared() see the new set.
 */
#include "calls/vl_calls_tab_seams.h"

#include "calls/kmedia_account.h"
#include "calls/kmedia_controller.h"
#include "messaging/vl_backend_display_images.h"
#include "messaging/vl_backend_im_korvi.h"

namespace calls {

namespace {
std::optional<VLCallsTabSeams>& installedCallsTabSeams() {
  static std::optional<VLCallsTabSeams> seams;
  return seams;
}
}  // namespace

// Does not set makePstnCallFor or selectedTabScreen, so callers must test those before use.
VLCallsTabSeams VLCallsTabSeams::defaultSeams() {
  VLCallsTabSeams seams;
  // The account in the shared media controller's account slot.
  seams.account = [] {
    // The cast gives null when the slot holds another kind of account.
    return std::dynamic_pointer_cast<KMediaAccount>(KMediaController::sharedController()->userAccount());
  };
  seams.displayImageForIdentity = [](const model::VLIdentityPtr& identity) -> ui::Image {
    auto images = messaging::VLBackendIMKorvi::sharedBackend()->displayImages();
    return images && identity ? images->displayImageForIdentity(identity) : ui::Image();
  };
  seams.displayImageFromMemory = [](const model::VLIdentityPtr& identity) {
    auto store = model::VLDataCacheImages::defaultCache();
    return store && identity ? store->displayImageFromMemoryForIdentityType(*identity)
                             : model::VLDataCacheImages::Lookup{};
  };
  seams.openAddressBook = [] { return ab::AddressBook::create(); };
  return seams;
}

void VLCallsTabSeams::install(VLCallsTabSeams seams) { installedCallsTabSeams() = std::move(seams); }

const VLCallsTabSeams& VLCallsTabSeams::shared() {
  auto& seams = installedCallsTabSeams();
  if (!seams) seams = defaultSeams();
  return *seams;
}

}  // namespace calls
