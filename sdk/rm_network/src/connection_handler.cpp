// A component's connection: detection, connect, sending, keep-alive, and the
// engine's callbacks turned into machine events and owner callbacks.
#include "rm_network/builder.h"
#include "common.h"

#include "kcl/callstat.h"
#include "kcl/log.h"
#include "rm_network/events.h"
#include "rm_network/system.h"

namespace rm_network {
namespace {

constexpr const char* kCtorFn =
    "connection_handler::connection_handler(rm_network::kcl_system*, st_media_component_type, int, "
    "rm_network::keep_alive)";
constexpr const char* kDetectFn = "bool connection_handler::startDetection(const P2PCEChannelList&, int)";
constexpr const char* kConnectFn = "bool connection_handler::connect(P2PCEConnectInfoList*, bool, int)";
constexpr const char* kInfoFn =
    "virtual void connection_handler::onLocalConnectInfo(int, const P2PCEConnectInfoList*)";
constexpr const char* kOnConnectFn = "virtual void connection_handler::onConnect(int)";
constexpr const char* kStatusFn = "virtual void connection_handler::channelStatus(int, P2PCEChannelType, bool, bool)";

// 801 goes to callstat_addstats for every status report of a live owner that has statistics. 802
// goes to callstat_replacestats, and just for a connected and active channel of the RTP component.
constexpr int kStatConnectInfo = 801;
constexpr int kStatActiveChannel = 802;

}  // namespace

// Takes the owner under the lock and counts the call in flight; close() waits
// for the count to drop, so the owner outlives a callback it could not stop.
// The calls this thread is inside of form a chain, innermost first.
class connection_handler::owner_call {
 public:
  // Links itself into the thread's chain and raises the count only when there is an owner. After
  // close() has cleared it, the object is inert and owner() returns null. The lock covers just
  // this step, not the callback that follows.
  explicit owner_call(connection_handler& h) : handler_(h), outer_(innermost) {
    std::lock_guard lock(handler_.owner_lock_);
    owner_ = handler_.owner_;
    if (owner_) {
      ++handler_.in_flight_;
      innermost = this;
    }
  }
  // Undoes exactly what the constructor did, using its own copy of the owner, because close() may
  // have cleared the handler's in the meantime. The notify happens under the lock, so a waiting
  // close() cannot return, and the handler cannot go away, until this block is done with it.
  ~owner_call() {
    if (!owner_) return;
    innermost = outer_;
    std::lock_guard lock(handler_.owner_lock_);
    if (--handler_.in_flight_ == 0) handler_.idle_.notify_all();
  }
  owner_call(const owner_call&) = delete;
  owner_call& operator=(const owner_call&) = delete;

  system* owner() const { return owner_; }

  // Whether this thread is inside an owner callback fired by `handler` (or,
  // with a null handler, by any handler of `owner`).
  static bool inside(const connection_handler* handler, const system* owner) {
    // Searches the whole chain, not just the newest call. If a callback of handler A sets off one
    // of handler B on the same thread, the chain is B, then A, and both are found.
    for (const owner_call* c = innermost; c != nullptr; c = c->outer_) {
      if (handler ? &c->handler_ == handler : c->owner_ == owner) return true;
    }
    return false;
  }

 private:
  // One chain per thread, so reading and changing it needs no lock.
  static thread_local const owner_call* innermost;

