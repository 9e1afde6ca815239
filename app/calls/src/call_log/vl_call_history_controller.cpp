/*
 * Turns the published call records into history rows, one per combination of own party, remote
 * party, missed or not, and call type. The controller subscribes to its source when started,
 * rebuilds the whole list on each change of the records, stores it and then tells its delegate.
 * Loading changes reach the delegate by way of the main run loop. Subscriptions and queued tasks
 * hold the controller weakly, so they do not keep it alive. Controllers are to be made through
 * create(), since starting requires shared ownership.
 */
#include "calls/vl_call_history_controller.h"

#include <tuple>
#include <unordered_map>

#include "fnd/run_loop.h"
#include "model/vl_identity_im_networks.h"
#include "model/vl_identity_telephone.h"
#include "widgets/device_additions.h"

namespace calls {
namespace {

std::shared_ptr<VLCallHistoryController>& sharedHistoryInstance() {
  static std::shared_ptr<VLCallHistoryController> instance;
  return instance;
}

VLCallHistorySource& sharedHistorySource() {
  static VLCallHistorySource source;
  return source;
}

// The grouping key of a row: own and remote identifiers, missed-or-not and
// call type.
struct HistoryRowKey {
  std::string own;
  std::string remote;
  // Answered incoming and outgoing calls with one party share a row; missed calls get their own.
  bool missed;
  int32_t callType;
  bool operator==(const HistoryRowKey&) const = default;
};

struct HistoryRowKeyHash {
  size_t operator()(const HistoryRowKey& k) const {
    size_t h = std::hash<std::string>{}(k.own);
    h = h * 31 + std::hash<std::string>{}(k.remote);
    // With call types 0 to 2 the last two parts add up to 0 to 5, so missed with type 1 adds 4.
    // Equal hashes are still told apart by the key's equality.
    return h * 31 + static_cast<size_t>(k.missed) * 3 + static_cast<size_t>(k.callType);
  }
};

}  // namespace

std::shared_ptr<VLCallHistoryController> VLCallHistoryController::sharedController() {
  auto& instance = sharedHistoryInstance();
  // The controller takes its own copy of the source, so setSharedSource() has no effect on an
  // existing instance; it must come before the first use or after dispose().
  if (!instance) instance = create(sharedHistorySource());
  return instance;
}

// Drops only the shared reference; a controller held elsewhere lives on with its subscriptions.
void VLCallHistoryController::dispose() { sharedHistoryInstance().reset(); }

void VLCallHistoryController::setSharedSource(VLCallHistorySource source) { sharedHistorySource() = std::move(source); }

std::shared_ptr<VLCallHistoryController> VLCallHistoryController::create(VLCallHistorySource source) {
  auto controller = std::make_shared<VLCallHistoryController>(std::move(source));
  // Starting is separate from construction because weak_from_this() is still empty inside the
  // constructor. The first list is built here, before the caller can attach a delegate, so it is
  // to be read from the controller.
  controller->start();
  return controller;
}

VLCallHistoryController::VLCallHistoryController(VLCallHistorySource source) : source_(std::move(source)) {}

VLCallHistoryController::~VLCallHistoryController() {
  if (source_.callRecords && recordsToken_) source_.callRecords->unsubscribe(recordsToken_);
  if (source_.loadingCallRecords && loadingToken_) source_.loadingCallRecords->unsubscribe(loadingToken_);
  delegate_ = nullptr;
}

void VLCallHistoryController::start() {
  std::weak_ptr<VLCallHistoryController> weak = weak_from_this();
  if (source_.callRecords) {
    recordsToken_ = source_.callRecords->subscribe([weak](const auto&, const auto&) {
      if (auto self = weak.lock()) self->updateCallHistoryRecords();
    });
  }
  if (source_.loadingCallRecords) {
    loadingToken_ = source_.loadingCallRecords->subscribe([weak](bool, bool loading) {
      // Told on a later turn of the main loop, not waited for; the end of a
      // load goes the same way, so it never comes before its beginning.
      fnd::RunLoop::main().perform([weak, loading] {
        auto self = weak.lock();
        if (!self) return;
        if (loading) self->didBeginLoadingCallRecords();
        else self->didEndLoadingCallRecords();
      });
    });
  }
  // Both properties are delivered once at the start.
  updateCallHistoryRecords();
  // A load already running would otherwise go unannounced, as the subscription reports changes.
  // Queuing it gives a caller on the main loop time to attach its delegate after create() returns.
  if (source_.loadingCallRecords && source_.loadingCallRecords->get()) {
    fnd::RunLoop::main().perform([weak] {
      if (auto self = weak.lock()) self->didBeginLoadingCallRecords();
    });
  }
}

void VLCallHistoryController::didBeginLoadingCallRecords() {
  if (delegate_) delegate_->didBeginLoadingCallRecords();
}

void VLCallHistoryController::didEndLoadingCallRecords() {
  if (delegate_) delegate_->didEndLoadingCallRecords();
}

model::VLIdentityPtr VLCallHistoryController::IdentityCache::messenger(const std::string& text) {
  auto& slot = messengers_[text];
  // A text that yields no identity leaves a null slot, so it is tried again at its next
  // appearance. Messenger and telephone texts have separate maps because the same text can mean a
  // different identity in each.
  if (!slot) slot = model::VLIdentityKIM::identityWithIdentifier(text);
  return slot;
}

model::VLIdentityPtr VLCallHistoryController::IdentityCache::telephone(const std::string& text) {
  auto& slot = telephones_[text];
  if (!slot) slot = model::VLIdentityTelephone::identityWithIdentifier(text);
  return slot;
}

// The two outputs are written only when the result is true. Without a cache, identities are made
// afresh.
bool VLCallHistoryController::identitiesForCallRecord(const KMediaCallRecord& record,
                                                      model::VLIdentityPtr* selfIdentity,
                                                      model::VLIdentityPtr* remoteIdentity, IdentityCache* cache) {
  const KMediaIdentityPtr* own = nullptr;
  const KMediaIdentityPtr* other = nullptr;
  switch (record.recordType()) {
    case KMediaCallRecordTypeOutgoing:
      own = &record.sender();
      // On an outgoing call this user is the sender; on incoming and missed calls the sides swap.
      other = &record.recipient();
      break;
    case KMediaCallRecordTypeIncoming:
    case KMediaCallRecordTypeMissed:
      own = &record.recipient();
      other = &record.sender();
      break;
    default:
      // A record of no known direction has no own side: it is not shown.
      return false;
  }
  if (!*own || !*other) return false;
  // Messenger parties by their IDs, without the sign-in's resource.
  const std::string ownText = messengerIDOfParty((*own)->stringIdentifier());
  const bool phone = record.callType() == KMediaCallTypePC2PSTN;
  // A telephone party keeps its full text, as it is normally a number and not a messenger ID. The
  // own side is a messenger identity even then.
  const std::string otherText =
      phone ? (*other)->stringIdentifier() : messengerIDOfParty((*other)->stringIdentifier());
  if (ownText.empty() || otherText.empty()) return false;
  model::VLIdentityPtr self = cache ? cache->messenger(ownText) : model::VLIdentityKIM::identityWithIdentifier(ownText);
  model::VLIdentityPtr remote;
  if (phone) {
    remote = cache ? cache->telephone(otherText) : model::VLIdentityTelephone::identityWithIdentifier(otherText);
    // A call to this user's number that a messenger user placed names its
    // caller by ID, not by a number: it is shown as that user rather than
    // dropped.
    if (!remote) {
      const std::string caller = messengerIDOfParty(otherText);
      if (!caller.empty())
        remote = cache ? cache->messenger(caller) : model::VLIdentityKIM::identityWithIdentifier(caller);
    }
  } else {
    remote = cache ? cache->messenger(otherText) : model::VLIdentityKIM::identityWithIdentifier(otherText);
  }
  if (!self || !remote) return false;
  *selfIdentity = std::move(self);
  *remoteIdentity = std::move(remote);
  return true;
}

void VLCallHistoryController::updateCallHistoryRecords() {
  std::vector<KMediaCallRecordPtr> records;
  if (source_.callRecords) records = source_.callRecords->get();
  // Without a feature query, video calls are shown; they are hidden only when the query answers
  // without the video bit.
  const bool videoShown = !source_.deviceFeatures || (source_.deviceFeatures() & widgets::kFeatureVideo) != 0;

  std::vector<VLCallHistoryRecordPtr> rows;
  // Rows by their grouping key, so that each record finds its row at once.
  std::unordered_map<HistoryRowKey, VLCallHistoryRecordPtr, HistoryRowKeyHash> rowsByKey;
  // The parties repeat from record to record: each text becomes an identity once.
  IdentityCache identities;
  for (const auto& record : records) {
    if (!record) continue;
    if (record->callType() == KMediaCallTypePC2PCVideo && !videoShown) continue;
    model::VLIdentityPtr self;
    model::VLIdentityPtr remote;
    if (!identitiesForCallRecord(*record, &self, &remote, &identities)) continue;
    HistoryRowKey key{self->identifier(), remote->identifier(), record->recordType() == KMediaCallRecordTypeMissed,
                      record->callType()};
    // The map and the list share the same row object, so changes made through this reference show
    // in the list. Rows stand in the order in which their first record appeared.
    auto& row = rowsByKey[key];
    if (!row) {
      row = std::make_shared<VLCallHistoryRecord>();
      row->localIdentity = self;
      row->remoteIdentity = remote;
      if (source_.contactForIdentity) row->contact = source_.contactForIdentity(remote);
      // The first record sets the row's type. Given an incoming, a missed and an outgoing call
      // with one party, all of one call type, two rows result: the first holds the incoming and
      // outgoing calls and is typed incoming, the second holds the missed one.
      row->setCallHistoryRecordType(record->recordType());
      rows.push_back(row);
    }
    // Compared record by record, so the source need not be sorted by date.
    if (record->date().secondsSince2001 > row->latestRecordDate.secondsSince2001)
      row->latestRecordDate = record->date();
    row->callRecords.push_back(record);
  }
  // Stored before the delegate is told, so it finds the new list in the controller as well. The
  // rows are new objects each time; one kept from an earlier update no longer changes.
  callRecords_ = std::move(rows);
  if (delegate_) delegate_->callHistoryControllerDidUpdate(*this, callRecords_);
}

}  // namespace calls
