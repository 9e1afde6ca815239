// The Recents rows: VLCallHistoryController follows the media controller's
// call records and groups them into VLCallHistoryRecord rows, one per own
// identity, remote party, call type and missed-or-not, in the order of each
// row's first call. Main thread only.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "calls/kmedia_call_record.h"
#include "fnd/object.h"
#include "fnd/observable.h"
#include "fnd/value.h"
#include "model/vl_contact.h"
#include "model/vl_identity.h"

namespace calls {

class VLCallHistoryRecord : public fnd::Object {
 public:
  model::VLIdentityPtr localIdentity;
  model::VLIdentityPtr remoteIdentity;
  model::VLContactPtr contact;
  // The newest call's date; the distant past at creation.
  fnd::Date latestRecordDate{-6.3e10};
  std::vector<KMediaCallRecordPtr> callRecords;
  // 1 for a row of missed calls, else 0.
  int32_t callRecordType = 0;

  void setCallHistoryRecordType(int32_t recordType) {
    callRecordType = recordType == KMediaCallRecordTypeMissed ? 1 : 0;
  }
  bool isOfCallRecordType(int32_t recordType) const {
    return recordType == KMediaCallRecordTypeMissed ? callRecordType == 1 : callRecordType != 1;
  }
  bool isOfCallType(int32_t callType) const {
    return callRecords.empty() || callRecords.front()->callType() == callType;
  }
};
using VLCallHistoryRecordPtr = std::shared_ptr<VLCallHistoryRecord>;

class VLCallHistoryController;

class VLCallHistoryControllerDelegate {
 public:
  virtual ~VLCallHistoryControllerDelegate() = default;
  virtual void didBeginLoadingCallRecords() = 0;
  // The load ended, whether or not it changed the records.
  virtual void didEndLoadingCallRecords() {}
  virtual void callHistoryControllerDidUpdate(VLCallHistoryController& controller,
                                              const std::vector<VLCallHistoryRecordPtr>& rows) = 0;
};

// What the history follows and asks: the media controller's two observed
// properties, the device's call-feature bits and the contact of an identity.
struct VLCallHistorySource {
  fnd::Observable<std::vector<KMediaCallRecordPtr>>* callRecords = nullptr;
  fnd::Observable<bool>* loadingCallRecords = nullptr;
  std::function<int()> deviceFeatures;
  // The contact of a remote identity (not coalesced, made when missing).
  std::function<model::VLContactPtr(const model::VLIdentityPtr&)> contactForIdentity;
};

class VLCallHistoryController : public std::enable_shared_from_this<VLCallHistoryController> {
 public:
  // The shared instance over the source the program installed with
  // setSharedSource; made on first use, released by dispose().
  static std::shared_ptr<VLCallHistoryController> sharedController();
  static void dispose();
  static void setSharedSource(VLCallHistorySource source);

  // Starts following both properties; the current records are grouped at once.
  static std::shared_ptr<VLCallHistoryController> create(VLCallHistorySource source);
  explicit VLCallHistoryController(VLCallHistorySource source);
  ~VLCallHistoryController();

  void updateCallHistoryRecords();
  // Identities made during one grouping pass, one per text and kind.
  class IdentityCache {
   public:
    model::VLIdentityPtr messenger(const std::string& text);
    model::VLIdentityPtr telephone(const std::string& text);

   private:
    std::unordered_map<std::string, model::VLIdentityPtr> messengers_;
    std::unordered_map<std::string, model::VLIdentityPtr> telephones_;
  };

  // The own and the other side of a record; false when either is missing.
  static bool identitiesForCallRecord(const KMediaCallRecord& record, model::VLIdentityPtr* selfIdentity,
                                      model::VLIdentityPtr* remoteIdentity, IdentityCache* cache = nullptr);

  const std::vector<VLCallHistoryRecordPtr>& callRecords() const { return callRecords_; }
  void setCallRecords(std::vector<VLCallHistoryRecordPtr> rows) { callRecords_ = std::move(rows); }
  // Not owned.
  VLCallHistoryControllerDelegate* delegate() const { return delegate_; }
  void setDelegate(VLCallHistoryControllerDelegate* delegate) { delegate_ = delegate; }

 private:
  void start();
  void didBeginLoadingCallRecords();
  void didEndLoadingCallRecords();

  VLCallHistorySource source_;
  std::vector<VLCallHistoryRecordPtr> callRecords_;
  VLCallHistoryControllerDelegate* delegate_ = nullptr;
  uint64_t recordsToken_ = 0;
  uint64_t loadingToken_ = 0;
};

}  // namespace calls
