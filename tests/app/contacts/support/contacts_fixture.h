// The contact screens' test fixture: a buddy list held in memory (sections,
// availabilities, status messages), seams that record what the screens ask
// for and open, and pictures made on the spot.
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "widgets/vl_availability_bar.h"
#include "contacts/vl_contact_screen_seams.h"
#include "fnd/run_loop.h"
#include "model/vl_contact.h"
#include "model/vl_data_cache_messenger.h"
#include "model/vl_group.h"
#include "model/vl_identity_contact.h"
#include "model/vl_identity_im_networks.h"
#include "model/vl_identity_telephone.h"
#include "ui_fixture.h"

namespace contacts::testing {

// A buddy list of named sections, answering presence from its maps. It
// counts the calls that come from threads other than the main one.
class FakeBuddyGroup : public model::VLGroup, public model::VLDataCacheMessenger {
 public:
  FakeBuddyGroup() : model::VLGroup("Buddies") {}

  // The order of identities is the row order the screens see, and the order of sections is the
  // section order.
  struct Section {
    std::string name;
    std::vector<model::VLIdentityPtr> identities;
  };
  std::vector<Section> sections;
  // An ID with no entry reads as 0, the same answer as an entry that holds 0.
  std::map<std::string, int32_t> availability;
  std::map<std::string, model::VLStatusMessagePtr> status;
  // Contacts made for rows, by raw ID (kept so a second ask gets the same one).
  std::map<std::string, model::VLContactPtr> contacts;
  // Atomic because note adds to it from whichever thread is asking.
  std::atomic<int> offMainCalls{0};
  std::atomic<int> sectionCountCalls{0};

  // Appends a row to the named section, creating the section at the end of the list if it is new.
  // Adding the same raw ID again makes a second row but overwrites its availability, since the
  // maps are keyed by ID and not by row.
  std::shared_ptr<model::VLIdentityKIM> add(const std::string& section, const std::string& rawID,
                                            const std::string& first = "", const std::string& last = "",
                                            int32_t avail = 1, const std::string& statusText = "") {
    auto identity = model::VLIdentityKIM::identityWithIdentifier(rawID);
    identity->setFirstName(first);
    identity->setLastName(last);
    Section* target = nullptr;
    for (auto& s : sections)
      if (s.name == section) target = &s;
    // The pointer reaches into the vector, so it holds only until the next section is added; it is
    // used within this call and not kept.
    if (!target) target = &sections.emplace_back(Section{section, {}});
    target->identities.push_back(identity);
    availability[rawID] = avail;
    // An empty text stores nothing, so a status set earlier for the same ID stays in place.
    if (!statusText.empty()) status[rawID] = model::VLStatusMessage::initWithText(statusText);
    return identity;
  }

  size_t numberOfSections() override {
    note();
    ++sectionCountCalls;
    return sections.size();
  }
  std::optional<std::string> nameForSection(size_t s) override {
    note();
    // An index past the end gives no name rather than an error, and the count and identity lookups
    // below likewise answer 0 and null, so a screen holding stale indexes gets empty answers.
    return s < sections.size() ? std::optional(sections[s].name) : std::nullopt;
  }
  size_t countForSection(size_t s) override {
    note();
    return s < sections.size() ? sections[s].identities.size() : 0;
  }
  model::VLIdentityPtr identityForSectionIndex(size_t s, size_t row) override {
    note();
    return s < sections.size() && row < sections[s].identities.size() ? sections[s].identities[row] : nullptr;
  }
  // Returns the row's contact, making one only when force is true. With force false, a row gives
  // null until some forced ask has made its contact, and from then on both kinds of ask return
  // that same object. It has no note call of its own because the identity lookup already counts
  // the thread.
  model::VLContactPtr contactForSectionIndexForce(size_t s, size_t row, bool force) override {
    auto identity = identityForSectionIndex(s, row);
    if (!identity) return nullptr;
    auto found = contacts.find(identity->rawID());
    // The lookup is by raw ID, so an ID listed in two sections shares one contact, built around
    // the identity of whichever row was asked for first.
    if (found != contacts.end()) return found->second;
    if (!force) return nullptr;
    auto contact = model::VLContact::initWithIdentity(model::VLIdentityContact::init());
    contact->setIdentities({identity});
    contacts[identity->rawID()] = contact;
    return contact;
  }
  bool hasPendingWrites() const override { return false; }
  model::VLStatusMessagePtr statusMessageForIdentity(const model::VLIdentityPtr& identity) override {
    note();
    // A null identity is sent to end(), so it takes the same path as an unknown ID and is never
    // dereferenced.
    auto found = identity ? status.find(identity->rawID()) : status.end();
    return found == status.end() ? nullptr : found->second;
  }
  int32_t availabilityForIdentity(const model::VLIdentityPtr& identity) override {
    note();
    auto found = identity ? availability.find(identity->rawID()) : availability.end();
    return found == availability.end() ? 0 : found->second;
  }

