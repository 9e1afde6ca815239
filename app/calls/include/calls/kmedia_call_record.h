// KMediaCallRecord: one entry of the server-side call log, read from the
// numbered fields of a listed message. Immutable once made; any thread.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "calls/kmedia_identity.h"
#include "fnd/object.h"
#include "fnd/value.h"

namespace calls {

enum KMediaCallRecordType : int32_t {
  KMediaCallRecordTypeOther = 0,
  KMediaCallRecordTypeIncoming = 1,
  KMediaCallRecordTypeOutgoing = 2,
  KMediaCallRecordTypeMissed = 3,
};

enum KMediaCallType : int32_t {
  KMediaCallTypePC2PC = 0,
  KMediaCallTypePC2PSTN = 1,
  KMediaCallTypePC2PCVideo = 2,
};

class KMediaCallRecord;
using KMediaCallRecordPtr = std::shared_ptr<KMediaCallRecord>;

class KMediaCallRecord : public fnd::Object {
 public:
  // Fields by number: "4" sender, "5" recipient, "15" date (seconds since
  // 1970), "16002" duration, "16003" record type, "16004" call type, "16005"
  // media ("AV" makes a computer call a video call). None without an id, a
  // sender or a recipient; a missing or unreadable date or duration reads 0.
  static KMediaCallRecordPtr initWithIDAndKMSGFieldsFromDictionary(
      const std::string& messageID, const std::map<std::string, std::string>& fields);
  // The same from the record text "k^$v^$k^$v..." as the service sends it
  // (a trailing key without value ignored, a repeated key's first value used).
  static KMediaCallRecordPtr initWithIDAndKMSGFieldText(const std::string& messageID, std::string_view text);

  KMediaCallRecord(std::string recordID, fnd::Date date, KMediaIdentityPtr sender, KMediaIdentityPtr recipient,
                   int32_t recordType, int32_t callType, double duration);

  int32_t recordType() const { return recordType_; }
  int32_t callType() const { return callType_; }
  double duration() const { return duration_; }
  const std::string& recordID() const { return id_; }
  fnd::Date date() const { return date_; }
  const KMediaIdentityPtr& sender() const { return sender_; }
  const KMediaIdentityPtr& recipient() const { return recipient_; }

  static int32_t recordTypeForFieldValue(const std::string_view* value);
  static int32_t callTypeForFieldValue(const std::string_view* value);

  std::string description() const override;

 private:
  std::string id_;
  fnd::Date date_;
  KMediaIdentityPtr sender_;
  KMediaIdentityPtr recipient_;
  int32_t recordType_;
  int32_t callType_;
  double duration_;
};

}  // namespace calls
