// Shared fixture of the contact-controller, group and connector tests: a
// fresh store per test, the manual clock, the shared controllers dropped
// around each test, and a counter of named notifications.
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "fnd/clock.h"
#include "fnd/notification.h"
#include "fnd/run_loop.h"
#include "model/vl_connector_controller.h"
#include "model/vl_contact_controller.h"
#include "model/vl_group_controller.h"
#include "model/vl_group_smart_kmsgr.h"
#include "store_test_support.h"

namespace model::testing {

// Counts notifications by name and remembers the last one of each.
class NotificationLog {
 public:
  NotificationLog() {
    auto& center = fnd::NotificationCenter::defaultCenter();
    handle_ = fnd::ObserverHandle(center, center.addObserver("", nullptr, [this](const fnd::Notification& n) {
      std::lock_guard lock(mutex_);
      ++counts_[n.name];
      last_[n.name] = n;
      if (!fnd::RunLoop::isMainThread()) offMain_[n.name]++;
    }));
  }
  int count(const std::string& name) {
    std::lock_guard lock(mutex_);
    return counts_[name];
  }
  int offMainCount(const std::string& name) {
    std::lock_guard lock(mutex_);
    return offMain_[name];
  }
  fnd::Notification last(const std::string& name) {
    std::lock_guard lock(mutex_);
    return last_[name];
  }
  void clear() {
    std::lock_guard lock(mutex_);
    counts_.clear();
    offMain_.clear();
    last_.clear();
  }

 private:
  std::mutex mutex_;
  std::map<std::string, int> counts_;
  std::map<std::string, int> offMain_;
  std::map<std::string, fnd::Notification> last_;
  fnd::ObserverHandle handle_;
};

inline void resetContactSingletons() {
  VLContactController::disposeForTesting();
  VLGroupController::disposeForTesting();
  VLConnectorController::resetForTesting();
  VLContactController::setSeams({});
  VLContactController::setImportRequestHandler({});
  VLContactController::setInitialImportHandler({});
}

class ContactsTest : public ContactStoreTest {
 protected:
  void SetUp() override {
    ContactStoreTest::SetUp();
    fnd::RunLoop::main().runFor(fnd::Ms(0));
    clock = std::make_unique<fnd::ManualClock>();
    resetContactSingletons();
    base::VLAppPreferences::sharedPreferences()->setDisplayOfflineContacts(true);
    notes = std::make_unique<NotificationLog>();
  }
  void TearDown() override {
    notes.reset();
    resetContactSingletons();
    fnd::RunLoop::main().runFor(fnd::Ms(0));
    clock.reset();
    ContactStoreTest::TearDown();
  }

  static std::shared_ptr<VLIdentityKIM> buddy(const std::string& id, int32_t availability = 1,
                                              const std::string& first = "", const std::string& last = "") {
    auto identity = VLIdentityKIM::identityWithIdentifier(id);
    identity->setAvailability(availability);
    identity->setFirstName(first);
    identity->setLastName(last);
    return identity;
  }
  // Runs what the main loop has due now.
  static void drainMain() { fnd::RunLoop::main().runFor(fnd::Ms(0)); }
  // Moves the clock past the write delay, fires it and waits for the pass.
  void runWritePass(const std::shared_ptr<VLGroupSmartKMsgr>& group) {
    clock->advance(fnd::Ms(3001));
    drainMain();
    group->waitForWritePass();
    drainMain();
  }

  std::unique_ptr<fnd::ManualClock> clock;
  std::unique_ptr<NotificationLog> notes;
};

}  // namespace model::testing
