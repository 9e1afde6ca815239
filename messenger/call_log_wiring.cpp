/*
 * Joins the call-log loader to the shared media controller and to Recents. installCallLog() makes
 * one ProgramCallLog, which fills the controller's loader slot and is also the loader's delegate.
 * A load request passes through the slot to the loader, whose callbacks tell the controller first
 * and then update the two observables. Recents gets plain pointers to those observables, so the
 * object must outlive it.
 */
#include "call_log_wiring.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "calls/kmedia_call_record_loader.h"
#include "calls/kmedia_controller.h"
#include "calls/vl_call_history_controller.h"
#include "fnd/observable.h"
#include "widgets/device_additions.h"

namespace messenger {

namespace {

// Loads the records for the shared media controller and keeps them, with
// whether a load is in progress, where Recents observes them.
class ProgramCallLog : public calls::KMediaCallRecordLoaderSlot, public calls::KMediaCallRecordLoaderDelegate {
 public:
  ProgramCallLog() : loader_(calls::KMediaCallRecordLoader::initWithMediaController(this)) {}
  ~ProgramCallLog() override { loader_->cancel(); }

  fnd::Observable<std::vector<calls::KMediaCallRecordPtr>> records;
  fnd::Observable<bool> loading{false};

  void loadCallRecordsWithLimit(int limit) override { loader_->loadCallRecordsWithLimit(limit); }

  void recordLoaderWillBeginUpdatingCallRecordsWithMethod(calls::KMediaCallRecordLoader&, const std::string&) override {
    calls::KMediaController::sharedController()->recordLoaderWillBeginUpdatingCallRecords();
    loading.set(true);
  }
  void recordLoaderDidUpdateCallRecords(calls::KMediaCallRecordLoader&,
                                        const std::vector<calls::KMediaCallRecordPtr>& loaded) override {
    calls::KMediaController::sharedController()->recordLoaderDidUpdateCallRecords(
        std::vector<fnd::ObjectPtr>(loaded.begin(), loaded.end()));
    // The records go out before loading turns false, so an observer told that the load ended
    // already finds the new list. A failed load leaves the old list standing.
    records.set(loaded);
    loading.set(false);
  }
  void recordLoaderDidFailUpdatingCallRecordsWithError(calls::KMediaCallRecordLoader&,
                                                       const fnd::ErrorPtr& error) override {
    calls::KMediaController::sharedController()->recordLoaderDidFailUpdatingCallRecordsWithError(error);
    loading.set(false);
  }
  std::map<std::string, std::string> recordLoaderLoginCredentials() override {
    std::map<std::string, std::string> out;
    const fnd::Dict credentials = calls::KMediaController::sharedController()->loginCredentials();
    // A key the controller does not hold is left out rather than passed on empty.
    for (const char* key : {"kCookie", "tCookie"}) {
      if (const fnd::Value* v = credentials.find(key)) out[key] = v->toString();
    }
    return out;
  }

 private:
  // Declared after the observables, so both exist when the constructor hands this object to the
  // loader.
  std::shared_ptr<calls::KMediaCallRecordLoader> loader_;
};

}  // namespace

void installCallLog() {
  // Lives as long as the process: the controller and Recents keep pointing at it.
  static auto* log = new std::shared_ptr<ProgramCallLog>(std::make_shared<ProgramCallLog>());
  calls::KMediaController::sharedController()->setCallRecordLoader(*log);
  calls::VLCallHistorySource source;
  source.callRecords = &(*log)->records;
  source.loadingCallRecords = &(*log)->loading;
  source.deviceFeatures = [] { return static_cast<int>(widgets::deviceFeatures()); };
  calls::VLCallHistoryController::setSharedSource(std::move(source));
}

}  // namespace messenger
