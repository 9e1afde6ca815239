// libFuzzer entry: call-log service replies of any bytes through the reply
// reader, the record fields and the Recents grouping.
#include <cstdint>
#include <string_view>
#include <vector>

#include "call_log/call_log_reply.h"
#include "calls/kmedia_call_record.h"
#include "calls/vl_call_history_controller.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  auto reply = calls::call_log::parseCallLogReply(bytes);
  (void)calls::call_log::wssidFromUrl(reply.reissueUrl);
  std::vector<calls::KMediaCallRecordPtr> list = calls::call_log::callRecordsOf(reply);
  for (const auto& record : list) (void)record->description();
  (void)calls::KMediaCallRecord::initWithIDAndKMSGFieldText("m", bytes);
  fnd::Observable<std::vector<calls::KMediaCallRecordPtr>> records(std::move(list));
  calls::VLCallHistorySource source;
  source.callRecords = &records;
  source.deviceFeatures = [] { return 3; };
  auto history = calls::VLCallHistoryController::create(source);
  return 0;
}
