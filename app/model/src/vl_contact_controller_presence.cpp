// Presence batches from the messenger: applied to the buddy-list group off
// the main thread, one batch at a time in the order they came, then
// announced on the main thread.
#include "fnd/run_loop.h"
#include "fnd/thread.h"
#include "model/vl_contact_controller.h"
#include "model/vl_group_smart_kmsgr.h"
#include "model/vl_identity_im.h"

namespace model {

void VLContactController::processPresenceAndGroupsForIdentities(VLPresenceBatch batch) {
  const uint64_t turn = takePresenceTurn();
  if (!fnd::RunLoop::isMainThread()) {
    processPresenceAndGroupsForIdentitiesInTurn(batch, turn);
    return;
  }
  auto self = shared_from_this();
  // Detached: the thread owns itself and ends with the batch.
  auto holder = std::make_shared<std::unique_ptr<fnd::Thread>>();
  std::mutex* startMutex = new std::mutex;
  std::unique_lock startLock(*startMutex);
  *holder = fnd::Thread::start("presence batch", [self, batch = std::move(batch), turn, holder, startMutex]() mutable {
    { std::lock_guard wait(*startMutex); }
    delete startMutex;
    self->processPresenceAndGroupsForIdentitiesInTurn(batch, turn);
    holder->reset();  // lets go on the thread itself: detached
  });
}

void VLContactController::processPresenceAndGroupsForIdentitiesAsync(const VLPresenceBatch& batch) {
  processPresenceAndGroupsForIdentitiesInTurn(batch, takePresenceTurn());
}

void VLContactController::processPresenceAndGroupsForIdentitiesInTurn(const VLPresenceBatch& batch, uint64_t turn) {
  applyPresenceBatch(batch, turn);
  if (fnd::RunLoop::isMainThread()) {
    postContactPresenceValuesChangedNotification(batch);
  } else {
    auto self = shared_from_this();
    fnd::MainThread::post([self, batch] { self->postContactPresenceValuesChangedNotification(batch); });
  }
}

void VLContactController::processPresenceAndGroupsForIdentitiesAndWait(const VLPresenceBatch& batch) {
  applyPresenceBatch(batch, takePresenceTurn());
  auto self = shared_from_this();
  fnd::MainThread::call([&] { self->postContactPresenceValuesChangedNotification(batch); });
}

void VLContactController::applyPresenceBatch(const VLPresenceBatch& batch, uint64_t turn) {
  {
    // The group's announcements of this batch are made once the batch lock
    // is let go: an observer may apply a batch of its own.
    VLGroupSmartKMsgr::HeldAnnouncements held;
    std::unique_lock lock(batchLock_);
    batchTurns_.wait(lock, [&] { return appliedTurns_ == turn; });
    // The next turn follows however this one ends.
    struct NextTurn {
      VLContactController& self;
      ~NextTurn() {
        ++self.appliedTurns_;
        self.batchTurns_.notify_all();
      }
    } next{*this};
    auto group = messengerCache();
    const bool large = batch.size() >= 8;
    if (large) group->setShouldNotify(false);
    const bool refresh = !batch.empty() && batch.front().second.contains(vlci_labels);
    if (refresh) group->willRefreshBuddyList();
    for (size_t i = 0; i < batch.size(); ++i) {
      const auto& [key, value] = batch[i];
      auto identity = std::dynamic_pointer_cast<VLIdentityIM>(key);
      if (!identity || identity->rawID().empty()) continue;  // not a messenger buddy
      const fnd::Value& capabilities = value.get(vlci_clientCapabilities);
      if (auto bits = capabilities.asInteger()) group->setClientCapabilityForIdentity(*bits, identity);
      group->setAvailabilityStatusForIdentity(identity->availability(), identity->status(), identity);
      if (const fnd::Array* labels = value.get(vlci_labels).asArray()) {
        std::vector<std::string> names;
        for (const fnd::Value& label : *labels) {
          if (const std::string* text = label.asString()) names.push_back(*text);
        }
        group->setMessengerGroupNamesForIdentityDoSort(names, identity, i + 1 == batch.size());
      }
    }
    if (refresh) group->didRefreshBuddyList();
    if (large) group->setShouldNotify(true);
  }
  ++processedBatches_;
}

void VLContactController::postContactPresenceValuesChangedNotification(const VLPresenceBatch& batch) {
  fnd::Dict info;
  for (const auto& [identity, value] : batch) {
    if (identity && !identity->rawID().empty()) info.set(identity->identifier(), value);
  }
  fnd::NotificationCenter::defaultCenter().post(kVLContactPresenceValuesChangedNotification, nullptr, std::move(info));
}

}  // namespace model
