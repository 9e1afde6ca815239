/*
 * Builds call records from numbered text fields, given either as a map or as the separated text of
 * a listed message. Both ways feed the same field picker and then one builder, which refuses a
 * record without an id, sender or recipient and gives the other fields fallbacks. Field values are
 * held as views until the builder copies the parties into identities, so the source text must
 * outlive the build. Dates arrive counted from 1970 and are stored counted from 2001.
 */
#include "calls/kmedia_call_record.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <optional>

#include "call_log/call_log_reply.h"

namespace calls {
namespace {

// Seconds between 1970-01-01 and 2001-01-01.
constexpr double kCallRecordEpochGap = 978307200.0;

// The fields a record reads, as views into the caller's text.
struct CallRecordFields {
  // An unset field was absent from the text, which differs from a field present but empty: an
  // empty sender still passes the builder's check.
  std::optional<std::string_view> sender, recipient, date, duration, recordType, callType, media;

  void take(std::string_view key, std::string_view value) {
    std::optional<std::string_view>* slot = nullptr;
    if (key == "4") slot = &sender;
    else if (key == "5") slot = &recipient;
    else if (key == "15") slot = &date;
    else if (key == "16002") slot = &duration;
    else if (key == "16003") slot = &recordType;
    else if (key == "16004") slot = &callType;
    else if (key == "16005") slot = &media;
    // The first value of a repeated field stays: "4^$a^$4^$b" gives sender "a". Unknown keys leave
    // the slot null and are ignored.
    if (slot && !*slot) *slot = value;
  }
};

// The pointer leads into the given optional and holds only as long as that does.
const std::string_view* callRecordField(const std::optional<std::string_view>& field) {
  return field ? &*field : nullptr;
}

// The leading decimal number of a field (as the platform's number reading
// does); 0 when there is none or it is not finite.
double callRecordNumber(const std::string_view* text) {
  if (!text) return 0;
  const char* begin = text->data();
  const char* end = begin + text->size();
  while (begin < end && (*begin == ' ' || *begin == '\t')) ++begin;
  double value = 0;
  // Trailing text is ignored, so "12abc" gives 12. Text without a number gives 0, as do "1e999",
  // which is out of range, and "inf", which parses but is not finite.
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

// The match is exact and case-sensitive; "incoming" gives Other, and the history controller shows
// no row for such a record.
int32_t KMediaCallRecord::recordTypeForFieldValue(const std::string_view* value) {
  if (!value) return KMediaCallRecordTypeOther;
  if (*value == "INCOMING") return KMediaCallRecordTypeIncoming;
  if (*value == "OUTGOING") return KMediaCallRecordTypeOutgoing;
  if (*value == "MISSED") return KMediaCallRecordTypeMissed;
  return KMediaCallRecordTypeOther;
}

// Both telephone directions share one type, since the direction is carried by the record type. An
// absent or unknown value counts as a messenger call.
int32_t KMediaCallRecord::callTypeForFieldValue(const std::string_view* value) {
  if (value && (*value == "PC2PSTN" || *value == "PSTN2PC")) return KMediaCallTypePC2PSTN;
  return KMediaCallTypePC2PC;
}

namespace {

KMediaCallRecordPtr callRecordFromFields(const std::string& messageID, const CallRecordFields& fields) {
  if (messageID.empty() || !fields.sender || !fields.recipient) return nullptr;
  int32_t callType = KMediaCallRecord::callTypeForFieldValue(callRecordField(fields.callType));
  // The media field can only raise a messenger call to video; a telephone call marked "AV" stays a
  // telephone call.
  if (callType == KMediaCallTypePC2PC && fields.media && *fields.media == "AV") callType = KMediaCallTypePC2PCVideo;
  // "978307260" becomes 60, one minute into 2001. A missing or unreadable date counts as 0 and
  // lands on 1970-01-01, so the record is kept but sorts as very old.
  fnd::Date date{callRecordNumber(callRecordField(fields.date)) - kCallRecordEpochGap};
  return std::make_shared<KMediaCallRecord>(
      messageID, date, KMediaIdentity::identityWithIdentifier(std::string(*fields.sender)),
      KMediaIdentity::identityWithIdentifier(std::string(*fields.recipient)),
      KMediaCallRecord::recordTypeForFieldValue(callRecordField(fields.recordType)), callType,
      callRecordNumber(callRecordField(fields.duration)));
}

}  // namespace

KMediaCallRecordPtr KMediaCallRecord::initWithIDAndKMSGFieldsFromDictionary(
    const std::string& messageID, const std::map<std::string, std::string>& fields) {
  CallRecordFields read;
  for (const auto& [key, value] : fields) read.take(key, value);
  return callRecordFromFields(messageID, read);
}

KMediaCallRecordPtr KMediaCallRecord::initWithIDAndKMSGFieldText(const std::string& messageID, std::string_view text) {
  CallRecordFields read;
  call_log::forEachKmsgField(text, [&](std::string_view key, std::string_view value) { read.take(key, value); });
  return callRecordFromFields(messageID, read);
}

// Refused entries come back null and are left out, so the result can be shorter than the message
// list and positions in the two need not agree.
std::vector<KMediaCallRecordPtr> call_log::callRecordsOf(const CallLogReply& reply) {
  std::vector<KMediaCallRecordPtr> records;
  records.reserve(std::max<size_t>(30, reply.messages.size()));
  for (const auto& message : reply.messages) {
    if (auto record = KMediaCallRecord::initWithIDAndKMSGFieldText(message.msgId, message.recordText))
      records.push_back(std::move(record));
  }
  return records;
}

std::string KMediaCallRecord::description() const {
  static const char* const kCallTypeNames[] = {"PC2PC", "PC2PSTN", "PC2PCVIDEO"};
  static const char* const kRecordTypeNames[] = {"Unknown", "Incoming", "Outgoing", "Missed"};
  // The number is the index into the name table, so the tables must keep the order of the type
  // constants. Values outside the table take a default name instead of reading past its end.
  const char* callName = callType_ >= 0 && callType_ <= 2 ? kCallTypeNames[callType_] : "PC2PC";
  const char* recordName = recordType_ >= 0 && recordType_ <= 3 ? kRecordTypeNames[recordType_] : "Unknown";
  char head[64];
  std::snprintf(head, sizeof head, "<KMediaCallRecord:%p from:", static_cast<const void*>(this));
  char when[48];
  // Written back as seconds since 1970: a stored 60 prints as 978307260. An enormous date is cut
  // to the buffer's 47 characters.
  std::snprintf(when, sizeof when, "%.0f", date_.secondsSince2001 + kCallRecordEpochGap);
  return std::string(head) + sender_->displayID() + " to:" + recipient_->displayID() + " when:" + when +
         " call_type:" + callName + " record_type:" + recordName + ">";
}

}  // namespace calls
