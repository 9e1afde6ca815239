// Write-behind of the buddy-list group: one 3 s delay per burst of changes,
// then background passes that write the queues to the store, each pass in
// one transaction, until the queues are empty.
#include "model/vl_group_smart_kmsgr.h"

#include <algorithm>
#include <unordered_set>

#include "fnd/clock.h"
#include "model/vl_contact_controller.h"
#include "model/vl_data_cache_contacts.h"

namespace model {

namespace {

constexpr fnd::Ms kWriteDelay{3000};

template <class T>
void dropFront(std::vector<T>& queue, size_t count) {
  queue.erase(queue.begin(), queue.begin() + static_cast<std::ptrdiff_t>(std::min(count, queue.size())));
}

}  // namespace

size_t VLGroupSmartKMsgr::queuedPresenceWrites() const {
  Lock lock(mutex_);
  return opiAndStatusMessageWriteQueue_.size();
}

bool VLGroupSmartKMsgr::hasUnwrittenPresenceForIdentity(const VLIdentityPtr& identity) const {
  if (!identity) return false;
  const std::string identifier = identity->identifier();
  Lock lock(mutex_);
  // An entry leaves the queue only once its pass has written it.
  return std::any_of(opiAndStatusMessageWriteQueue_.begin(), opiAndStatusMessageWriteQueue_.end(),
                     [&](const VLIdentityIMPtr& queued) { return queued && queued->identifier() == identifier; });
}

size_t VLGroupSmartKMsgr::queuedGroupCommands() const {
  Lock lock(mutex_);
  return groupInfoWriteQueue_.size();
}

size_t VLGroupSmartKMsgr::queuedDeletes() const {
  Lock lock(mutex_);
  return identityDeleteQueue_.size();
}

size_t VLGroupSmartKMsgr::pendingDeleteCount() const {
  Lock lock(mutex_);
  return pendingDeleteCache_ ? pendingDeleteCache_->size() : 0;
}

void VLGroupSmartKMsgr::queueCommandLocked(VLGroupCommand command) {
  command.sequence = ++commandsQueued_;
  groupInfoWriteQueue_.push_back(std::move(command));
}

void VLGroupSmartKMsgr::setHasPendingWritesLocked(bool pending) {
  if (!hasPendingWrites_ && pending) {
    std::weak_ptr<VLGroupSmartKMsgr> weak = std::static_pointer_cast<VLGroupSmartKMsgr>(shared_from_this());
    writeTimer_ = fnd::RunLoop::main().performAfter(kWriteDelay, [weak] {
      if (auto self = weak.lock()) self->beginWritingToDB();
    });
  } else if (hasPendingWrites_ && !pending) {
    finishedWritingToDB();
  }
  hasPendingWrites_ = pending;
}

struct VLGroupSmartKMsgr::SessionWrites {
  std::vector<VLGroupCommand> commands;
  std::vector<VLDataCacheContacts::PresenceRow> presence;
};

std::shared_ptr<VLGroupSmartKMsgr::SessionWrites> VLGroupSmartKMsgr::takeQueuedWritesLocked() const {
  auto writes = std::make_shared<SessionWrites>();
  writes->commands = groupInfoWriteQueue_;
  for (const VLIdentityIMPtr& identity : opiAndStatusMessageWriteQueue_) {
    VLDataCacheContacts::PresenceRow row;
    row.identity = identity;
    auto it = availabilityCache_.find(identity->identifier());
    if (it != availabilityCache_.end()) {
      row.availability = it->second->availability();
      if (it->second->status()) row.statusMessage = it->second->status()->fullText();
    }
    row.statusMessage = row.statusMessage.value_or(std::string());
    if (identity->status()) row.date = identity->status()->date();
    row.firstName = identity->firstName();
    row.lastName = identity->lastName();
    writes->presence.push_back(std::move(row));
  }
  return writes;
}

void VLGroupSmartKMsgr::writeAfterSignOut(std::shared_ptr<VLDataCacheContacts> store,
                                          std::shared_ptr<SessionWrites> writes) {
  std::lock_guard guard(passThreadMutex_);
  std::shared_ptr<fnd::Thread> previous = std::move(passThread_);
  passThread_ = fnd::Thread::start("buddy-list writes", [previous, store, writes] {
    if (previous) previous->join();  // a pass of the session: its writes come first
    VLDataCacheContacts::StoreInUse inUse(store);
    VLDataCache::Transaction transaction(*store);
    std::vector<VLMessengerMembership> memberships;
    for (const VLGroupCommand& command : writes->commands) {
      if (command.kind == VLGroupCommand::Kind::Membership) memberships.push_back({command.identity, command.groups});
    }
    if (!memberships.empty()) store->setMessengerGroupNamesForList(memberships);
    for (const VLGroupCommand& command : writes->commands) {
      if (command.kind == VLGroupCommand::Kind::Delete) {
        store->deleteIdentityGroup(command.identity, command.group);
      } else if (command.kind == VLGroupCommand::Kind::Rename) {
        store->renameGroupNewGroupName(command.oldGroupName, command.newGroupName);
      }
    }
    size_t next = 0;
    store->writePresenceRows([&]() -> std::optional<VLDataCacheContacts::PresenceRow> {
      if (next == writes->presence.size()) return std::nullopt;
      return writes->presence[next++];
    });
  });
}

void VLGroupSmartKMsgr::beginWritingToDB() {
  if (processingInBackground_.exchange(true)) return;
  std::lock_guard guard(passThreadMutex_);
  if (passThread_) passThread_->join();  // the previous pass has ended
  std::weak_ptr<VLGroupSmartKMsgr> weak = std::static_pointer_cast<VLGroupSmartKMsgr>(shared_from_this());
  passThread_ = fnd::Thread::start("buddy-list writes", [weak] {
    if (auto self = weak.lock()) self->processEntireQueue();
  });
}

void VLGroupSmartKMsgr::processEntireQueue() {
  for (;;) {
    size_t limit = queuedPresenceWrites();
    processWriteQueuesWithLimit(limit);
    ++writePasses_;
    processingInBackground_ = false;
    if (!hasPendingWrites()) return;
    // Another pass at once.
    if (processingInBackground_.exchange(true)) return;
  }
}

void VLGroupSmartKMsgr::waitForWritePass() {
  std::unique_ptr<fnd::Thread> thread;
  {
    std::lock_guard guard(passThreadMutex_);
    thread = std::move(passThread_);
  }
  if (thread) thread->join();
}

void VLGroupSmartKMsgr::flushWritesNow() {
  while (hasPendingWrites()) {
    processWriteQueuesWithLimit(queuedPresenceWrites());
    ++writePasses_;
  }
}

void VLGroupSmartKMsgr::processWriteQueuesWithLimit(size_t limit) {
  std::vector<VLIdentityIMPtr> presence;
  std::vector<VLGroupCommand> commands;
  std::vector<VLIdentityIMPtr> deletes;
  {
    Lock lock(mutex_);
    if (!hasPendingWrites_) return;
    presence = opiAndStatusMessageWriteQueue_;
    commands = groupInfoWriteQueue_;
    deletes = identityDeleteQueue_;
  }
  auto store = VLDataCacheContacts::defaultCache();
  // One transaction per pass: the pass keeps its order and stopping rules,
  // and the store syncs once.
  VLDataCache::Transaction transaction(*store);

  // Group commands: every membership at once, then the walk.
  if (hasPendingWrites() && !commands.empty()) {
    std::vector<VLMessengerMembership> memberships;
    for (const VLGroupCommand& command : commands) {
      if (command.kind == VLGroupCommand::Kind::Membership) memberships.push_back({command.identity, command.groups});
    }
    if (!memberships.empty()) store->setMessengerGroupNamesForList(memberships);
    size_t walked = 0;
    for (const VLGroupCommand& command : commands) {
      if (command.kind == VLGroupCommand::Kind::Delete) {
        store->deleteIdentityGroup(command.identity, command.group);
      } else if (command.kind == VLGroupCommand::Kind::Rename) {
        store->renameGroupNewGroupName(command.oldGroupName, command.newGroupName);
      }
      ++walked;
      if (!hasPendingWrites() || walked >= limit) break;
    }
    Lock lock(mutex_);
    // Exactly the commands walked leave the queue, found by number: one taken
    // out meanwhile (a buddy removed from every group on another thread)
    // must not make a later command count as written.
    if (hasPendingWrites_ && walked > 0) {
      const uint64_t lastWalked = commands[walked - 1].sequence;
      std::erase_if(groupInfoWriteQueue_, [&](const VLGroupCommand& c) { return c.sequence <= lastWalked; });
    }
  }

  // Presence: each value read from the cache under the lock, written outside it.
  if (hasPendingWrites() && !presence.empty()) {
    size_t walked = 0;
    // The store holds its two statements for the whole walk; each row is
    // asked for after the previous one is written, so the stopping rule
    // sees every write.
    store->writePresenceRows([&]() -> std::optional<VLDataCacheContacts::PresenceRow> {
      if (walked == presence.size()) return std::nullopt;
      if (walked > 0 && (!hasPendingWrites() || walked >= limit)) return std::nullopt;
      const VLIdentityIMPtr& identity = presence[walked++];
      VLDataCacheContacts::PresenceRow row;
      row.identity = identity;
      std::optional<std::string> text;
      double date = 0;
      {
        Lock lock(mutex_);
        auto it = availabilityCache_.find(identity->identifier());
        if (it != availabilityCache_.end()) {
          row.availability = it->second->availability();
          if (it->second->status()) text = it->second->status()->fullText();
        }
        if (identity->status()) date = identity->status()->date().secondsSince2001;
        row.firstName = identity->firstName();
        row.lastName = identity->lastName();
      }
      row.statusMessage = text.value_or(std::string());
      row.date = fnd::Date{date};
      return row;
    });
    Lock lock(mutex_);
    if (hasPendingWrites_) dropFront(opiAndStatusMessageWriteQueue_, walked);
  }

  // Memberships of buddies that left the list.
  if (hasPendingWrites() && !deletes.empty()) {
    size_t walked = 0;
    for (const VLIdentityIMPtr& identity : deletes) {
      store->deleteMessengerGroupNamesForIdentity(identity);
      ++walked;
      if (!hasPendingWrites() || walked >= limit) break;
    }
    Lock lock(mutex_);
    // A refresh may have refilled the queue meanwhile: exactly the buddies
    // walked leave it, whatever their place now.
    if (hasPendingWrites_ && walked > 0) {
      std::unordered_set<const VLIdentityIM*> written;
      for (size_t i = 0; i < walked; ++i) written.insert(deletes[i].get());
      std::erase_if(identityDeleteQueue_,
                    [&](const VLIdentityIMPtr& identity) { return written.count(identity.get()) > 0; });
    }
  }

  Lock lock(mutex_);
  if (hasPendingWrites_ && opiAndStatusMessageWriteQueue_.empty() && groupInfoWriteQueue_.empty() &&
      identityDeleteQueue_.empty()) {
    setHasPendingWritesLocked(false);
  }
}

void VLGroupSmartKMsgr::finishedWritingToDB() {
  fnd::MainThread::post(
      [] { fnd::NotificationCenter::defaultCenter().post(kVLContactPresenceValuesChangedNotification); });
}

}  // namespace model