  connection_handler& handler_;
  const owner_call* outer_;
  system* owner_ = nullptr;
};

thread_local const connection_handler::owner_call* connection_handler::owner_call::innermost = nullptr;

bool connection_handler::inside_owner_callback(const system* owner) { return owner_call::inside(nullptr, owner); }

connection_handler::connection_handler(system* owner, int component, int selector, keep_alive ka,
                                       std::shared_ptr<p2p::P2PCEChannelFactory> factory)
    : owner_(owner),
      component_(component),
      content_type_(rm_network::content_type(selector, component)),
      keep_alive_(std::move(ka)),
      factory_(std::move(factory)) {
  kcl_log_info(kCategory, kCtorFn, "content_type=%d", content_type_);
}

// A virtual call from a destructor would not reach a derived override anyway; the qualified name
// says so. After an earlier close() this finds a null connection and has nothing left to shut.
connection_handler::~connection_handler() { connection_handler::close(); }

// Hands out a shared copy, so the caller can use the connection without the lock and it stays
// alive even if close() or startDetection() takes the member away meanwhile.
std::shared_ptr<p2p::P2PCEConnection> connection_handler::connection() const {
  std::lock_guard lock(owner_lock_);
  return connection_;
}

// Starts detection on a fresh connection and returns whether it could be started. The outcome
// arrives later in onLocalConnectInfo. A failed start is also posted as detect_fail, so the
// machine moves on without looking at the return value.
bool connection_handler::startDetection(const p2p::P2PCEChannelList& channels, int timeout_ms) {
  const int size = buffer_size(content_type_);
  kcl_log_info(kCategory, kDetectFn, "setting delay=%d, recv-buf-size=%d, send-buf-size=%d", 0, size, size);
  auto fresh = std::make_shared<p2p::P2PCEConnection>();
  std::shared_ptr<p2p::P2PCEConnection> old;
  system* owner = nullptr;
  {
    std::lock_guard lock(owner_lock_);
    channels_ = channels;
    for (auto& c : channels_) {
      c.delay = false;
      c.recvBufferSize = size;
      c.sendBufferSize = size;
    }
    // The old connection is only moved out here and is closed after the lock is released, since
    // closing joins the network thread, whose callbacks take this same lock.
    old = std::move(connection_);
    connection_ = fresh;
    owner = owner_;
  }
  if (old) old->close();
  bool ok = true;
  // The callback is set before anything is started, so that a result reported at once already
  // finds this handler.
  fresh->setCallback(this);
  fresh->setStreamTag(content_type_);
  fresh->init(channels_, ok, factory_);
  // A negative timeout counts as 0. Cast directly to unsigned, -1 would become 4294967295, a wait
  // of weeks.
  fresh->startLocalConnectInfo(whole_seconds(static_cast<unsigned int>(std::max(timeout_ms, 0))), ok);
  if (!ok) {
    kcl_log_error(kCategory, kDetectFn, "error=%d", 0);
    if (owner) owner->queue().post(fsm::event::detect_fail());
  }
  return ok;
}

// Starts connecting to the peer's candidates. True means the attempt is under way and onConnect
// will bring the result; false means connect_fail has already been posted, if there is still an
// owner.
bool connection_handler::connect(p2p::P2PCEConnectInfoList* list, bool ice, int timeout_ms) {
  kcl_log_info(kCategory, kConnectFn, "%s", "");
  std::shared_ptr<p2p::P2PCEConnection> c;
  system* owner = nullptr;
  {
    std::lock_guard lock(owner_lock_);
    // Kept for channelStatus, which looks up the destination address here. A null list leaves the
    // earlier candidates in place.
    if (list) remote_candidates_ = *list;
    c = connection_;
    owner = owner_;
  }
  // Without a connection, because detection never ran or close() came first, ok stays false and
  // the call ends in the same connect_fail with code 1.
  bool ok = c != nullptr;
  if (c) c->connect(list, whole_seconds(static_cast<unsigned int>(std::max(timeout_ms, 0))), ice, ok);
  if (ok) {
    kcl_log_info(kCategory, kConnectFn, "connect called successfuly");
    return true;
  }
  kcl_log_error(kCategory, kConnectFn, "posting connect error=%d", 1);
  if (owner) owner->queue().post(fsm::event::connect_fail("UNKNOWN", 1));
  return false;
}

// Returns -1 when there is no connection, otherwise what sendData returns.
int connection_handler::send(int length, const char* bytes) {
  auto c = connection();
  if (!c) return -1;
  // A keep-alive put off by the timer goes out just ahead of the next data. The exchange reads and
  // clears the flag in one step, so of several threads sending at once one sends it. The flag is
  // cleared even when the message is empty.
  if (keep_alive_pending_.exchange(false) && !keep_alive_.message.empty()) {
    c->sendKeepAlive(keep_alive_.message.data(), static_cast<int>(keep_alive_.message.size()));
  }
  return c->sendData(bytes, length);
}

void connection_handler::sendKeepAlive() {
  auto c = connection();
  if (c && !keep_alive_.message.empty()) {
    c->sendKeepAlive(keep_alive_.message.data(), static_cast<int>(keep_alive_.message.size()));
  }
}

// Cuts the owner off, waits for its running callbacks and then closes the connection. Afterwards
// no callback of this handler reaches the owner, except one the calling thread is itself inside
// of.
void connection_handler::close() {
  std::shared_ptr<p2p::P2PCEConnection> c;
  {
    std::unique_lock lock(owner_lock_);
    // Cleared before the wait: from here a new owner_call finds no owner and is not counted, so
    // in_flight_ can only fall and the wait ends.
    owner_ = nullptr;
    c = std::move(connection_);
    // An owner callback running on another thread ends first; one this thread
    // is inside of (the owner closing from its own callback) cannot.
    if (!owner_call::inside(this, nullptr)) idle_.wait(lock, [this] { return in_flight_ == 0; });
  }
  // Closing joins the network thread, so never under the lock its callbacks take.
  if (c) c->close();
}

void connection_handler::onLocalConnectInfo(int result, const p2p::P2PCEConnectInfoList* list) {
  kcl_log_info(kCategory, kInfoFn, "result=%d", result);
  // Held across the post, unlike in onData: close() needs this lock to clear the owner, so the
  // owner cannot vanish between the check and the post.
  std::lock_guard lock(owner_lock_);
  if (!owner_) {
    kcl_log_info(kCategory, kInfoFn, "system_ null; ignoring callback");
    return;
  }
  if (result == 1) {
    // A result of 1 with a null list still counts as success. The event then carries an empty
    // list, while local_candidates_ keeps what it had.
    if (list) local_candidates_ = *list;
    kcl_log_info(kCategory, kInfoFn, "submitting detect ok");
    owner_->queue().post(fsm::event::detect_ok(list ? *list : p2p::P2PCEConnectInfoList{}));
  } else {
    kcl_log_error(kCategory, kInfoFn, "posting detect error");
    owner_->queue().post(fsm::event::detect_fail());
  }
}

void connection_handler::onConnect(int result) {
  std::lock_guard lock(owner_lock_);
  if (!owner_) {
    kcl_log_info(kCategory, kOnConnectFn, "system_ null; ignoring callback");
    return;
  }
  kcl_log_info(kCategory, kOnConnectFn, "result=%d", result);
  if (result == p2p::kConnectSucceeded) {
    kcl_log_info(kCategory, kOnConnectFn, "posting connect success");
    owner_->queue().post(fsm::event::connect_ok());
    return;
  }
  // A timeout becomes "TIMEOUT" with code 2, and every other failure "UNKNOWN" with code 1. The
  // disconnected state passes both on to the owner.
  const bool timed_out = result == p2p::kConnectTimedOut;
  kcl_log_error(kCategory, kOnConnectFn, "posting connect error=%d", timed_out ? 2 : 1);
  owner_->queue().post(fsm::event::connect_fail(timed_out ? "TIMEOUT" : "UNKNOWN", timed_out ? 2 : 1));
}

// The owner's packet and channel-status callbacks run outside the lock: the
// owner may send (an answer, an echo) from inside them, and sending takes it.
void connection_handler::onData(const char* data, int length) {
  // Lives until the function returns, so a close() on another thread waits for the notify below to
  // finish.
  const owner_call call(*this);
  if (!call.owner()) return;
  tag_pod_string packet{static_cast<uint32_t>(length), data};
  call.owner()->notify(RM_NETWORK_DATA, &packet);
}

void connection_handler::channelStatus(int, p2p::P2PCEChannelType type, bool connected, bool active) {
  const owner_call call(*this);
  system* const owner = call.owner();
  if (!owner) return;
  std::unique_lock lock(owner_lock_);
  // These stay as they are, loopback with port 0, when no candidate or channel below matches.
  std::string local_ip = "127.0.0.1";
  std::string dest_ip = "127.0.0.1";
  int local_port = 0;
  int dest_port = 0;
  if (p2p::isUdpKind(type)) {
    for (const auto& c : local_candidates_) {
      if (c.channelType == type) {
        local_ip = c.host;
        local_port = c.port;
        break;
      }
    }
    for (const auto& c : remote_candidates_) {
      if (c.channelType == type) {
        dest_ip = c.host;
        dest_port = c.port;
        break;
      }
    }
    // A peer without ICE has one address, whatever kind the local side is.
    for (const auto& c : remote_candidates_) {
      // Port 0 means that no remote candidate of the same kind gave a port. The search then ends
      // at the first UDP candidate with a port: if the sole remote one is of another UDP kind with
      // port 5000, the report shows 5000.
      if (dest_port != 0) break;
      if (p2p::isUdpKind(c.channelType)) {
        dest_ip = c.host;
        dest_port = c.port;
      }
    }
  } else {
    // For a relayed channel both ends are reported as the relay's address. It comes from the first
    // RelayTcp entry, with localPort for RelayUdp and serverPort otherwise.
    for (const auto& c : channels_) {
      if (c.type == p2p::PCT_RelayTcp) {
        local_ip = dest_ip = c.serverHost;
        local_port = dest_port = type == p2p::PCT_RelayUdp ? c.localPort : c.serverPort;
        break;
      }
    }
    // A relay candidate from the peer that has a port takes precedence over the address from our
    // own channel list.
    for (const auto& c : remote_candidates_) {
      if (c.channelType == p2p::PCT_RelayTcp && c.port != 0) {
        local_ip = dest_ip = c.host;
        local_port = dest_port = c.port;
        break;
      }
    }
  }
  const int code = channel_code(type);
  const std::string text =
      channel_report_text(component_, code, local_ip, local_port, dest_ip, dest_port, active, connected);
  // The candidate lists are no longer needed, and the owner may send from inside the notify, which
  // takes this lock. The owner pointer stays good without it because the call above is still
  // counted.
  lock.unlock();
  kcl_log_info(kCategory, kStatusFn, "reporting connect information %s", text.c_str());
  if (owner->statistics) callstat_addstats(owner->statistics, kStatConnectInfo, text.c_str());
  if (connected && active && component_ == ST_MEDIA_COMPONENT_RTP) {
    kcl_log_info(kCategory, kStatusFn, "reporting active connection information %s", text.c_str());
    if (owner->statistics) callstat_replacestats(owner->statistics, kStatActiveChannel, channel_stat_name(type));
  }
  tag_rm_network_channel_status status;
  status.component = component_;
  status.channel = code;
  status.local_address = kcl::to_pod(local_ip);
  status.local_port = static_cast<uint16_t>(local_port);
  status.dest_address = kcl::to_pod(dest_ip);
  status.dest_port = static_cast<uint16_t>(dest_port);
  // The status struct is given only the connected flag; active goes into the report text and
  // decides whether statistic 802 is replaced.
  status.connected = connected ? 1 : 0;
  owner->notify(RM_NETWORK_CHANNEL_STATUS, &status);
}

}  // namespace rm_network
