// Two malformed requests that kamailio passes on unchanged reach the SDK
// during a call with baresip: a MESSAGE whose multipart body lacks its
// closing delimiter and an INVITE whose Contact has an unterminated quoted
// string. Each is answered 400 through the proxy; the call, its sound, the
// login and the connection go on.
#include <gtest/gtest.h>

#include <sys/socket.h>

#include <cstdlib>
#include <string>

#include "baresip_call_rig.h"
#include "knet/socket.h"
#include "recordings.h"

namespace baresip_malformed {

using bstest::heard_of;
using bstest::read_wav;
using bstest::seconds_in;

constexpr double kSdkHz = 1000;
constexpr double kAgentHz = 600;

// A sender of its own at the proxy: a TCP connection that writes requests
// to the SDK's user and reads the answers the proxy relays back.
class Sender {
 public:
  explicit Sender(uint16_t proxy_port) : proxy_port_(proxy_port) {
    socket_ = knet::socket::NewTCPSocket();
    connected_ = knet::socket::Connect(socket_.get(), {0x7F000001, proxy_port}, 5000) == 0;
    knet::socket::NetAddr local;
    knet::socket::GetSockName(socket_.get(), local);
    port_ = local.port;
  }
  bool connected() const { return connected_; }

  // A request to bob with the usual headers, `extra` header lines and `body`.
  void send(const std::string& method, const std::string& id, const std::string& extra, const std::string& body) {
    const std::string text = method + " sip:bob@127.0.0.1:" + std::to_string(proxy_port_) + ";transport=tcp SIP/2.0\r\n" +
                             "Via: SIP/2.0/TCP 127.0.0.1:" + std::to_string(port_) + ";branch=z9hG4bK-" + id + ";rport\r\n" +
                             "From: <sip:mallory@127.0.0.1>;tag=m-" + id + "\r\nTo: <sip:bob@127.0.0.1>\r\nCall-ID: " + id +
                             "\r\nCSeq: 1 " + method + "\r\nMax-Forwards: 70\r\n" + extra +
                             "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    knet::socket::Send(socket_.get(), text.data(), static_cast<int>(text.size()), 0);
  }

  // Reads what has arrived (without waiting long); true when a final answer
  // for Call-ID `id` is among it, its status in `status`.
  bool final_answer(const std::string& id, int& status) {
    char buf[4096];
    timeval tv{0, 20000};
    ::setsockopt(socket_->fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    const int n = knet::socket::Recv(socket_.get(), buf, sizeof buf, 0);
    if (n > 0) received_.append(buf, static_cast<size_t>(n));
    size_t start = 0;
    while (start < received_.size()) {
      const size_t end = received_.find("\r\n\r\n", start);
      if (end == std::string::npos) break;
      const std::string head = received_.substr(start, end + 4 - start);
      start = end + 4;
      if (head.rfind("SIP/2.0 ", 0) != 0 || head.find("Call-ID: " + id + "\r\n") == std::string::npos) continue;
      const int code = std::atoi(head.c_str() + 8);
      if (code >= 200) {
        status = code;
        return true;
      }
    }
    return false;
  }
  const std::string& received() const { return received_; }

 private:
  uint16_t proxy_port_;
  uint16_t port_ = 0;
  bool connected_ = false;
  knet::socket::FileDescPtr socket_;
  std::string received_;
};

class BaresipMalformed : public bstest::CallRig {
 protected:
  void SetUp() override {
    if (!peers_installed()) GTEST_SKIP() << "baresip, kamailio or stund is not installed";
    start_parties("PCMU", kAgentHz, kSdkHz);
  }
};

TEST_F(BaresipMalformed, RequestsThatPassTheProxyEndNothing) {
  void* session = nullptr;
  connect_call(true, session);
  if (HasFatalFailure()) return;
  ASSERT_TRUE(until([&] { return seconds_in(render_) >= 2; }, 60000)) << bob_.seen();

  Sender mallory(proxy_.port());
  ASSERT_TRUE(mallory.connected());
  const double sent_at = seconds_in(render_);
  mallory.send("MESSAGE", "no-closing-delimiter", "Content-Type: multipart/mixed;boundary=\"bnd\"\r\n",
               "--bnd\r\nContent-Type: text/plain\r\n\r\nno end in sight\r\n");
  int status = 0;
  ASSERT_TRUE(until([&] { return mallory.final_answer("no-closing-delimiter", status); }, 30000))
      << mallory.received() << proxy_.log();
  EXPECT_EQ(status, 400);
  mallory.send("INVITE", "unterminated-contact", "Contact: \"Mallory <sip:mallory@127.0.0.1>\r\n", {});
  ASSERT_TRUE(until([&] { return mallory.final_answer("unterminated-contact", status); }, 30000))
      << mallory.received() << proxy_.log();
  EXPECT_EQ(status, 400);

  // Three more seconds of the call, its sound judged afterwards.
  ASSERT_TRUE(until([&] { return seconds_in(render_) >= sent_at + 3.5; }, 60000)) << bob_.seen();
  const double sdk_end = seconds_in(render_);
  EXPECT_EQ(bob_.count(kmsdk_event_call_status, 11), 0u) << bob_.seen();
  EXPECT_EQ(bob_.count(kmsdk_event_system, 2), 1u) << "logged in once: " << bob_.seen();
  end_call(true, session);
  if (HasFatalFailure()) return;
  ASSERT_TRUE(until([&] { return read_wav(render_).finished; }, 30000)) << render_;
  const auto heard = heard_of(read_wav(render_), kAgentHz, sent_at + 0.5, sdk_end);
  EXPECT_GE(heard.blocks, 5u);
  EXPECT_GE(heard.median, 20.0);
  EXPECT_GE(heard.lowest, 6.0);
}

}  // namespace baresip_malformed
