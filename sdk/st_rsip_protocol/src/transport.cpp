/*
 * Carries SIP bytes between the signalling code and one TCP connection, direct or through a proxy.
 * A write joins a queue that is flushed once the connection stands, and a short timer resumes it
 * when the socket would block. Connecting starts from a timer too; after that, socket events drive
 * reading, the connected step and failures. Their results go back as posted calls that hold the
 * run loop weakly, so a late one finds nothing to do once the loop is gone. The socket pointer,
 * queue and state flags are shared under lock_, which must be released before calls into the
 * network manager.
 */
#include "transport.h"

#include <cerrno>
#include <cstring>
#include <utility>

#include "events.h"
#include "kcl/log_config.h"
#include "knet/socket.h"
#include "p2p/proxy_connection.h"
#include "service.h"

namespace st_protocol {

namespace {

constexpr const char* kConnCtx = "resip::RsipConnection";
constexpr int kRetryMs = 5;

// Compares without regard to case and allows blanks before the colon. For K-Cookie, the line
// "k-cookie : x" matches, but "K-Cookie2: x" does not, because a 2 stands where the colon should
// be.
bool starts_with_name(std::string_view line, std::string_view name) {
  if (line.size() <= name.size()) return false;
  for (size_t i = 0; i < name.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(line[i])) != std::tolower(static_cast<unsigned char>(name[i])))
      return false;
  }
  size_t i = name.size();
  while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
  return i < line.size() && line[i] == ':';
}

}  // namespace

// ---- outbound_queue ----

void outbound_queue::push(std::string bytes) {
  // An empty item would be sent with length 0, and the sender in flush_locked takes a result of 0
  // for a closed peer.
  if (!bytes.empty()) items_.push_back(std::move(bytes));
}

// If the socket takes 400 of 1000 bytes, offset_ becomes 400 and the next round offers the other
// 600. If that would block, the item stays in front and a later flush goes on from byte 400.
bool outbound_queue::flush(const send_fn& send) {
  while (!items_.empty()) {
    const std::string& front = items_.front();
    int left = static_cast<int>(front.size() - offset_);
    int sent = send(front.data() + offset_, left);
    if (sent < 0) return false;
    if (sent == 0) return true;  // would block: the rest waits
    offset_ += static_cast<size_t>(sent);
    if (offset_ >= front.size()) {
      items_.pop_front();
      // The offset belongs to the front item only, so the next item must start from 0.
      offset_ = 0;
    }
  }
  return true;
}

size_t outbound_queue::pending_bytes() const {
  size_t n = 0;
  for (const auto& item : items_) n += item.size();
  // Items of 1000 and 200 bytes with 400 already sent give 800.
  return n - offset_;
}

std::string redact_for_log(std::string_view message) {
  std::string out;
  out.reserve(message.size());
  size_t start = 0;
  while (start < message.size()) {
    size_t end = message.find('\n', start);
    if (end == std::string_view::npos) end = message.size();
    std::string_view line = message.substr(start, end - start);
    bool secret = false;
    for (auto name : {"K-Cookie", "Authorization", "Proxy-Authorization"}) {
      if (starts_with_name(line, name)) secret = true;
    }
    if (secret) {
      // "Authorization: abc" becomes "Authorization: ***". The colon is sure to be found, since
      // starts_with_name has just seen it.
      out.append(line.substr(0, line.find(':') + 1));
      out += " ***";
      if (!line.empty() && line.back() == '\r') out += '\r';
    } else {
      out.append(line);
    }
    // Only a newline that was there is written back, so a last line without one does not gain one.
    if (end < message.size()) out += '\n';
    start = end + 1;
  }
  return out;
}

std::string mask_secret(const std::string& secret) { return secret.empty() ? std::string() : "***"; }

// ---- rsip_connection ----

rsip_connection::rsip_connection(service* owner, std::weak_ptr<st_protocol_rsip_runloop> runloop)
    : service_(owner), runloop_(std::move(runloop)), manager_(std::make_shared<p2p::P2PCENetManager>(1)) {
  // The slot holds a plain pointer to this object, so close has to stop it before the object goes.
  retry_ = std::make_shared<p2p::P2PCETimerSlot>(manager_.get(), [this] { flush(); });
}

