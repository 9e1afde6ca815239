/*
 * Keeps one shared controller between the contact sources, the contact store and the messenger's
 * presence cache. Notifications drive it: launch and account setup start the first import, a
 * changed contact is pushed out to the sources that accept writes, and a data reset cancels
 * imports and waits for a running one to stop. Presence questions go to the messenger cache or to
 * the store, depending on whether an identity or a whole contact is asked about. Replaceable hooks
 * supply the sources, the cache and the device facts, and they are copied under a lock and mostly
 * called after it is released. The observers need a controller already owned by a shared_ptr, so
 * they are registered after construction.
 */
#include "model/vl_contact_controller.h"

#include <algorithm>

#include "fnd/bundle.h"
#include "base/app_preferences.h"
#include "fnd/run_loop.h"
#include "model/vl_connector_controller.h"
#include "model/vl_contact_controller_truth_source.h"
#include "model/vl_group_controller.h"
#include "model/vl_group_smart_kmsgr.h"

namespace model {

namespace {

// Guards only the gShared pointer, not the controller behind it. Work on the controller is done on
// a copied shared_ptr after this lock is released, except for construction and observer
// registration in sharedController().
std::mutex gSharedMutex;
std::shared_ptr<VLContactController> gShared;
// Covers the hooks and both import handlers below. Readers copy what they need and let go of the
// lock, so a handler may itself call setSeams() or install another handler without deadlock.
std::mutex gControllerSeamsMutex;
VLContactController::Seams gControllerSeams;
std::function<void(VLContactController&, VLContactDataSource&)> gImportRequestHandler;
std::function<void(VLContactController&)> gInitialImportHandler;

}  // namespace

void VLContactController::setSeams(Seams seams) {
  std::lock_guard lock(gControllerSeamsMutex);
  gControllerSeams = std::move(seams);
}

// Returns a copy, so a caller works with one consistent set of hooks even if setSeams() runs
// meanwhile. A later change is seen only by the next call.
VLContactController::Seams VLContactController::seams() {
  std::lock_guard lock(gControllerSeamsMutex);
  return gControllerSeams;
}

void VLContactController::setImportRequestHandler(std::function<void(VLContactController&, VLContactDataSource&)> handler) {
  std::lock_guard lock(gControllerSeamsMutex);
  gImportRequestHandler = std::move(handler);
}

void VLContactController::setInitialImportHandler(std::function<void(VLContactController&)> handler) {
  std::lock_guard lock(gControllerSeamsMutex);
  gInitialImportHandler = std::move(handler);
}

// Can be reached from more than one notification, so the handler must cope with being called
// again. Without a handler the request is dropped, not remembered for later.
void VLContactController::shouldStartInitialImport() {
  std::function<void(VLContactController&)> handler;
  {
    std::lock_guard lock(gControllerSeamsMutex);
    handler = gInitialImportHandler;
  }
  if (handler) handler(*this);
}

// Creation and observer registration both happen under gSharedMutex. That mutex is not recursive,
// so nothing run from the constructor or registerObservers() may call sharedController() on the
// same thread.
std::shared_ptr<VLContactController> VLContactController::sharedController() {
  std::lock_guard lock(gSharedMutex);
  if (!gShared) {
    gShared = std::make_shared<VLContactController>();
    gShared->registerObservers();
  }
  return gShared;
}

// Resets the existing controller and does not create one. resetInstance() runs without
// gSharedMutex because it posts a notification, and an observer that calls sharedController()
// would otherwise deadlock.
void VLContactController::reset() {
  std::shared_ptr<VLContactController> shared;
  {
    std::lock_guard lock(gSharedMutex);
    shared = gShared;
  }
  if (shared) shared->resetInstance();
}

void VLContactController::disposeForTesting() {
  std::shared_ptr<VLContactController> shared;
  {
    std::lock_guard lock(gSharedMutex);
    // The pointer is moved out under the lock but released when the function returns, after the
    // lock is gone. If this was the last reference, the destructor therefore runs without
    // gSharedMutex held. Another holder keeps the old controller alive while sharedController()
    // makes a new one.
    shared = std::move(gShared);
  }
}

VLContactController::VLContactController() {
  rebuildDataSources();
  importQueue_ = std::make_shared<fnd::OperationQueue>("contact imports", 1);
}

// Hands out shared ownership, so a caller can go on using the queue after replaceImportQueue() has
// swapped it.
std::shared_ptr<fnd::OperationQueue> VLContactController::sharedImportQueue() const {
  std::lock_guard lock(importQueueMutex_);
  return importQueue_;
}

VLContactController::~VLContactController() {
  // Observers go first, so no new notification is delivered through them while the rest is being
  // torn down.
  observers_.clear();
  std::lock_guard lock(sourcesMutex_);
  for (const VLContactDataSourcePtr& source : dataSources_) {
    if (auto async = std::dynamic_pointer_cast<VLContactAsynchronousDataSource>(source)) {
      // Sources hold the delegate as a raw pointer and can outlive the controller, so it must be
      // cleared here. The comparison leaves a source alone when a newer controller has already
      // made itself the delegate.
      if (async->asynchronousDataDelegate() == this) async->setAsynchronousDataDelegate(nullptr);
    }
  }
}

// Builds the list in locals and takes sourcesMutex_ only to publish it, so the hook, the
// connectors and the truth source are called unlocked. A dataSources hook replaces the connectors
// entirely; otherwise the connectors that are also contact sources are used.
void VLContactController::rebuildDataSources() {
  Seams current = seams();
  std::vector<VLContactDataSourcePtr> sources;
  if (current.dataSources) {
    sources = current.dataSources();
  } else {
    for (const VLConnectorPtr& connector : VLConnectorController::sharedController()->allConnectors()) {
      if (auto source = std::dynamic_pointer_cast<VLContactDataSource>(connector)) sources.push_back(source);
    }
  }
  for (const VLContactDataSourcePtr& source : sources) {
    if (auto async = std::dynamic_pointer_cast<VLContactAsynchronousDataSource>(source)) {
      async->setAsynchronousDataDelegate(this);
    }
  }
  // The order matters later: dumbSearchForIdentityInformation() takes the first answer, and
  // availableIdentities() keeps the first of equal identities.
  sources = VLContactControllerTruthSource::sharedTruthSource()->dataSourcesInPreferredOrder(sources);
  std::lock_guard lock(sourcesMutex_);
  dataSources_ = std::move(sources);
}

void VLContactController::registerObservers() {
  auto& center = fnd::NotificationCenter::defaultCenter();
  // weak_from_this() yields a usable pointer only once a shared_ptr owns the object. Called from
  // the constructor it would be empty, and each observer below would do nothing.
  std::weak_ptr<VLContactController> weak = weak_from_this();
  auto on = [&](const char* name, std::function<void(VLContactController&, const fnd::Notification&)> fn) {
    // The observer holds the controller weakly, so registration does not keep it alive. While fn
    // runs, the locked pointer does keep it alive, and a notification arriving after its end is
    // ignored. The name and function are captured by value because the outer lambda is gone by
    // then.
    observers_.emplace_back(center, center.addObserver(name, nullptr, [weak, fn](const fnd::Notification& n) {
      if (auto self = weak.lock()) fn(*self, n);
    }));
  };
  on(kVLApplicationDidFinishLaunching, [](VLContactController& self, const fnd::Notification&) { self.shouldStartInitialImport(); });
  on(kVLAccountSettingsInitialCreationComplete,
     [](VLContactController& self, const fnd::Notification&) { self.shouldStartInitialImport(); });
  on(kVLContactDidChangeNotification, [](VLContactController& self, const fnd::Notification& n) { self.contactDidChange(n); });
  on(kVLContactInitialImportCompletedNotification, [](VLContactController&, const fnd::Notification&) {
    // Queues the index build on the main run loop instead of doing it inside the notification, so
    // whoever posts the completion does not wait for it.
    fnd::RunLoop::main().perform([] { VLDataCacheContacts::defaultCache()->buildIndexes(); });
  });
  on(kVLAppWillResetAllData, [](VLContactController& self, const fnd::Notification&) { self.messengerWillReset(); });
  // This flag is what messengerWillReset() waits on. Each start must be followed by a stop, also
  // for a cancelled import, or that wait does not end.
  on(kVLContactImportOperationDidStart,
     [](VLContactController& self, const fnd::Notification&) { self.importOperationInProgress_ = true; });
  on(kVLContactImportOperationDidStop,
     [](VLContactController& self, const fnd::Notification&) { self.importOperationInProgress_ = false; });
}

// Returns a copy, so callers can loop over it and call into sources without holding sourcesMutex_,
// even while rebuildDataSources() swaps the list.
std::vector<VLContactDataSourcePtr> VLContactController::dataSources() const {
  std::lock_guard lock(sourcesMutex_);
  return dataSources_;
}

// Created on first use and then kept, so a messengerCache hook installed later has no effect on a
// cache already held. A null result is not kept and the next call tries again. The factory runs
// with messengerCacheMutex_ held and must not call back into this method.
std::shared_ptr<VLDataCacheMessenger> VLContactController::messengerCache() {
  std::lock_guard lock(messengerCacheMutex_);
  if (!messengerCache_) {
    Seams current = seams();
    messengerCache_ = current.messengerCache ? current.messengerCache() : VLGroupController::korviMessengerGroup();
  }
  return messengerCache_;
}

// The identities themselves are not passed on; the handler learns only which source has something
// to import.
void VLContactController::dataSourceInformOfIdentities(VLContactDataSource& source, const std::vector<VLIdentityPtr>&) {
  std::function<void(VLContactController&, VLContactDataSource&)> handler;
  {
    std::lock_guard lock(gControllerSeamsMutex);
    handler = gImportRequestHandler;
  }
  if (handler) handler(*this, source);
}

void VLContactController::dataSourceUpdateToContactInformationFromIdentity(VLContactDataSource&,
                                                                           const fnd::Dict& information,
                                                                           const VLIdentityPtr& identity) {
  auto store = VLDataCacheContacts::defaultCache();
  // Only an identity that already belongs to a stored contact is updated. For an unknown one the
  // information is dropped, and no contact is created.
  if (VLIdentityContactPtr contact = store->contactIdentityForIdentity(identity)) {
    store->updateContactIdentityWithInformation(contact, information);
  }
}

std::shared_ptr<fnd::Operation> VLContactController::initialMetaOperation() const {
  std::lock_guard lock(metaMutex_);
  return initialMetaOperation_;
}

void VLContactController::setInitialMetaOperation(std::shared_ptr<fnd::Operation> operation) {
  std::lock_guard lock(metaMutex_);
  initialMetaOperation_ = std::move(operation);
}

void VLContactController::messengerWillReset() {
  // Cancelling comes before the wait, so queued imports do not start one after another and prolong
  // it.
  if (auto queue = sharedImportQueue()) queue->cancelAll();
  // The import posts its stop from its own thread; short turns notice it soon.
  while (importOperationInProgress_) fnd::RunLoop::current().runFor(fnd::Ms(10));
  // A fresh queue: imports asked after the reset (the next sign-in's, an
  // address book change) run without waiting for a restart.
  replaceImportQueue(std::make_shared<fnd::OperationQueue>("contact imports", 1));
}

void VLContactController::replaceImportQueue(std::shared_ptr<fnd::OperationQueue> queue) {
  std::shared_ptr<fnd::OperationQueue> old;
  {
    std::lock_guard lock(importQueueMutex_);
    old = std::exchange(importQueue_, std::move(queue));
  }
  // The old queue ends here unless a thread still holds it; then it ends
  // there, its queued imports cancelled.
  old.reset();
}

void VLContactController::resetInstance() {
  VLDataCacheContacts::dispose();
  rebuildDataSources();
  replaceImportQueue(std::make_shared<fnd::OperationQueue>("contact imports", 1));
  // Posted last, so observers that ask for the sources or the import queue find the new ones.
  fnd::NotificationCenter::defaultCenter().post(kVLContactControllerResetNotification, this);
}

void VLContactController::contactDidChange(const fnd::Notification& note) {
  auto contact = std::dynamic_pointer_cast<VLContact>(note.object);
  if (!contact || !contact->identity()) return;
  // Changes reach data destinations only after the first import.
  if (!base::VLAppPreferences::sharedPreferences()->boolForUserKey("VLContactController Initial Import Status")) return;
  auto store = VLDataCacheContacts::defaultCache();
  fnd::Dict map;
  // The identities are filed under the contact's own identifier. The stored details are added
  // afterwards, so on an equal key the stored value wins.
  map.set(contact->identity()->identifier(), valueWithIdentities(store->identitiesForContactIdentity(contact->identity())));
  if (auto info = store->cachedContactInformationForContactIdentity(contact->identity(), true)) {
    for (const auto& [key, value] : *info) map.set(key, value);
  }
  for (const VLContactDataSourcePtr& source : dataSources()) {
    // Read-only sources are skipped. Each destination gets only those of the contact's identities
    // that are of its own class, and a contact without one causes no call to it.
    auto destination = std::dynamic_pointer_cast<VLContactDataDestination>(source);
    if (!destination) continue;
    for (const VLIdentityPtr& identity :
         store->identitiesOfClassForContactID(destination->identityClass(), contact->identity())) {
      destination->updateIdentityWithInformation(identity, map);
    }
  }
}

// ---- presence and capabilities ----

int32_t VLContactController::availabilityForIdentity(const VLIdentityPtr& identity) {
  return messengerCache()->availabilityForIdentity(identity);
}

void VLContactController::setAvailabilityForIdentity(int32_t availability, const VLIdentityPtr& identity) {
  auto cache = messengerCache();
  // The cache call sets availability and text together, so the present text is read and passed
  // back. Otherwise changing the availability would lose it.
  cache->setAvailabilityStatusForIdentity(availability, cache->statusMessageForIdentity(identity), identity);
}

int32_t VLContactController::availabilityForContact(const VLContactPtr& contact) {
  return VLDataCacheContacts::defaultCache()->availabilityForContactIdentity(contact ? contact->identity() : nullptr);
}

std::string VLContactController::availabilityDisplayStringForAvailability(int32_t availability) {
  switch (availability) {
    case 1: return fnd::localized("Available");
    case 2: return fnd::localized("Idle");
    case 3: return fnd::localized("Busy");
    case 4: return fnd::localized("SMS");
    case 6: return fnd::localized("Invisible");
    // Value 7 shows no text at all. Values without a case, such as the 5 that
    // handleAddBuddyRequest() sets, read as "Offline".
    case 7: return "";
    default: return fnd::localized("Offline");
  }
}

std::string VLContactController::availabilityDisplayStringForIdentity(const VLIdentityPtr& identity) {
  return availabilityDisplayStringForAvailability(availabilityForIdentity(identity));
}

std::string VLContactController::availabilityDisplayStringForContact(const VLContactPtr& contact) {
  return availabilityDisplayStringForAvailability(availabilityForContact(contact));
}

std::string VLContactController::availabilityIconForIdentity(const VLIdentityPtr& identity) {
  Seams current = seams();
  if (!current.iconNameForAvailability) return {};
  // Without a connection the identity's own availability is not asked for and the icon for 0 is
  // used. An absent isMessengerConnected hook counts as not connected.
  bool connected = current.isMessengerConnected && current.isMessengerConnected();
  return current.iconNameForAvailability(connected ? availabilityForIdentity(identity) : 0);
}

std::string VLContactController::availabilityIconForContact(const VLContactPtr& contact) {
  Seams current = seams();
  return current.iconNameForAvailability ? current.iconNameForAvailability(availabilityForContact(contact)) : "";
}

VLStatusMessagePtr VLContactController::statusMessageForIdentity(const VLIdentityPtr& identity) {
  return messengerCache()->statusMessageForIdentity(identity);
}

VLStatusMessagePtr VLContactController::statusMessageForContact(const VLContactPtr& contact) {
  if (!contact) return nullptr;
  auto kim = contact->KIMAccount();
  // A presence change not written yet (a buddy gone offline and so without
  // his text) is newer than what the store holds: the store would still
  // give the text of when he was online.
  if (kim && messengerCache()->hasUnwrittenPresenceForIdentity(kim)) return statusMessageForIdentity(kim);
  // After the unwritten case the store's text comes first, and an empty text counts as none. Only
  // then is the messenger cache asked, and without a KIM account the answer is null.
  std::optional<std::string> text = VLDataCacheContacts::defaultCache()->statusMessageForContactID(contact->identity());
  if (text && !text->empty()) return VLStatusMessage::initWithText(*text);
  return kim ? statusMessageForIdentity(kim) : nullptr;
}

int64_t VLContactController::clientCapabilitiesForIdentity(const VLIdentityPtr& identity) {
  return messengerCache()->clientCapabilityForIdentity(identity);
}

void VLContactController::resetClientCapabilitiesForIdentity(const VLIdentityPtr& identity) {
  messengerCache()->setClientCapabilityForIdentity(-1, identity);
}

// Voice and video need both a device bit and a capability bit of the identity; file transfer needs
// only the latter. With device 1 and bits 0x18000, voice and file transfer are allowed and video
// is not. Without the deviceFeatures hook the device value is 0, so voice and video are refused.
// Other IM identities support plain messages only.
bool VLContactController::identitySupportsInteraction(const VLIdentityPtr& identity, int interaction) {
  if (!identity) return false;
  Seams current = seams();
  int device = current.deviceFeatures ? current.deviceFeatures() : 0;
  if (!std::dynamic_pointer_cast<VLIdentityKIM>(identity)) {
    return std::dynamic_pointer_cast<VLIdentityIM>(identity) && interaction == kVLInteractionIM;
  }
  int64_t bits = clientCapabilitiesForIdentity(identity);
  switch (interaction) {
    case kVLInteractionIM: return true;
    case kVLInteractionVoice: return (device & 1) && (bits & 0x10000);
    case kVLInteractionFileTransfer: return (bits & 0x8000) != 0;
    case kVLInteractionVideo: return (device & 2) && (bits & 0x400000);
    default: return false;
  }
}

bool VLContactController::isIdentityInBuddyList(const VLIdentityPtr& identity) {
  // The list as it stands first: its memberships reach the store only after
  // the write-behind delay.
  if (!identity) return false;
  if (auto list = messengerCache(); list && list->holdsIdentity(identity)) return true;
  return !VLDataCacheContacts::defaultCache()->messengerGroupNamesForIdentity(identity).empty();
}

// Gives no value when the contact is null, has no KIM account or no image hook is installed, so
// callers need their own fallback picture.
std::optional<fnd::Data> VLContactController::iconForContact(const VLContactPtr& contact) {
  auto kim = contact ? contact->KIMAccount() : nullptr;
  Seams current = seams();
  if (!kim || !current.displayImageForIdentity) return std::nullopt;
  return current.displayImageForIdentity(kim);
}

std::set<std::string> VLContactController::messengerGroupNames() { return messengerCache()->messengerGroupNames(); }

std::set<std::string> VLContactController::messengerGroupNamesForIdentity(const VLIdentityPtr& identity) {
  return messengerCache()->messengerGroupNamesForIdentity(identity);
}

void VLContactController::setMessengerGroupNamesForIdentity(const std::optional<std::vector<std::string>>& names,
                                                            const VLIdentityPtr& identity) {
  messengerCache()->setMessengerGroupNamesForIdentity(names, identity);
}

void VLContactController::moveBuddies(const std::vector<fnd::Dict>& moves) { messengerCache()->moveBuddies(moves); }

void VLContactController::renameGroupNewGroupName(const std::string& oldName, const std::string& newName) {
  messengerCache()->renameGroupNewGroupName(oldName, newName);
}

}  // namespace model