 private:
  // Each presence or section lookup passes through here once, so a test can check that a
  // background load stayed off the main thread, or that a screen did not leave it, by comparing
  // offMainCalls before and after.
  void note() {
    if (!fnd::RunLoop::isMainThread()) ++offMainCalls;
  }
};

// What the screens asked of the seams.
struct SeamLog {
  bool connected = true;
  std::map<std::string, ui::Image> backendPictures;  // by raw ID
  std::map<std::string, ui::Image> memoryPictures;   // by raw ID
  // Filled on every ask, in call order and with repeats, whether or not a picture was found, so
  // the length tells how often a screen asked.
  std::vector<std::string> backendAsked, memoryAsked;
  std::vector<std::pair<model::VLContactPtr, bool>> chatsShown;
  int smsSwitches = 0;
  std::vector<std::string> voiceCalls, videoCalls;
  std::vector<model::VLContactPtr> detailsShown;
  // Grows in step with detailsShown: the sender at an index belongs to the contact at that index.
  std::vector<widgets::PushSender> detailsSenders;
  int newMessages = 0, addContacts = 0;
  // Keyed by address, which does not keep the contact alive, so the test has to hold each contact
  // for as long as its entry matters. The same goes for contactAvailability.
  std::map<model::VLContact*, model::VLStatusMessagePtr> contactStatus;
  int contactStatusAsked = 0;
  std::map<model::VLContact*, int32_t> contactAvailability;
  ui::Image contactIcon;
  int iconAsked = 0;
  int32_t selfAvailability = 0;
  model::VLIdentityPtr me;
  model::VLContactPtr meContact;
  // The details screen's seams.
  std::map<std::string, std::pair<bool, bool>> callSupport;  // raw ID -> voice, video
  std::vector<std::pair<std::string, model::VLIdentityPtr>> performed;
  model::VLIdentityPtr smsMe = model::VLIdentityTelephone::identityWithIdentifier("5550001");
  std::vector<std::tuple<model::VLIdentityPtr, model::VLContactPtr, bool>> smsChats;
  int telephony = 0;
  uint64_t remoteFeatures = 0;
  bool networkAvailable = true;
  // Pairs of the identity added and the contact it was added to.
  std::vector<std::pair<model::VLIdentityPtr, model::VLContactPtr>> identitiesAdded;
  int addSMSForms = 0;
  std::vector<model::VLContactPtr> mergesAsked;
  // The editing seams.
  std::vector<model::VLIdentityPtr> identitiesRemoved, identitiesUpdated, contactsRemoved;
  std::vector<std::pair<model::VLIdentityPtr, fnd::Dict>> informationUpdates;
  // The seams read this set and groups but do not change them: addBuddy and removeBuddyFromGroup
  // only record the call. A test that needs the list to follow an edit has to update it itself.
  std::set<std::string> buddies;  // raw IDs already on the buddy list
  std::set<std::string> groups;   // the buddy list's group names
  std::map<std::string, std::set<std::string>> groupsOf;  // raw ID -> its groups
  std::vector<std::pair<std::string, std::vector<std::string>>> buddyGroupsSet;
  // Raw IDs from calls that clear something: group names set to nothing, availability set to 0,
  // and capabilities reset. The first two leave out calls with other values.
  std::vector<std::string> groupsForgotten, availabilityZeroed, capabilitiesReset;
  std::vector<std::pair<fnd::Dict, model::VLIdentityPtr>> contactInfosSent;
  std::vector<std::tuple<model::VLIdentityPtr, std::string, fnd::Dict>> buddiesAdded;
  std::vector<std::pair<std::string, std::string>> buddyRemovals;  // raw ID, group
  std::vector<std::pair<std::string, model::VLIdentityPtr>> editorsShown;  // class, identity
  int nameEditors = 0, myStatusScreens = 0;

