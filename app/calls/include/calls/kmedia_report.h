// The SDK's reports as the call layer receives them. The SDK calls
// KMediaControllerEventCallback on its own thread with records that live only
// during the call; the callback copies what the main thread needs into a
// KMediaReport (owned values only), answers a peer's media update at once on
// the SDK thread, and posts the report to the main loop, where the sink
// registered for the service handle handles it, in the order they came.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "kcl/c_interface.h"

namespace calls {

// One report, copied. Which fields are set depends on the code.
struct KMediaReport {
  int code = 0;
  // The service that reported (the callback's context).
  tag_service_handle* service = nullptr;
  // The report's session handle (null when it names no call).
  void* session = nullptr;
  // 1, 3: the status; 4: the audio operation; 5: the session state;
  // 6: the information kind; 18: 1 when the test succeeded; 22: the kind.
  int32_t status = 0;
  // 4: [0] the level. 6: [0], [1] the two values. 12: minutes remaining,
  // charged flag, session limit, charge rate. 22: the three values.
  int32_t values[4] = {0, 0, 0, 0};
  // 5, state 6: the media carry video sent and received, or received.
  bool isVideoCall = false;
  // 5, state 10: the release reason of the end information (0 without).
  int32_t reason = 0;
  // 2: the challenge (read as Latin-1); 7: the caller's identity; 8, 9: the
  // statistics; 11: the account information (UTF-8).
  std::string text;
  // 7: the new session, its kind (1 computer, 2 phone) and whether video
  // was offered.
  void* incomingSession = nullptr;
  int32_t kind = 0;
  bool offeredVideo = false;
};

// Copies a report record into `out`. False for codes the call layer ignores
// (10, 13-17, 19-21, 23 and above, unknown) and for a code whose record is
// missing. Reads only within the record of the code; texts are bounded by
// their counts and a null text pointer is the empty text. Any thread.
bool kmediaReportFromRecord(void* session, int code, const void* data, KMediaReport& out);

// Who handles a service's reports on the main loop.
class KMediaReportSink {
 public:
  virtual ~KMediaReportSink() = default;
  virtual void handleReport(const KMediaReport& report) = 0;
};

// Routes the reports of the service `handle` (the callback's context) to
// the sink; a new registration for the handle replaces the old one. Reports
// already posted for a sink that is gone by then are dropped. Any thread.
void registerKMediaReportSink(tag_service_handle* handle, const std::weak_ptr<KMediaReportSink>& sink);
void unregisterKMediaReportSink(tag_service_handle* handle);

// The SDK callback (kmsdk_callback_fn): context is the service handle. Takes
// the process-wide callback lock for its whole run. A session-state report
// of state 9 is answered here with kmsdk_accept_update; every other
// handled report goes to the main loop.
void KMediaControllerEventCallback(void* session, int code, void* data, void* context);

}  // namespace calls
