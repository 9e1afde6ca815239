#include "model/vl_contact_import_operation.h"

#include <algorithm>
#include <cstdio>
#include <unordered_set>

#include "base/app_preferences.h"
#include "fnd/clock.h"
#include "fnd/notification.h"
#include "fnd/run_loop.h"
#include "fnd/thread.h"
#include "model/log.h"
#include "model/vl_data_cache_contacts.h"
#include "ui/application.h"

namespace model {

namespace {

std::string lowerAscii(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  }
  return text;
}

// The device stays awake while a full import collects.
void keepDeviceAwake(bool awake) {
  fnd::MainThread::post([awake] { ui::Application::shared().setIdleTimerDisabled(awake); });
}

}  // namespace

std::string lastImportKeyForTitle(const std::string& title) { return "VLContactController Last Import of " + title; }

std::optional<fnd::Date> lastImportDateOfSource(const VLContactDataSource& source) {
  return base::VLAppPreferences::sharedPreferences()->objectForUserKey(lastImportKeyForTitle(source.title())).asDate();
}

VLContactImportMode importModeForSource(const VLContactDataSource& source) {
  std::optional<fnd::Date> last = lastImportDateOfSource(source);
  if (!last) return 0;
  if (dynamic_cast<const VLContactAsynchronousDataSource*>(&source)) return 1;
  double age = fnd::Clock::secondsSince2001() - last->secondsSince2001;
  return age <= kVLImportRecentSeconds ? 1 : 0;
}

// ---- import operation --------------------------------------------------------------

std::shared_ptr<VLContactImportOperation> VLContactImportOperation::importOperationForDataSourceInMode(
    VLContactDataSourcePtr source, VLContactImportMode mode) {
  return std::make_shared<VLContactImportOperation>(std::move(source), mode);
}

VLContactImportOperation::VLContactImportOperation(VLContactDataSourcePtr source, VLContactImportMode mode)
    : dataSource_(std::move(source)), mode_(mode) {}

bool VLContactImportOperation::isEqual(const fnd::Operation& other) const {
  if (&other == this) return true;
  auto import = dynamic_cast<const VLContactImportOperation*>(&other);
  return import && import->dataSource_ == dataSource_;
}

std::string VLContactImportOperation::description() const {
  char address[32];
  std::snprintf(address, sizeof address, "%p", static_cast<const void*>(this));
  return std::string("<") + className() + ":" + address + " " + (dataSource_ ? dataSource_->title() : "(null)") + ">";
}

std::shared_ptr<VLContactController> VLContactImportOperation::controller() const {
  // The controller it was queued by, when that one is gone: none.
  if (hasController_) return controller_.lock();
  return VLContactController::sharedController();
}

void VLContactImportOperation::main() {
  if (isCancelled() || !dataSource_) return;
  auto shared = controller();
  if (!shared) return;
  auto& center = fnd::NotificationCenter::defaultCenter();
  center.post(kVLContactImportOperationDidStart, this);
  dataSource_->willParticipateInOperation(this);

  std::optional<fnd::Date> last = lastImportDateOfSource(*dataSource_);
  std::vector<VLIdentityPtr> identities;
  bool known = true;
  if (mode_ == 0) {
    keepDeviceAwake(true);
    identities = dataSource_->allUniqueIdentities();
  } else if (mode_ == 1) {
    // The source's identities the store holds none of, plus those changed
    // since the last import.
    std::unordered_set<std::string> stored;
    for (const VLIdentityPtr& identity : shared->allIdentitiesOfClass(dataSource_->identityClass())) {
      if (identity) stored.insert(lowerAscii(identity->identifier()));
    }
    std::unordered_set<std::string> taken;
    for (const VLIdentityPtr& identity : dataSource_->allUniqueIdentities()) {
      if (!identity) continue;
      std::string key = lowerAscii(identity->identifier());
      if (!stored.contains(key) && taken.insert(key).second) identities.push_back(identity);
    }
    for (const VLIdentityPtr& identity : dataSource_->updatedIdentitiesSinceDate(last)) {
      if (identity && taken.insert(lowerAscii(identity->identifier())).second) identities.push_back(identity);
    }
  } else if (mode_ == 2) {
    identities = dataSource_->updatedIdentitiesSinceDate(last);
  } else {
    known = false;  // nothing to collect; the last import stays as it was
  }
  if (known) collectIdentities(*shared, identities);
  if (mode_ == 0) keepDeviceAwake(false);

  dataSource_->didParticipateInOperation(this);
  center.post(kVLContactImportOperationDidStop, this);
}