  // Builds closures that all point back at this log. The log must therefore outlive the screens
  // that use them and stay at the same address, as a copy would not receive the calls. Answers are
  // read at call time, so changing a field such as connected after this returns affects the next
  // ask.
  VLContactScreenSeams seams() {
    VLContactScreenSeams s;
    s.isConnected = [this] { return connected; };
    s.displayImageForIdentity = [this](const model::VLIdentityPtr& i) {
      backendAsked.push_back(i->rawID());
      auto found = backendPictures.find(i->rawID());
      return found == backendPictures.end() ? ui::Image() : found->second;
    };
    s.displayImageFromMemory = [this](const model::VLIdentityPtr& i) {
      memoryAsked.push_back(i->rawID());
      auto found = memoryPictures.find(i->rawID());
      // Without an entry the lookup goes back as it was constructed. An entry marks it as cached
      // even when its image is empty, so a test can separate a picture known to be absent from one
      // never looked up.
      model::VLDataCacheImages::Lookup lookup;
      if (found != memoryPictures.end()) {
        lookup.image = found->second;
        lookup.isCached = true;
      }
      return lookup;
    };
    s.statusMessageForContact = [this](const model::VLContactPtr& c) -> model::VLStatusMessagePtr {
      ++contactStatusAsked;
      auto found = contactStatus.find(c.get());
      return found == contactStatus.end() ? nullptr : found->second;
    };
    s.iconForContact = [this](const model::VLContactPtr&) {
      ++iconAsked;
      return contactIcon;
    };
    s.availabilityForContact = [this](const model::VLContactPtr& c) {
      auto found = contactAvailability.find(c.get());
      return found == contactAvailability.end() ? 0 : found->second;
    };
    s.selfAvailabilityState = [this] { return selfAvailability; };
    s.messengerMe = [this] { return me; };
    // Ignores which identity is asked about and answers meContact for each of them, null unless a
    // test sets it.
    s.contactWithIdentity = [this](const model::VLIdentityPtr&) { return meContact; };
    s.showChat = [this](const model::VLContactPtr& c, bool picture) { chatsShown.emplace_back(c, picture); };
    s.switchShownChatToSMS = [this] { ++smsSwitches; };
    s.makeVoiceCallFor = [this](const std::string& id) { voiceCalls.push_back(id); };
    s.makeVideoCallFor = [this](const std::string& id) { videoCalls.push_back(id); };
    s.showContactDetails = [this](const model::VLContactPtr& c, const widgets::PushSender& sender) {
      detailsShown.push_back(c);
      detailsSenders.push_back(sender);
    };
    s.showNewMessage = [this] { ++newMessages; };
    s.showAddContact = [this] { ++addContacts; };
    s.identitySupportsInteraction = [this](const model::VLIdentityPtr& i, int interaction) {
      auto found = callSupport.find(i->rawID());
      if (found == callSupport.end()) return false;
      // Interaction 1 reads the voice flag and 3 the video flag; other numbers are unsupported. An
      // entry of {true, false} answers true for 1 and false for 3 and 2, and an ID without an
      // entry answers false throughout.
      return interaction == 1 ? found->second.first : interaction == 3 ? found->second.second : false;
    };
    s.performCapability = [this](const std::string& capability, const model::VLIdentityPtr& i) {
      performed.emplace_back(capability, i);
    };
    s.smsMe = [this] { return smsMe; };
    s.showSMSChat = [this](const model::VLIdentityPtr& local, const model::VLContactPtr& c, bool animated) {
      smsChats.emplace_back(local, c, animated);
    };
    s.telephonyCapability = [this] { return telephony; };
    s.remoteFeatures = [this] { return remoteFeatures; };
    s.isNetworkAvailable = [this] { return networkAvailable; };
    s.addIdentityToContact = [this](const model::VLIdentityPtr& i, const model::VLContactPtr& c) {
      identitiesAdded.emplace_back(i, c);
      // Besides recording, this changes the contact, so a screen that reloads it sees the
      // addition. The list passed holds only the new identity, not the earlier ones.
      c->setIdentities({i});
    };
    s.showAddSMSForm = [this](VLContactDetailsViewController&) { ++addSMSForms; };
    s.showMergeInto = [this](const model::VLContactPtr& c, VLContactDetailsViewController&) { mergesAsked.push_back(c); };
    s.removeIdentity = [this](const model::VLIdentityPtr& i) { identitiesRemoved.push_back(i); };
    s.updateIdentity = [this](const model::VLIdentityPtr& i) { identitiesUpdated.push_back(i); };
    s.removeContactWithIdentity = [this](const model::VLIdentityPtr& i) { contactsRemoved.push_back(i); };
    s.updateContactInformation = [this](const model::VLIdentityPtr& i, const fnd::Dict& info) {
      informationUpdates.emplace_back(i, info);
    };
    s.isIdentityInBuddyList = [this](const model::VLIdentityPtr& i) { return buddies.count(i->rawID()) > 0; };
    s.messengerGroupNames = [this] { return groups; };
    // Indexing the map gives an unknown ID an empty set, and also leaves an empty entry for it in
    // groupsOf.
    s.messengerGroupNamesForIdentity = [this](const model::VLIdentityPtr& i) { return groupsOf[i->rawID()]; };
    s.setMessengerGroupNamesForIdentity = [this](const std::optional<std::vector<std::string>>& names,
                                                 const model::VLIdentityPtr& i) {
      // Only a missing list is recorded, which is not the same as an empty one: an empty or filled
      // list leaves no trace here.
      if (!names) groupsForgotten.push_back(i->rawID());
    };
    s.setBuddyGroupNamesForIdentity = [this](const std::vector<std::string>& names, const model::VLIdentityPtr& i) {
      buddyGroupsSet.emplace_back(i->rawID(), names);
    };
    s.setAvailabilityForIdentity = [this](int32_t availability, const model::VLIdentityPtr& i) {
      // Records only a change to 0; setting 5, for example, is dropped silently.
      if (availability == 0) availabilityZeroed.push_back(i->rawID());
    };
    s.resetClientCapabilitiesForIdentity = [this](const model::VLIdentityPtr& i) { capabilitiesReset.push_back(i->rawID()); };
    s.setContactInfoForIdentity = [this](const fnd::Dict& info, const model::VLIdentityPtr& i) {
      contactInfosSent.emplace_back(info, i);
    };
    s.addBuddy = [this](const model::VLIdentityPtr& i, const std::string& group, const fnd::Dict& info) {
      buddiesAdded.emplace_back(i, group, info);
    };
    s.removeBuddyFromGroup = [this](const model::VLIdentityPtr& i, const std::string& group) {
      buddyRemovals.emplace_back(i->rawID(), group);
    };
    s.showIdentityEditor = [this](VLContactDetailsViewController&, const std::string& cls, const model::VLIdentityPtr& i) {
      editorsShown.emplace_back(cls, i);
    };
    s.showNameEditor = [this](VLContactDetailsViewController&) { ++nameEditors; };
    s.showMyStatus = [this](VLContactDetailsViewController&) { ++myStatusScreens; };
    return s;
  }
};

// While alive, bars read an empty own state instead of the shared
// controllers' (tests that want one install their own sources).
struct QuietBarSources {
  // The sources are shared by all bars, so this object has to be created before the bars that
  // should read the empty state.
  QuietBarSources() { widgets::VLAvailabilityBar::setSources({}); }
  // Puts back the defaults, not whatever was installed before, so a test's own sources are gone
  // once this object ends.
  ~QuietBarSources() { widgets::VLAvailabilityBar::setSources(widgets::VLAvailabilityBarSources::defaults()); }
  // Not copyable, because a copy going out of scope would restore the defaults while the first
  // object still counts on the empty state.
  QuietBarSources(const QuietBarSources&) = delete;
  QuietBarSources& operator=(const QuietBarSources&) = delete;
};

// A picture of one colour, w x h pixels.
inline ui::Image picture(int w, int h, uint32_t argb) {
  // The cast comes before the multiplication so the product is worked out in size_t and not in
  // int; a 3 by 2 picture gets 6 equal pixels. Both sides must not be negative.
  return ui::Image::fromPixels(w, h, std::vector<uint32_t>(static_cast<size_t>(w) * h, argb));
}

}  // namespace contacts::testing
