// KMServiceDelegate: every outcome the web-service client reports, one
// optional callback per outcome.
#pragma once

#include <string>
#include <vector>

#include "fnd/error.h"
#include "fnd/value.h"
#include "messaging/km_identity.h"
#include "messaging/km_identity_map.h"
#include "messaging/km_message.h"
#include "messaging/km_presence.h"
#include "messaging/km_service_callback.h"

namespace messaging {

class KMService;

using KMIdentityList = std::vector<KMIdentityPtr>;
using KMMessageList = std::vector<KMMessagePtr>;
using KMPresenceUpdates = KMIdentityMap<KMPresencePtr>;
using KMClientCapabilityUpdates = KMIdentityMap<fnd::Value>;  // as received, or the number 0
using KMDisplayImageUpdates = KMIdentityMap<fnd::Dict>;

// Rules for every callback:
// - It runs on the main thread while the client's operation waits for it to
//   return; the callbacks of one operation arrive in the order they happen.
// - Before each one the client asks respondsToCallback() (on the client's
//   queue thread) and sends nothing when the answer is no.
// - The first argument is the client. Arguments are valid during the call;
//   a null identity, presence or error, or a null map pointer, means "none".
// - A "DidFail" callback carries the error: a transport error as it came
//   (domain "NSURLErrorDomain"), a JSON reader error, or one of
//   "KMServiceErrorDomain".
// Every callback has an empty default body; the list of them, with their
// arguments, is KM_SERVICE_CALLBACKS in km_service_callback.h.
class KMServiceDelegate {
 public:
  virtual ~KMServiceDelegate() = default;

  // Which callbacks this delegate answers; the default answers every one. Must
  // be safe to call from any thread.
  virtual bool respondsToCallback(KMServiceCallback) const { return true; }

  // One virtual method per entry of KM_SERVICE_CALLBACKS (km_service_callback.h),
  // e.g. messengerServiceDidSendMessage(KMService&, const KMMessagePtr&).
#define KM_SERVICE_DELEGATE_METHOD(name, method, ...) \
  virtual void method(KMService& __VA_OPT__(, ) __VA_ARGS__) {}
  KM_SERVICE_CALLBACKS(KM_SERVICE_DELEGATE_METHOD)
#undef KM_SERVICE_DELEGATE_METHOD
};

// The delegate method of each callback: KMServiceCallbackMethod<C>::value.
template <KMServiceCallback C>
struct KMServiceCallbackMethod;
#define KM_SERVICE_CALLBACK_METHOD(name, method, ...)         \
  template <>                                                 \
  struct KMServiceCallbackMethod<KMServiceCallback::name> {   \
    static constexpr auto value = &KMServiceDelegate::method; \
  };
KM_SERVICE_CALLBACKS(KM_SERVICE_CALLBACK_METHOD)
#undef KM_SERVICE_CALLBACK_METHOD

}  // namespace messaging
