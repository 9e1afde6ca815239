// Network reachability of a host: the current status from a cheap Linux probe
// and a notifier that posts a notification when the status changes.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "fnd/object.h"
#include "fnd/run_loop.h"

namespace fnd {

// Posted through NotificationCenter::defaultCenter() on the main thread with
// the Reachability as sender (and as the notification's object).
inline constexpr const char* kReachabilityChangedNotification = "kNetworkReachabilityChangedNotification";

// The probe: a network interface that is up with a non-loopback IPv4 address
// means ReachableViaWiFi. Without one, a host name that resolves to a loopback
// address (127.0.0.0/8) is reachable too (ReachableViaWiFi); anything else is
// NotReachable. The probe never reports ReachableViaWWAN. It reads the
// interface list (cheap); only when no interface qualifies does it look the
// name up, which may block briefly.
//
// The notifier polls: while at least one instance is started, a timer on the
// main loop probes the started instances every kPollInterval and posts for
// each whose status differs from the last one it saw. start() records the
// status without posting.
class Reachability : public Object {
 public:
  enum Status { NotReachable = 0, ReachableViaWiFi = 1, ReachableViaWWAN = 2 };

  static constexpr Ms kPollInterval{5000};

  static std::shared_ptr<Reachability> withHostName(std::string hostName);
  ~Reachability() override;

  // Main thread. Starts / stops the change notifier for this instance.
  // start() returns true (also when already started).
  bool start();
  void stop();
  bool isStarted() const { return started_; }

  // Any thread: the forced status when one is set, else the probe's answer now.
  Status currentStatus() const;
  const std::string& hostName() const { return hostName_; }

  // Any thread. Test hook: overrides the probe for every instance; nullopt
  // restores the probe. Each started instance whose status changes by this
  // posts one notification on the main thread (queued with MainThread::post).
  static void forceStatus(std::optional<Status> status);

  std::string description() const override;

  explicit Reachability(std::string hostName);

 private:
  friend struct ReachabilityNotifier;
  // Main thread: probes and posts when the status differs from the last seen.
  void check();

  std::string hostName_;
  bool started_ = false;
  Status lastStatus_ = NotReachable;
};

}  // namespace fnd
