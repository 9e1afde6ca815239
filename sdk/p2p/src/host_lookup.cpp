// P2PCEHostLookup: dotted text at once, names through the lookup service,
// the answer handed to the network thread by a wake-up event.
#include "p2p/host_lookup.h"

#include <exception>

#include "p2p_log.h"

namespace p2p {

namespace ks = knet::socket;

// The readable end of a pollable event in the manager's poll set.
class P2PCEHostLookup::WakeSocket : public P2PCESocketImp_NSPR {
 public:
  bool open() {
    ks::FileDescPtr event = ks::NewPollableEvent();
    if (!event) return false;
    adoptDescriptor(std::move(event), P2PCE_SOCKET_TCP, PSS_CONNECTED);
    return true;
  }
};

P2PCEHostLookup::P2PCEHostLookup(P2PCENetManager* manager, Done done)
    : manager_(manager), done_(std::move(done)) {
  if (manager_) limit_ = std::make_unique<P2PCETimerSlot>(manager_, [this] { finish(true); });
}

P2PCEHostLookup::~P2PCEHostLookup() {
  cancel();
  if (wake_) {
    wake_->setCallback(nullptr);
    wake_.reset();  // leaves the manager's table, waiting for a delivery in progress
  }
}

bool P2PCEHostLookup::openWake() {
  if (wake_) return true;
  auto made = std::make_unique<WakeSocket>();
  if (!made->open()) return false;
  made->setCallback(this);
  {
    std::lock_guard lock(mutex_);
    // The lookup's thread sets the event through this copy: the socket's
    // own pointer goes when the manager closes the socket at shutdown.
    wakeEvent_ = made->descriptor();
  }
  wake_ = std::move(made);
  manager_->startProcessing(wake_.get());
  return true;
}

P2PCEHostLookup::Start P2PCEHostLookup::start(const P2PString& host, unsigned short port, ks::NetAddr& out) {
  cancel();
  out = ks::NetAddr{};
  if (host == "ADDR_ANY" || ks::StringToNetAddr(host.c_str(), out) == 0) {
    out.port = port;
    return Start::Ready;
  }
  out = ks::NetAddr{};
  if (!manager_ || host.empty() || !openWake()) {
    P2P_LOGE("cannot look %s up", host.c_str());
    return Start::Failed;
  }
  uint64_t generation = 0;
  {
    std::lock_guard lock(mutex_);
    generation = ++generation_;
    active_ = true;
    host_ = host;
    port_ = port;
    answer_.reset();
  }
  limit_->start(kLimitMs);
  std::unique_ptr<knet::dns::resolver> made;
  try {
    made = std::make_unique<knet::dns::resolver>(
        [this, generation](knet_dns_event_code code, const void* record) { onAnswer(generation, code, record); },
        host);
  } catch (const std::exception& e) {
    P2P_LOGE("cannot look %s up: %s", host.c_str(), e.what());
    cancel();
    return Start::Failed;
  }
  {
    std::lock_guard lock(mutex_);
    // Still this lookup's (not finished or cancelled meanwhile): kept until
    // it ends; otherwise dropped below, outside the lock its callback takes.
    if (active_ && generation_ == generation) resolver_ = std::move(made);
  }
  made.reset();
  return Start::Pending;
}

void P2PCEHostLookup::cancel() {
  std::unique_ptr<knet::dns::resolver> old;
  {
    std::lock_guard lock(mutex_);
    active_ = false;
    ++generation_;
    answer_.reset();
    old.swap(resolver_);
  }
  if (limit_) limit_->stop();
  // Waits for a callback in progress, which needs nothing but mutex_.
  old.reset();
}

bool P2PCEHostLookup::pending() const {
  std::lock_guard lock(mutex_);
  return active_;
}

void P2PCEHostLookup::onAnswer(uint64_t generation, knet_dns_event_code code, const void* record) {
  std::optional<ks::NetAddr> address;
  if (code == KNET_DNS_HOST_INFO) {
    const auto* host = static_cast<const tag_knet_dns_host_info*>(record);
    ks::NetAddr parsed;
    if (host->address_count > 0 && host->addresses[0].chars != nullptr &&
        ks::StringToNetAddr(P2PString(host->addresses[0].chars, host->addresses[0].length).c_str(), parsed) == 0) {
      address = parsed;
    }
  }
  std::lock_guard lock(mutex_);
  if (!active_ || generation != generation_) return;
  answer_ = address;
  if (wakeEvent_) ks::SetPollableEvent(wakeEvent_.get());
}

void P2PCEHostLookup::processEvent(IP2PCEGenericCB*, int event) {
  if (event != PSE_DATA_READY) return;
  std::shared_ptr<ks::FileDesc> wakeEvent;
  {
    std::lock_guard lock(mutex_);
    wakeEvent = wakeEvent_;
  }
  ks::WaitForPollableEvent(wakeEvent.get());
  finish(false);
}

void P2PCEHostLookup::finish(bool timedOut) {
  std::unique_ptr<knet::dns::resolver> old;
  std::optional<ks::NetAddr> address;
  P2PString host;
  {
    std::lock_guard lock(mutex_);
    if (!active_) return;
    if (!timedOut && !answer_) return;  // a wake-up left over from a cancelled lookup
    if (answer_ && *answer_) {
      address = **answer_;
      address->port = port_;
    }
    host = host_;
    active_ = false;
    ++generation_;
    answer_.reset();
    old.swap(resolver_);
  }
  if (limit_) limit_->stop();
  old.reset();
  if (timedOut) {
    P2P_LOGE("no answer for %s within %d ms", host.c_str(), kLimitMs);
  } else if (!address) {
    P2P_LOGE("no address for %s", host.c_str());
  }
  // Last: the owner may start another lookup from here.
  done_(address);
}

}  // namespace p2p