rsip_connection::~rsip_connection() { close(); }

// True means only that the timer is armed. A failure to connect comes later, through
// report_failure.
bool rsip_connection::connect(const p2p::proxy_info& proxy, const std::string& address, uint16_t port) {
  proxy_ = proxy;
  address_ = address;
  port_ = port;
  manager_->startTimer(10, this);
  return true;
}

void rsip_connection::on_timer_event() {
  kcl_log_info(kCategory, kConnCtx, "m_proxy-type=%d, ip=%s, port=%d, user=%s, password=%s", proxy_.type,
               proxy_.address.c_str(), proxy_.port, proxy_.user.c_str(), mask_secret(proxy_.password).c_str());
  knet::socket::NetAddr target{};
  // ok gathers the failures of all steps below. A socket that was made is stored even then, so
  // that close can still shut it down.
  bool ok = knet::socket::StringToNetAddr(address_.c_str(), target) == 0;
  target.port = port_;
  std::shared_ptr<p2p::P2PCESocketImp_NSPR> sock;
  switch (proxy_.type) {
    case 0: {
      sock = std::make_shared<p2p::P2PCESocketImp_NSPR>();
      // The engine reports failure by setting the flag it is given to false, so the flag starts as
      // true before each call.
      bool init = true;
      sock->initialize(p2p::P2PCE_SOCKET_TCP, true, init);
      if (!init) {
        kcl_log_info(kCategory, kConnCtx, "to initialize failed for server=%s:%d", address_.c_str(), port_);
        ok = false;
      }
      sock->setCallback(this);
      // The proxy connections get the manager in their constructor; the plain socket has to be
      // handed to it here.
      if (ok) manager_->startProcessing(sock.get());
      break;
    }
    case 1:
    case 2: {
      auto socks = std::make_shared<p2p::P2PCESOCKSConnection>(proxy_.address, proxy_.port, this, manager_.get());
      bool accepted = true;
      socks->setUsername(proxy_.user, accepted);
      if (!accepted) ok = false;
      accepted = true;
      socks->setPassword(proxy_.password, accepted);
      if (!accepted) ok = false;
      socks->setVersion(proxy_.type == 1 ? 0 : 1);
      sock = socks;
      break;
    }
    case 3:
      sock = std::make_shared<p2p::P2PCEHTTPSConnection>(proxy_.address, proxy_.port, this, manager_.get());
      break;
    default:
      ok = false;
      break;
  }
  if (sock) {
    sock->setCallback(this);
    // The target is the SIP server in every case, as a proxy's own address went into its
    // constructor. ok is written again here, so a connect that fails at once reaches the report
    // below.
    if (ok) sock->connect(target, true, ok);
    std::shared_ptr<p2p::P2PCESocketImp_NSPR> previous;
    {
      std::lock_guard lock(lock_);
      previous = std::exchange(socket_, sock);
    }
    // A previous socket goes here, after lock_: its release takes the manager's lock.
  }
  if (!ok) {
    kcl_log_info(kCategory, kConnCtx, "failed to connect server=%s:%d", address_.c_str(), port_);
    report_failure();
  }
}

void rsip_connection::processEvent(p2p::IP2PCEGenericCB*, int event) {
  switch (event) {
    case p2p::PSE_DATA_READY:
      handle_data();
      break;
    case p2p::PSE_CONNECTED:
      handle_connected();
      break;
    case p2p::PSE_CONNECT_FAILED:
    case p2p::PSE_CONNECTION_LOST: {
      kcl_log_info(kCategory, kConnCtx, "%s", "Connection failed/reset");
      std::shared_ptr<p2p::P2PCESocketImp_NSPR> sock;
      {
        std::lock_guard lock(lock_);
        sock = socket_;
      }
      // Only the pointer is copied under lock_; stopProcessing is a call into the manager and
      // stays outside.
      if (sock) manager_->stopProcessing(sock.get());
      report_failure();
      break;
    }
    default:
      break;
  }
}

