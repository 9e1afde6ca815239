// libFuzzer entry: a notification poll's reply, read as the service reads
// returned data and taken apart by every notification parser.
#include <cstdint>
#include <memory>
#include <string>

#include "fnd/run_loop.h"
#include "messaging/km_notification_reply.h"
#include "messaging/km_service.h"

namespace {
class NullDelegate : public messaging::KMServiceDelegate {};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const auto service = [] {
    fnd::RunLoop::registerMainThread();  // delegate calls run inline
    auto s = messaging::KMService::initWithCookies({});
    static auto delegate = std::make_shared<NullDelegate>();
    s->setDelegate(delegate);
    return s;
  }();
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  messaging::KMServiceReply reply = messaging::KMService::objectForReturnedData(bytes);
  if (const fnd::Dict* dict = reply.object.asDict()) (void)messaging::processNotificationReply(*service, *dict);
  return 0;
}
