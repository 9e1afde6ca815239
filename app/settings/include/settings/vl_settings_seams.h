// What the settings screens ask of the rest of the application. An empty
// function answers none (or NO) and does nothing; defaultSeams() wires the
// shared messaging objects, the contact controller and the application
// delegate. Screens of other layers that do not exist yet (the voice account
// screen, the call layer's log level) are left empty for the program to fill.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "fnd/value.h"
#include "model/vl_contact.h"
#include "ui/image.h"
#include "ui/view_controller.h"

namespace settings {

struct VLSettingsSeams {
  // ---- the application ----
  // The application delegate's reachability (it alerts itself when down).
  std::function<bool()> isNetworkAvailable;
  // Whether the phone's screens may turn to landscape.
  std::function<bool()> allowChatLandscape;
  // Erases every user's data and settings and returns to sign-in.
  std::function<void()> resetAllDataAndSettings;

  // ---- the own contact and presence ----
  std::function<model::VLContactPtr()> ownContact;
  std::function<ui::Image(const model::VLContactPtr&)> pictureForContact;
  // The details screen of a contact in view mode.
  std::function<std::shared_ptr<ui::ViewController>(const model::VLContactPtr&)> contactDetails;
  std::function<int32_t()> selfAvailabilityState;
  std::function<std::optional<std::string>()> selfStatusFullText;
  std::function<void(int32_t availability, const std::string& message)> setPresenceWithMessage;
  std::function<void()> updateSelfAvailabilityStateOrMessage;
  // The stored "Ignore Non-Contacts" choice sent to the service.
  std::function<void()> updateFilterNonBuddyIMsPreference;

  // ---- signing out ----
  std::function<long()> numberOfEndpoints;
  std::function<void()> signoutFromCurrentEndpoint;
  std::function<void()> signoutFromAllEndpoints;
  std::function<void()> disposeCredentials;
  // The login cookies {"K", "T"}.
  std::function<std::optional<fnd::Dict>()> loginCookies;

  // ---- screens and settings of other layers ----
  // The Voice Settings screen (grouped); empty or null: the row does nothing.
  std::function<std::shared_ptr<ui::ViewController>()> voiceSettingsScreen;
  // The call layer's log level (0 all, 6 quiet).
  std::function<void(int level)> setCallLayerLogLevel;

  static VLSettingsSeams defaultSeams();
};

// The seams the shared settings screens are made with (defaultSeams() until set).
const VLSettingsSeams& settingsSeams();
void setSettingsSeams(VLSettingsSeams seams);

}  // namespace settings
