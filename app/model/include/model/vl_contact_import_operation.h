// Contact imports: the operations that walk a contact source's identities on
// the contact controller's import queue and collect each one into a contact,
// how the import mode of a source is chosen, the per-user bookkeeping of the
// last import of each source, and the first import at start-up.
#pragma once

#include <atomic>
#include <memory>
#include <optional>
#include <string>

#include "fnd/operation_queue.h"
#include "fnd/value.h"
#include "model/vl_contact_controller.h"
#include "model/vl_contact_data_source.h"

namespace model {

inline constexpr const char* kVLContactStartupSyncCompletedNotification = "VLContactStartupSyncCompletedNotification";
inline constexpr const char* kVLInitialImportStatusKey = "VLContactController Initial Import Status";
// A source not imported again within this many seconds gets a full import.
inline constexpr double kVLImportRecentSeconds = 14400;
// Identities collected per store transaction.
inline constexpr size_t kVLImportBatchSize = 25;

// "VLContactController Last Import of <title>".
std::string lastImportKeyForTitle(const std::string& title);
// The source's last-import date (per user), or none.
std::optional<fnd::Date> lastImportDateOfSource(const VLContactDataSource& source);
// The mode a request to import the source gets now: an asynchronous source 1
// when it was ever imported, else 0; any other source 1 when it was imported
// at most 4 hours ago, else 0.
VLContactImportMode importModeForSource(const VLContactDataSource& source);

class VLContactImportOperation : public fnd::Operation {
 public:
  static std::shared_ptr<VLContactImportOperation> importOperationForDataSourceInMode(VLContactDataSourcePtr source,
                                                                                     VLContactImportMode mode);
  VLContactImportOperation(VLContactDataSourcePtr source, VLContactImportMode mode);

  const VLContactDataSourcePtr& dataSource() const { return dataSource_; }
  VLContactImportMode mode() const { return mode_; }
  // The same object, or an import operation (of any kind) of the same source.
  bool isEqual(const fnd::Operation& other) const;
  size_t hash() const { return std::hash<const void*>()(dataSource_.get()); }
  // "<class:address title>".
  std::string description() const;
  virtual const char* className() const { return "VLContactImportOperation"; }

  // Collects through this controller (the shared one when none is given).
  void setController(std::weak_ptr<VLContactController> controller) {
    controller_ = std::move(controller);
    hasController_ = true;
  }

  void main() override;

 protected:
  std::shared_ptr<VLContactController> controller() const;

 private:
  void collectIdentities(VLContactController& controller, const std::vector<VLIdentityPtr>& identities);

  VLContactDataSourcePtr dataSource_;
  VLContactImportMode mode_;
  std::weak_ptr<VLContactController> controller_;
  bool hasController_ = false;
};

// The first import: runs after every start-up import it depends on, and
// only once `ready` is YES (set as soon as those imports are queued); sets
// the per-user first-import flag and announces the completion, upon which
// the store builds its indexes.
class VLContactOperationInitialImport : public VLContactImportOperation {
 public:
  VLContactOperationInitialImport();
  bool ready() const { return ready_; }
  // A change is a change of the operation's readiness.
  void setReady(bool ready);
  bool isReady() const override { return ready_; }
  const char* className() const override { return "VLContactOperationInitialImport"; }
  void main() override;

 private:
  std::atomic<bool> ready_{false};
};

// The start-up sync: announces that the store is as the sources left it.
class VLContactOperationStartupSync : public VLContactImportOperation {
 public:
  using VLContactImportOperation::VLContactImportOperation;
  const char* className() const override { return "VLContactOperationStartupSync"; }
  void main() override;
};

// Runs a presence batch off the main thread, then announces it on the main
// thread and waits until the announcement was delivered.
class VLContactOperationInstantMessageProcessEvents : public fnd::Operation {
 public:
  explicit VLContactOperationInstantMessageProcessEvents(std::weak_ptr<VLContactController> controller)
      : controller_(std::move(controller)) {}
  const VLPresenceBatch& userInfoDictionary() const { return batch_; }
  void setUserInfoDictionary(VLPresenceBatch batch) { batch_ = std::move(batch); }
  void main() override;

 private:
  std::weak_ptr<VLContactController> controller_;
  VLPresenceBatch batch_;
};

// Installs the import layer into the contact controller: what an informed
// source and the start-up's first import do.
void installContactImports();

// What the installed handlers do; callable directly.
// Queues an import of the source unless one of it waits or runs.
void queueImportForDataSource(VLContactController& controller, VLContactDataSource& source);
// The first import at start-up: the start-up sync once the first import has
// completed, else mode-0 imports of the sources that need one and the
// first-import operation after them.
void startInitialImport(VLContactController& controller);

}  // namespace model
