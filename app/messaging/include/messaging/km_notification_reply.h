// One notification reply taken apart outside a poll: the entry the poll
// itself uses, open to benchmarks and fuzzing of the notification parsers.
#pragma once

#include <cstdint>

#include "fnd/value.h"
#include "messaging/km_service.h"

namespace messaging {

// Sorts the reply's "responses" by sequence, parses every notification and
// reports each to the service's delegate, as one poll does. Returns the
// highest sequence seen, or -1 when none was. On the thread that serves as
// the service's main thread.
int64_t processNotificationReply(KMService& service, const fnd::Dict& reply);

}  // namespace messaging
