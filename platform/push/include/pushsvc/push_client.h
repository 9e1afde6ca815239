// PushClient: the device's side of push delivery. Asked to register, it
// connects to the push gateway ("host:port"), and reports the device token
// the gateway gives to the application's handler, or the failure; every push
// that comes afterwards goes to the application's handler of pushes. The
// handlers always run on the main run loop's thread, which never waits on
// the gateway: a worker thread of the client connects and reads. A lost or
// refused connection is tried again after a back-off that doubles up to its
// longest and starts over once a token came; a bad frame closes the
// connection like a loss, and so does a gateway gone silent: a connection
// whose token does not come within the answer limit, or whose gateway,
// having answered a ping before, leaves one unanswered that long (the
// client pings after a quiet ping interval; a gateway that never answers
// pings is kept as long as its connection lasts). Without a gateway
// registration fails at once with the code of a device that has no push
// service. Its descriptors are not inherited by child processes.
//
// The worker owns what it uses: stop() never waits for it, so a worker held
// in a name lookup ends on its own once the lookup returns, handing nothing
// over, and does not keep the process from ending.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "fnd/error.h"
#include "fnd/http.h"
#include "fnd/value.h"
#include "pushsvc/push_frames.h"

namespace pushsvc {

// The failure of a device without a push service (no gateway): nothing to
// report to anyone.
inline constexpr const char* kUnavailableDomain = "NSCocoaErrorDomain";
inline constexpr long kUnavailableCode = 3000;
// A gateway that could not be reached or broke off before its token came.
inline constexpr const char* kGatewayErrorDomain = "PushGatewayErrorDomain";

// What the application is told, on the main thread.
struct PushHandlers {
  std::function<void(const fnd::Data& token)> didRegister;
  std::function<void(const fnd::ErrorPtr& error)> didFailToRegister;
  std::function<void(const fnd::Dict& payload)> didReceive;
};

struct PushClientOptions {
  std::string gateway;  // "host:port"; none when empty
  size_t maxFrameBytes = kDefaultMaxFrameBytes;
  // Pushes read but not yet handed to the application; more are dropped.
  size_t mostWaitingPushes = 16;
  std::chrono::milliseconds firstRetry{1000};
  std::chrono::milliseconds longestRetry{30000};
  // A ping goes out after this long without a word either way; the token,
  // and the answer of a gateway that answers pings, are awaited this long.
  // Together they find a dead connection well within a minute.
  std::chrono::milliseconds pingInterval{25000};
  std::chrono::milliseconds answerLimit{10000};
  // The gateway host's IPv4 address as text, or nothing when it does not
  // resolve. Called on the worker, which may outlive the client.
  std::function<std::optional<std::string>(const std::string& host)> lookUp = fnd::resolveIPv4;
};

class PushClient {
 public:
  explicit PushClient(PushClientOptions options);
  // Stops as stop() does.
  ~PushClient();
  PushClient(const PushClient&) = delete;
  PushClient& operator=(const PushClient&) = delete;

  // Main thread. Handlers set later are the ones told.
  void setHandlers(PushHandlers handlers);
  // Main thread: connects (unless connected or connecting already). The
  // token is reported at each connection's start; a failure is reported
  // once for each call, and the client keeps trying.
  void registerForRemoteNotifications();
  // Main thread: closes the connection, ends the worker and drops what it
  // had not yet handed over, without waiting for the worker. Registering
  // again starts afresh.
  void stop();
  // Whether the worker runs (connected or trying).
  bool running() const;

  struct Shared;

 private:
  PushClientOptions options_;
  std::shared_ptr<Shared> shared_;
};

}  // namespace pushsvc
