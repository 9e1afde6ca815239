// Reachability: the interface/name probe, the forced status for tests, and the
// main-loop timer that posts status changes of started instances.
#include "fnd/reachability.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <vector>

#include "fnd/notification.h"
#include "fnd/thread.h"

namespace fnd {

namespace {

// Must stay different from every Status value, since gForcedStatus holds either this or a Status
// cast to int.
constexpr int kNotForced = -1;
std::atomic<int> gForcedStatus{kNotForced};

// s_addr is in network byte order. After ntohl the first octet is on top: 0x7F000001 >> 24 gives
// 127, so the whole 127 block counts as loopback.
bool isLoopbackIPv4(const in_addr& address) { return (ntohl(address.s_addr) >> 24) == 127; }

// An interface that is up and has a non-loopback IPv4 address.
bool hasExternalIPv4() {
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return false;
  bool found = false;
  for (ifaddrs* ifa = list; ifa && !found; ifa = ifa->ifa_next) {
    // getifaddrs may list an interface with a null address, so that is tested before the family is
    // read.
    if (!ifa->ifa_addr || ifa->ifa_addr->sa_family != AF_INET) continue;
    if (!(ifa->ifa_flags & IFF_UP) || (ifa->ifa_flags & IFF_LOOPBACK)) continue;
    const auto* in = reinterpret_cast<const sockaddr_in*>(ifa->ifa_addr);
    found = !isLoopbackIPv4(in->sin_addr);
  }
  freeifaddrs(list);
  return found;
}

// An empty name or a failed lookup counts as not loopback. One loopback address among the results
// is enough for true. getaddrinfo may block the calling thread while it resolves.
bool resolvesToLoopback(const std::string& host) {
  if (host.empty()) return false;
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0) return false;
  bool loopback = false;
  for (addrinfo* ai = found; ai && !loopback; ai = ai->ai_next) {
    if (!ai->ai_addr) continue;
    if (ai->ai_family == AF_INET) {
      loopback = isLoopbackIPv4(reinterpret_cast<const sockaddr_in*>(ai->ai_addr)->sin_addr);
    } else if (ai->ai_family == AF_INET6) {
      loopback = IN6_IS_ADDR_LOOPBACK(&reinterpret_cast<const sockaddr_in6*>(ai->ai_addr)->sin6_addr);
    }
  }
  freeaddrinfo(found);
  return loopback;
}

}  // namespace

// Main thread only: the started instances and the polling timer.
struct ReachabilityNotifier {
  // Weak references, so being started does not keep an instance alive.
  std::vector<std::weak_ptr<Reachability>> started;
  // Set by the first add and dropped by the remove that empties the list, so polling runs only
  // while something is started.
  std::shared_ptr<Timer> timer;

  static ReachabilityNotifier& instance() {
    static ReachabilityNotifier notifier;
    return notifier;
  }

  void add(const std::shared_ptr<Reachability>& r) {
    started.push_back(r);
    if (!timer) {
      timer = Timer::schedule(RunLoop::main(), Reachability::kPollInterval, Reachability::kPollInterval,
                              [](Timer&) { instance().checkAll(); });
    }
  }

  void remove(const Reachability* r) {
    std::erase_if(started, [&](const std::weak_ptr<Reachability>& w) {
      // When the destructor calls remove, the instance's own weak reference has already expired.
      // The !locked test is then what drops its entry, along with other expired ones.
      auto locked = w.lock();
      return !locked || locked.get() == r;
    });
    if (started.empty() && timer) {
      timer->invalidate();
      timer.reset();
    }
  }

  void checkAll() {
    // Strong references are collected first because check() posts a notification, and an observer
    // that starts or stops an instance changes the started list. The copies also keep each
    // instance alive through the round; one stopped meanwhile returns early from check().
    std::vector<std::shared_ptr<Reachability>> alive;
    for (const auto& w : started) {
      if (auto r = w.lock()) alive.push_back(std::move(r));
    }
    for (const auto& r : alive) r->check();
  }
};

std::shared_ptr<Reachability> Reachability::withHostName(std::string hostName) {
  return std::make_shared<Reachability>(std::move(hostName));
}

Reachability::Reachability(std::string hostName) : hostName_(std::move(hostName)) {}

Reachability::~Reachability() {
  if (started_) ReachabilityNotifier::instance().remove(this);
}

bool Reachability::start() {
  if (started_) return true;
  started_ = true;
  // Takes the present status as the baseline, so starting posts nothing and only a later change is
  // announced. The instance must be owned by a shared_ptr, as shared_from_this needs one.
  lastStatus_ = currentStatus();
  ReachabilityNotifier::instance().add(std::static_pointer_cast<Reachability>(shared_from_this()));
  return true;
}

void Reachability::stop() {
  if (!started_) return;
  started_ = false;
  ReachabilityNotifier::instance().remove(this);
}

Reachability::Status Reachability::currentStatus() const {
  int forced = gForcedStatus.load();
  if (forced != kNotForced) return static_cast<Status>(forced);
  // The host name is looked up only when no external interface was found. A loopback host counts
  // as reachable even without a network.
  if (hasExternalIPv4() || resolvesToLoopback(hostName_)) return ReachableViaWiFi;
  return NotReachable;
}

void Reachability::forceStatus(std::optional<Status> status) {
  gForcedStatus = status ? static_cast<int>(*status) : kNotForced;
  // The store may come from any thread, but the notifier belongs to the main thread, so the check
  // is posted there instead of waiting for the next poll.
  MainThread::post([] { ReachabilityNotifier::instance().checkAll(); });
}

void Reachability::check() {
  if (!started_) return;
  Status now = currentStatus();
  if (now == lastStatus_) return;
  // Updated before posting, so an observer that triggers another check does not get the same
  // change announced again.
  lastStatus_ = now;
  NotificationCenter::defaultCenter().post(kReachabilityChangedNotification, this, {}, shared_from_this());
}

std::string Reachability::description() const { return "<Reachability " + hostName_ + ">"; }

}  // namespace fnd
