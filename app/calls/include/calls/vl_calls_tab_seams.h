// What the Calls tab reaches outside the call layer: the remote feature bits
// (whose bit 1 offers calls to phone numbers), the voice account, the call
// manager's entry points, display images, the device address book and the
// tab bar the person picker is shown over. The program installs them with
// install(); tests make their own. Main thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "ab/address_book.h"
#include "fnd/observable.h"
#include "model/vl_data_cache_images.h"
#include "model/vl_identity.h"
#include "ui/image.h"
#include "ui/view_controller.h"

namespace calls {

class KMediaAccount;

// Posted when the user's locale changes; Recents reloads its rows.
inline constexpr const char* kCurrentLocaleDidChangeNotification = "kCurrentLocaleDidChangeNotification";
// The remote feature bit that offers calls to phone numbers.
inline constexpr uint32_t kCallsPSTNFeature = 1;

struct VLCallsTabSeams {
  // The remote feature bits, observed (null: none, so no dialpad).
  fnd::Observable<uint32_t>* features = nullptr;
  // The voice account whose balance the dialpad shows (null: none yet).
  std::function<std::shared_ptr<KMediaAccount>()> account;
  // The call manager's entry points (unset: the call is not placed).
  std::function<void(const std::string& number)> makePstnCallFor;
  std::function<void(const std::string& remoteID, const std::optional<std::string>& localID)>
      makeVoiceCallForUsingIdentity;
  std::function<void(const std::string& remoteID, const std::optional<std::string>& localID)>
      makeVideoCallForUsingIdentity;
  // The messaging backend's display image (starts a download when needed)
  // and the image cache's memory layer.
  std::function<ui::Image(const model::VLIdentityPtr&)> displayImageForIdentity;
  std::function<model::VLDataCacheImages::Lookup(const model::VLIdentityPtr&)> displayImageFromMemory;
  // The device address book the person picker lists.
  std::function<std::shared_ptr<ab::AddressBook>()> openAddressBook;
  // The controller the person picker is presented from: the selected tab of
  // the application's tab bar controller (null: the dialpad itself).
  std::function<std::shared_ptr<ui::ViewController>()> selectedTabScreen;
  // Whether the phone's screens may turn to landscape.
  std::function<bool()> allowChatLandscape;

  // The account in the shared media controller's slot, the backend's
  // display images, the shared image cache and the address book at its
  // default path; the rest unset.
  static VLCallsTabSeams defaultSeams();
  // The seams the shared Calls tab is made with (set before its first use).
  static void install(VLCallsTabSeams seams);
  static const VLCallsTabSeams& shared();
};

}  // namespace calls