void rsip_connection::handle_data() {
  std::shared_ptr<p2p::P2PCESocketImp_NSPR> sock;
  {
    std::lock_guard lock(lock_);
    sock = socket_;
  }
  if (!sock) return;
  // One event reads at most 4096 bytes, so a message of 5000 may come as 4096 and 904. The run
  // loop gets these pieces as they come, not whole messages.
  int n = sock->recv(buffer_, kReadSize);
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;  // nothing after all
  // 0 means that the peer closed the stream, below 0 an error; both end the connection.
  if (n < 1) {
    kcl_log_error(kCategory, kConnCtx, "Error reading from connection nBytes=%d", n);
    manager_->stopProcessing(sock.get());
    kcl_log_info(kCategory, kConnCtx, "Remote end closed connection; bytes read=%d", -1);
    report_failure();
    return;
  }
  std::string bytes(buffer_, static_cast<size_t>(n));
  // The level is checked first, so that the redacted copy is not built when it would not be
  // logged.
  if (kcl::log::enabled(KCL_LOG_INFO)) {
    kcl_log_info(kCategory, kConnCtx, "recd message = \n%s\n\n", redact_for_log(bytes).c_str());
  }
  std::weak_ptr<st_protocol_rsip_runloop> runloop = runloop_;
  // The call carries its own copy of the bytes, because the next read overwrites buffer_.
  service_->post_call([runloop, bytes] {
    if (auto loop = runloop.lock()) loop->process_incoming_data(bytes);
  });
}

void rsip_connection::handle_connected() {
  std::shared_ptr<p2p::P2PCESocketImp_NSPR> sock;
  {
    std::lock_guard lock(lock_);
    sock = socket_;
  }
  if (!sock) return;
  bool ok = true;
  sock->setNoDelay(true, ok);
  kcl_log_info(kCategory, kConnCtx, "%s", "Connected to server");
  std::string ip;
  unsigned short local_port = 0;
  // The local address is known only now that the connection stands. It is posted before the flush
  // below, first to the system and then to the run loop.
  sock->getLocalAddress(ip, local_port);
  sock->markSocketVOIP();
  service* owner = service_;
  owner->post_call([owner, ip] {
    if (owner->system()) owner->system()->set_local_ip(ip);
  });
  std::weak_ptr<st_protocol_rsip_runloop> runloop = runloop_;
  owner->post_call([runloop, ip, local_port] {
    if (auto loop = runloop.lock()) loop->set_connection_tuple(ip, local_port);
  });
  {
    std::lock_guard lock(lock_);
    // From here a write sends at once, even before the flush below. The order still holds, because
    // a write joins the end of the queue and sends from its front.
    connected_ = true;
  }
  flush();
}

// Runs when the connection is made and again each time the retry timer fires.
void rsip_connection::flush() {
  std::shared_ptr<p2p::P2PCETimerSlot> retry;
  {
    std::lock_guard lock(lock_);
    retry = flush_locked();
  }
  if (retry) retry->start(kRetryMs);  // the rest follows when the socket takes it
}

// The caller must hold lock_ and arm the returned timer only after releasing it.
std::shared_ptr<p2p::P2PCETimerSlot> rsip_connection::flush_locked() {
  if (!socket_ || closed_) return nullptr;
  auto sock = socket_;
  bool ok = pending_.flush([&sock](const char* data, int length) {
    int sent = sock->send(data, length);
    // The queue reads 0 as "try later", so a full socket buffer is turned into 0 and other errors
    // stay below 0. errno is read before the log call, which could change it.
    if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return 0;
    kcl_log_info(kCategory, kConnCtx, "sent %d of %d bytes", sent, length);
    return sent == 0 ? -1 : sent;  // 0 from a stream send means the peer is gone
  });
  if (!ok) {
    kcl_log_info(kCategory, kConnCtx, "%s", "Remote end closed connection/buffer full");
    // Allowed under lock_, since it only posts a call and does not touch the manager.
    report_failure();
    return nullptr;
  }
  return pending_.empty() ? nullptr : retry_;
}

