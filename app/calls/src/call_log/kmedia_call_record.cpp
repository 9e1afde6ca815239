#include "calls/kmedia_call_record.h"

#include <charconv>
#include <cmath>
#include <cstdio>

namespace calls {
namespace {

// Seconds between 1970-01-01 and 2001-01-01.
constexpr double kCallRecordEpochGap = 978307200.0;

const std::string* callRecordField(const std::map<std::string, std::string>& fields, const char* key) {
  auto it = fields.find(key);
  return it == fields.end() ? nullptr : &it->second;
}

// The leading decimal number of a field (as the platform's number reading
// does); 0 when there is none or it is not finite.
double callRecordNumber(const std::string* text) {
  if (!text) return 0;
  const char* begin = text->data();
  const char* end = begin + text->size();
  while (begin < end && (*begin == ' ' || *begin == '\t')) ++begin;
  double value = 0;
  auto [ptr, ec] = std::from_chars(begin, end, value);
  if (ec != std::errc() || !std::isfinite(value)) return 0;
  (void)ptr;
  return value;
}

}  // namespace

KMediaCallRecord::KMediaCallRecord(std::string recordID, fnd::Date date, KMediaIdentityPtr sender,
                                   KMediaIdentityPtr recipient, int32_t recordType, int32_t callType,
                                   double duration)
    : id_(std::move(recordID)),
      date_(date),
      sender_(std::move(sender)),
      recipient_(std::move(recipient)),
      recordType_(recordType),
      callType_(callType),
      duration_(duration) {}

int32_t KMediaCallRecord::recordTypeForFieldValue(const std::string* value) {
  if (!value) return KMediaCallRecordTypeOther;
  if (*value == "INCOMING") return KMediaCallRecordTypeIncoming;
  if (*value == "OUTGOING") return KMediaCallRecordTypeOutgoing;
  if (*value == "MISSED") return KMediaCallRecordTypeMissed;
  return KMediaCallRecordTypeOther;
}

int32_t KMediaCallRecord::callTypeForFieldValue(const std::string* value) {
  if (value && (*value == "PC2PSTN" || *value == "PSTN2PC")) return KMediaCallTypePC2PSTN;
  return KMediaCallTypePC2PC;
}

KMediaCallRecordPtr KMediaCallRecord::initWithIDAndKMSGFieldsFromDictionary(
    const std::string& messageID, const std::map<std::string, std::string>& fields) {
  const std::string* sender = callRecordField(fields, "4");
  const std::string* recipient = callRecordField(fields, "5");
  if (messageID.empty() || !sender || !recipient) return nullptr;
  int32_t callType = callTypeForFieldValue(callRecordField(fields, "16004"));
  const std::string* media = callRecordField(fields, "16005");
  if (callType == KMediaCallTypePC2PC && media && *media == "AV") callType = KMediaCallTypePC2PCVideo;
  fnd::Date date{callRecordNumber(callRecordField(fields, "15")) - kCallRecordEpochGap};
  return std::make_shared<KMediaCallRecord>(
      messageID, date, KMediaIdentity::identityWithIdentifier(*sender),
      KMediaIdentity::identityWithIdentifier(*recipient),
      recordTypeForFieldValue(callRecordField(fields, "16003")), callType,
      callRecordNumber(callRecordField(fields, "16002")));
}

std::string KMediaCallRecord::description() const {
  static const char* const kCallTypeNames[] = {"PC2PC", "PC2PSTN", "PC2PCVIDEO"};
  static const char* const kRecordTypeNames[] = {"Unknown", "Incoming", "Outgoing", "Missed"};
  const char* callName = callType_ >= 0 && callType_ <= 2 ? kCallTypeNames[callType_] : "PC2PC";
  const char* recordName = recordType_ >= 0 && recordType_ <= 3 ? kRecordTypeNames[recordType_] : "Unknown";
  char head[64];
  std::snprintf(head, sizeof head, "<KMediaCallRecord:%p from:", static_cast<const void*>(this));
  char when[48];
  std::snprintf(when, sizeof when, "%.0f", date_.secondsSince2001 + kCallRecordEpochGap);
  return std::string(head) + sender_->displayID() + " to:" + recipient_->displayID() + " when:" + when +
         " call_type:" + callName + " record_type:" + recordName + ">";
}

}  // namespace calls
