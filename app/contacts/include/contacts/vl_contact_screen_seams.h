// What the contact screens ask of the model, the messaging core and the
// layers not built yet (conversation screen, calls, details). Each empty
// function answers none (or NO, or 0) and does nothing; defaultSeams()
// wires the shared objects that exist. Main thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "fnd/value.h"
#include "model/vl_contact.h"
#include "model/vl_data_cache_images.h"
#include "model/vl_group.h"
#include "model/vl_identity.h"
#include "model/vl_status_message.h"
#include "ui/image.h"
#include "widgets/navigation_additions.h"

namespace widgets {
class VLAvailabilityBarController;
}

namespace contacts {

class VLContactDetailsViewController;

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
  std::function<std::shared_ptr<widgets::VLAvailabilityBarController>()> availabilityBarController;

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

  // ---- contact details ----
  // The contact's details in display mode, pushed from what was tapped.
  std::function<void(const model::VLContactPtr&, const widgets::PushSender&)> showContactDetails;
  // The merged contact of an identity (made when missing).
  std::function<model::VLContactPtr(const model::VLIdentityPtr&)> coalescedContactWithIdentity;
  // The contact controller's answer for an interaction (1 voice, 3 video).
  std::function<bool(const model::VLIdentityPtr&, int interaction)> identitySupportsInteraction;
  // The connector serving the capability performs it for the identity.
  std::function<void(const std::string& capability, const model::VLIdentityPtr&)> performCapability;
  // The SMS connector's own number, the local side of SMS conversations.
  std::function<model::VLIdentityPtr()> smsMe;
  // Opens (creating when needed) the SMS conversation with the contact from
  // the local identity.
  std::function<void(const model::VLIdentityPtr& local, const model::VLContactPtr&, bool animated)> showSMSChat;
  // The device's telephony: 1 a phone, 0 none, -1 unknown.
  std::function<int()> telephonyCapability;
  // The remote feature bits (bit value 1: calls to phone numbers allowed).
  std::function<uint64_t()> remoteFeatures;
  // Whether the network is up; when not, the answer has shown the alert.
  std::function<bool()> isNetworkAvailable;
  // Adds the identity to the contact and stores it.
  std::function<void(const model::VLIdentityPtr&, const model::VLContactPtr&)> addIdentityToContact;

  // ---- the contact chooser ----
  // The contact identities whose names match the text, at most limit.
  std::function<std::vector<model::VLIdentityPtr>(const std::string& text, int limit)>
      identitiesForDisplayNameSearchString;
  // The all-contacts group's sections.
  std::function<std::vector<model::VLGroupSection>()> allContactsSections;

  // Keeps the first contact, takes in and removes the second; the map names,
  // per information key, the contact whose value wins. Answers the result.
  std::function<model::VLContactPtr(const model::VLContactPtr& kept, const model::VLContactPtr& other,
                                    const std::vector<std::pair<std::string, model::VLContactPtr>>& preferred)>
      mergeContacts;

  // ---- contact editing ----
  // A new empty contact in the store, for the add screen.
  std::function<model::VLContactPtr()> addNewContact;
  // The contact controller's changes to identities and contacts.
  std::function<void(const model::VLIdentityPtr&)> removeIdentity;
  std::function<void(const model::VLIdentityPtr&)> updateIdentity;
  std::function<void(const model::VLIdentityPtr& contactIdentity)> removeContactWithIdentity;
  std::function<void(const model::VLIdentityPtr& contactIdentity, const fnd::Dict&)> updateContactInformation;
  // The buddy list as the contact controller knows it.
  std::function<bool(const model::VLIdentityPtr&)> isIdentityInBuddyList;
  std::function<std::set<std::string>()> messengerGroupNames;
  std::function<std::set<std::string>(const model::VLIdentityPtr&)> messengerGroupNamesForIdentity;
  // None forgets the identity's groups.
  std::function<void(const std::optional<std::vector<std::string>>&, const model::VLIdentityPtr&)>
      setMessengerGroupNamesForIdentity;
  // The buddy-list group shows the identity in these groups at once.
  std::function<void(const std::vector<std::string>&, const model::VLIdentityPtr&)> setBuddyGroupNamesForIdentity;
  std::function<void(int32_t, const model::VLIdentityPtr&)> setAvailabilityForIdentity;
  std::function<void(const model::VLIdentityPtr&)> resetClientCapabilitiesForIdentity;
  // The messenger connector: a buddy's contact information, adding a buddy
  // to a group, taking one out of a group.
  std::function<void(const fnd::Dict&, const model::VLIdentityPtr&)> setContactInfoForIdentity;
  std::function<void(const model::VLIdentityPtr&, const std::string& group, const fnd::Dict& info)> addBuddy;
  std::function<void(const model::VLIdentityPtr&, const std::string& group)> removeBuddyFromGroup;

  // ---- screens left to later ----
  // The identity editor over the details: for a new identity of the class
  // ("VLIdentityIM", "VLIdentityTelephone", "VLIdentityEmail") or for the
  // identity given; its result comes back through
  // VLContactDetailsViewController::createOrUpdateIdentity.
  std::function<void(VLContactDetailsViewController&, const std::string& identityClass, const model::VLIdentityPtr&)>
      showIdentityEditor;
  // The name editor of the contact; the user's own status screen.
  std::function<void(VLContactDetailsViewController&)> showNameEditor;
  std::function<void(VLContactDetailsViewController&)> showMyStatus;
  std::function<void()> showNewMessage;
  std::function<void()> showAddContact;
  // The Add SMS number form over the details (its value comes back through
  // VLContactDetailsViewController::addSMSNumber).
  std::function<void(VLContactDetailsViewController&)> showAddSMSForm;
  // The chooser of the contact to merge the details' contact into.
  std::function<void(const model::VLContactPtr&, VLContactDetailsViewController&)> showMergeInto;

  // Wired to the shared contact controller, chat controller, backend,
  // connectors and image store, the details pushed on the Contacts tab;
  // calls, new message, add contact, the Add SMS form and the merge chooser
  // stay empty, as do the remote features (the shell's).
  static VLContactScreenSeams defaultSeams();
};

}  // namespace contacts
