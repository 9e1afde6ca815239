// What the contact screens ask of the model, the messaging core and the
// layers not built yet (conversation screen, calls, details). Each empty
// function answers none (or NO, or 0) and does nothing; defaultSeams()
// wires the shared objects that exist. Main thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "model/vl_contact.h"
#include "model/vl_data_cache_images.h"
#include "model/vl_group.h"
#include "model/vl_identity.h"
#include "model/vl_status_message.h"
#include "ui/image.h"

namespace contacts {

class VLAvailabilityBarController;

struct VLContactScreenSeams {
  // ---- presence and pictures ----
  // The messenger is signed in (the chat controller's answer).
  std::function<bool()> isConnected;
  // The backend's picture of the identity; may start a download.
  std::function<ui::Image(const model::VLIdentityPtr&)> displayImageForIdentity;
  // The image store's memory layer alone (never reads the disk).
  std::function<model::VLDataCacheImages::Lookup(const model::VLIdentityPtr&)> displayImageFromMemory;
  // The contact controller's status, picture and availability of a contact.
  std::function<model::VLStatusMessagePtr(const model::VLContactPtr&)> statusMessageForContact;
  std::function<ui::Image(const model::VLContactPtr&)> iconForContact;
  std::function<int32_t(const model::VLContactPtr&)> availabilityForContact;
  // The user's own availability and messenger identity.
  std::function<int32_t()> selfAvailabilityState;
  std::function<model::VLIdentityPtr()> messengerMe;
  std::function<model::VLContactPtr(const model::VLIdentityPtr&)> contactWithIdentity;
  // The buddy list the Contacts tab shows.
  std::function<model::VLGroupPtr()> messengerGroup;

  // The controller of the user's own availability bar, which the list hosts.
  std::function<std::shared_ptr<VLAvailabilityBarController>()> availabilityBarController;

  // ---- conversations and calls ----
  // Opens (creating when needed) the conversation with the contact, in
  // picture mode when asked.
  std::function<void(const model::VLContactPtr&, bool pictureMode)> showChat;
  // Switches the conversation screen now shown to SMS.
  std::function<void()> switchShownChatToSMS;
  // The call layer, by the remote raw ID.
  std::function<void(const std::string& rawID)> makeVoiceCallFor;
  std::function<void(const std::string& rawID)> makeVideoCallFor;

  // The phone's screens may turn to landscape (the application's switch).
  std::function<bool()> allowChatLandscape;

  // ---- screens left to later ----
  std::function<void(const model::VLContactPtr&)> showContactDetails;
  std::function<void()> showNewMessage;
  std::function<void()> showAddContact;

  // Wired to the shared contact controller, chat controller, backend and
  // image store; calls, details, new message and add contact stay empty.
  static VLContactScreenSeams defaultSeams();
};

}  // namespace contacts