int rsip_connection::write(const char* data, int count) {
  std::shared_ptr<p2p::P2PCETimerSlot> retry;
  int sent_now = 0;
  {
    std::lock_guard lock(lock_);
    if (kcl::log::enabled(KCL_LOG_INFO)) {
      kcl_log_info(kCategory, kConnCtx, "sending message=%s", redact_for_log(std::string_view(data, count)).c_str());
    }
    size_t before = pending_.pending_bytes();
    pending_.push(std::string(data, static_cast<size_t>(count)));
    if (!connected_) {
      kcl_log_info(kCategory, kConnCtx, "%s", "Connection pending");
      // 0 is no failure here: the message is queued and goes out after the connection is made.
      return 0;
    }
    retry = flush_locked();
    size_t after = pending_.pending_bytes();
    // Older bytes count too, so the result can exceed count: with 300 waiting, 500 added and 200
    // left, it is 600.
    sent_now = static_cast<int>(before + static_cast<size_t>(count) - after);
  }
  if (retry) retry->start(kRetryMs);  // the rest follows when the socket takes it
  return sent_now;
}

void rsip_connection::close() {
  std::shared_ptr<p2p::P2PCESocketImp_NSPR> sock;
  std::shared_ptr<p2p::P2PCETimerSlot> retry;
  {
    std::lock_guard lock(lock_);
    if (closed_) return;
    // Set before anything is stopped, so that a flush from now on sends nothing and arms no timer.
    // A second close, such as the one from the destructor, returns above.
    closed_ = true;
    sock = socket_;
    retry = retry_;
  }
  if (!manager_) return;
  // Without this, a connect timer that has not fired yet could still build a socket.
  manager_->stopTimer(this);
  if (retry) retry->stop();
  if (sock) {
    // The manager lets go of the socket before it is shut down, so the shutdown is not handled as
    // a lost connection.
    manager_->stopProcessing(sock.get());
    sock->shutdown();
  }
  manager_->shutdown();
  {
    std::lock_guard lock(lock_);
    // Given up only after the manager has shut down, because its callbacks use both members.
    sock = std::exchange(socket_, nullptr);
    retry = std::exchange(retry_, nullptr);
  }
  // The socket and the timer go here, after lock_: their release takes the
  // manager's lock.
  sock.reset();
  retry.reset();
}

bool rsip_connection::connected() const {
  std::lock_guard lock(lock_);
  return connected_;
}

void rsip_connection::report_failure() {
  // On the signalling thread, like every other report of the service.
  service* owner = service_;
  std::weak_ptr<st_protocol_rsip_runloop> runloop = runloop_;
  owner->post_call([runloop] {
    if (auto loop = runloop.lock()) loop->report_connection_fail();
  });
}

// ---- rsip_transport ----

rsip_transport::rsip_transport(service* owner, const std::string& address, uint16_t port,
                               const p2p::proxy_info& proxy, std::weak_ptr<st_protocol_rsip_runloop> runloop)
    : connection_(std::make_shared<rsip_connection>(owner, std::move(runloop))) {
  // Connecting begins with construction, and the outcome arrives later as posted calls.
  connection_->connect(proxy, address, port);
}

rsip_transport::~rsip_transport() { close(); }

void rsip_transport::write(const std::string& bytes, const std::string&, int) {
  // The count of bytes sent is not needed here, since the connection keeps the unsent rest and
  // retries it.
  connection_->write(bytes.data(), static_cast<int>(bytes.size()));
}

void rsip_transport::close() {
  finished_ = true;
  if (connection_) connection_->close();
}

// The server address and port are copied, so a later change of the login data does not move this
// transport.
std::unique_ptr<sip_transport> make_engine_transport(service* owner, const login_info& login,
                                                     const p2p::proxy_info& proxy,
                                                     std::weak_ptr<st_protocol_rsip_runloop> runloop) {
  return std::make_unique<rsip_transport>(owner, login.server_address, login.server_port, proxy, std::move(runloop));
}

}  // namespace st_protocol