void VLContactImportOperation::collectIdentities(VLContactController& controller,
                                                 const std::vector<VLIdentityPtr>& identities) {
  const unsigned options = dataSource_->importOptions();
  auto store = VLDataCacheContacts::defaultCache();
  // The whole import goes to this store, even when a sign-out drops it
  // meanwhile: another user's store is never written by it.
  VLDataCacheContacts::StoreInUse inUse(store);
  // Every identity is looked up before it is stored: without the indexes a
  // large first import would take time growing with the square of its size.
  if (mode_ == 0) store->buildIndexes();
  // One transaction per batch keeps the writes cheap without holding the
  // store from the main thread for the whole import.
  for (size_t start = 0; start < identities.size(); start += kVLImportBatchSize) {
    VLDataCache::Transaction transaction(*store);
    const size_t end = std::min(identities.size(), start + kVLImportBatchSize);
    for (size_t i = start; i < end; ++i) {
      controller.collectContactWithIdentity(identities[i], std::nullopt, dataSource_.get(), mode_, nullptr, options);
    }
  }
  auto preferences = base::VLAppPreferences::sharedPreferences();
  preferences->setObjectForUserKey(fnd::Value(fnd::Date{fnd::Clock::secondsSince2001()}),
                                   lastImportKeyForTitle(dataSource_->title()));
  preferences->save();
}

// ---- first import, start-up sync, presence events ------------------------------------

VLContactOperationInitialImport::VLContactOperationInitialImport() : VLContactImportOperation(nullptr, 0) {}

void VLContactOperationInitialImport::setReady(bool ready) {
  if (ready_.exchange(ready) != ready) didChangeReadiness();
}

void VLContactOperationInitialImport::main() {
  if (isCancelled()) return;
  auto preferences = base::VLAppPreferences::sharedPreferences();
  preferences->setBoolForUserKey(true, kVLInitialImportStatusKey);
  preferences->save();
  fnd::NotificationCenter::defaultCenter().post(kVLContactInitialImportCompletedNotification, nullptr);
}

void VLContactOperationStartupSync::main() {
  if (isCancelled()) return;
  fnd::NotificationCenter::defaultCenter().post(kVLContactStartupSyncCompletedNotification, nullptr);
}

void VLContactOperationInstantMessageProcessEvents::main() {
  if (isCancelled()) return;
  if (auto controller = controller_.lock()) controller->processPresenceAndGroupsForIdentitiesAndWait(batch_);
}

// ---- queueing ------------------------------------------------------------------------

void queueImportForDataSource(VLContactController& controller, VLContactDataSource& source) {
  // Asked from the contact-list thread too: held while the main thread may
  // reset the controller's queue.
  std::shared_ptr<fnd::OperationQueue> queue = controller.sharedImportQueue();
  if (!queue) return;  // the messenger is resetting
  // The operation owns its source: take the controller's handle on it.
  VLContactDataSourcePtr owned;
  for (const VLContactDataSourcePtr& candidate : controller.dataSources()) {
    if (candidate.get() == &source) owned = candidate;
  }
  if (!owned) {
    log(kLogLevelFault, "dataSourceInformOfIdentities", "import asked by a source the controller does not hold: " + source.title());
    return;
  }
  // Suspended around the duplicate test; a queue someone else suspended stays so.
  const bool wasSuspended = queue->isSuspended();
  queue->setSuspended(true);
  auto operation = VLContactImportOperation::importOperationForDataSourceInMode(owned, importModeForSource(source));
  operation->setController(controller.weak_from_this());
  bool queued = false;
  for (const std::shared_ptr<fnd::Operation>& existing : queue->operations()) {
    if (existing && !existing->isFinished() && operation->isEqual(*existing)) queued = true;
  }
  if (!queued) queue->add(operation);
  if (!wasSuspended) queue->setSuspended(false);
}

void startInitialImport(VLContactController& controller) {
  std::shared_ptr<fnd::OperationQueue> queue = controller.sharedImportQueue();
  if (!queue) return;
  auto self = controller.weak_from_this();
  if (base::VLAppPreferences::sharedPreferences()->boolForUserKey(kVLInitialImportStatusKey)) {
    // The first import completed before: only the start-up sync runs.
    auto sync = std::make_shared<VLContactOperationStartupSync>(nullptr, 0);
    sync->setController(self);
    queue->add(sync);
    return;
  }
  const bool wasSuspended = queue->isSuspended();
  queue->setSuspended(true);
  auto initial = std::make_shared<VLContactOperationInitialImport>();
  initial->setController(self);
  const int64_t stored = VLDataCacheContacts::defaultCache()->numberOfUniqueIdentities();
  for (const VLContactDataSourcePtr& source : controller.dataSources()) {
    if (!source || std::dynamic_pointer_cast<VLContactAsynchronousDataSource>(source)) continue;
    if (lastImportDateOfSource(*source) && stored > 0) continue;
    auto import = VLContactImportOperation::importOperationForDataSourceInMode(source, 0);
    import->setController(self);
    queue->add(import);
    initial->addDependency(import);
  }
  queue->add(initial);
  // Its imports are queued: from now on it may run.
  initial->setReady(true);
  if (!wasSuspended) queue->setSuspended(false);
  controller.setInitialMetaOperation(initial);
}

void installContactImports() {
  VLContactController::setImportRequestHandler(queueImportForDataSource);
  VLContactController::setInitialImportHandler(startInitialImport);
}

}  // namespace model
