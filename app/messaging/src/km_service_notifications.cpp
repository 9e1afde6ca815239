// KMService notification poll: the request by sequence number, the handling of
// unreadable replies and the sequence bookkeeping.
#include "messaging/km_service.h"

#include "json_reader.h"
#include "km_notification_processor.h"
#include "messaging/km_service_errors.h"
#include "base/session_logger.h"

namespace messaging {

namespace {

// A reply that came in good order but cannot be read: not JSON, or not a map.
bool isUnreadableReply(const fnd::Error& error) {
  if (error.domain() == kJSONReaderErrorDomain) return true;
  return error.domain() == kKMServiceErrorDomain && error.code() == kKMServiceErrorUnexpectedObjectType;
}

}  // namespace

void KMService::requestNotificationsWithMaxCount(uint32_t count) {
  enqueue([count](KMService& client) { client.operationRequestNotificationsWithMaxCount(count); });
}

void KMService::operationRequestNotificationsWithMaxCount(uint32_t count) {
  std::string tail = "&seq=" + std::to_string(sequence()) + "&count=" + std::to_string(count);
  KMServiceReply reply =
      fetchDictionaryForRequest(requestForUrlString(resourceUrl("/notifications", "", tail, Rand::WithL)));
  if (reply.error) {
    // An error status without a body (a proxy's 503, say) is a failed poll
    // like any other: the sequence stays, so no notification is skipped.
    if (!isUnreadableReply(*reply.error)) {
      report<Callback::DidFailReceiveNotifications>(reply.error);
      return;
    }
    KM_SESSION_LOG(1, "Error parsing notifications ", reply.error->localizedDescription());
    // The service's own JSON that cannot be used moves the poll on by one
    // notification, so that one bad notification cannot stop polling for
    // good. Anything else (an empty body, a proxy's or captive portal's page)
    // never came from the service: the sequence stays, or the next real
    // notification would be acknowledged unseen.
    if (reply.serviceJson) {
      fields_.with([](Fields& f) {
        if (f.sequence < UINT32_MAX) ++f.sequence;
      });
    }
    report<Callback::DidReceiveNotifications>(nullptr);
    return;
  }

  const fnd::Dict& map = *reply.object.asDict();
  if (map.get("@syncStatus").toInteger() == 1) requestBuddyListAndPresence();
  // At most one below the top of 32 bits: the processor refuses notifications
  // numbered beyond that, so the next number always fits.
  int64_t highest = KMNotificationProcessor(*this).process(map);
  if (highest >= 0) setSequence(static_cast<uint32_t>(highest + 1));
  report<Callback::DidReceiveNotifications>(&map);
}

}  // namespace messaging
