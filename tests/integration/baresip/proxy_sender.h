// A sender of its own at the proxy: a TCP connection that writes requests
// to the SDK's user and reads the answers the proxy relays back.
#pragma once

#include <sys/socket.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "knet/socket.h"

namespace bstest {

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
  // The sender's own port, for the Via of a request it writes itself.
  uint16_t port() const { return port_; }
  // bob's address at the proxy, the Request-URI of every request to him.
  std::string bob_uri() const { return "sip:bob@127.0.0.1:" + std::to_string(proxy_port_) + ";transport=tcp"; }

  // A request to bob with the usual headers, `extra` header lines and `body`.
  void send(const std::string& method, const std::string& id, const std::string& extra, const std::string& body) {
    send_text(method + " " + bob_uri() + " SIP/2.0\r\n" + "Via: SIP/2.0/TCP 127.0.0.1:" + std::to_string(port_) +
              ";branch=z9hG4bK-" + id + ";rport\r\n" + "From: <sip:mallory@127.0.0.1>;tag=m-" + id +
              "\r\nTo: <sip:bob@127.0.0.1>\r\nCall-ID: " + id + "\r\nCSeq: 1 " + method +
              "\r\nMax-Forwards: 70\r\n" + extra + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
              body);
  }
  // A request written whole.
  void send_text(const std::string& text) {
    knet::socket::Send(socket_.get(), text.data(), static_cast<int>(text.size()), 0);
  }

  // Reads what has arrived (without waiting long); true when a final answer
  // for Call-ID `id` is among it, its status in `status`.
  bool final_answer(const std::string& id, int& status) { return final_answer_with("Call-ID: " + id + "\r\n", status); }
  // The same for the answer whose head holds `text` (a request's branch).
  bool final_answer_with(const std::string& text, int& status) {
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
      if (head.rfind("SIP/2.0 ", 0) != 0 || head.find(text) == std::string::npos) continue;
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

}  // namespace bstest
