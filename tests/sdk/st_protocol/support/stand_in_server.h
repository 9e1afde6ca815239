// A signalling server on 127.0.0.1 that stands in for the real one: it
// accepts the client's connections one after the other, answers every
// REGISTER and INFO 200, keeps whatever else arrives (by connection) and
// sends what a test gives it over the connection that is open.
#pragma once

#include <sys/socket.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "knet/socket.h"
#include "loopback_peer.h"
#include "sip/builders.h"
#include "sip/framer.h"

namespace sttest {

class StandInServer {
 public:
  struct Received {
    int connection = 0;  // 1 for the first accepted
    std::string text;
  };

  StandInServer() : listener_(loopback_listener(port_)) { thread_ = std::thread([this] { run(); }); }
  ~StandInServer() {
    stop_ = true;
    ::shutdown(listener_->fd, SHUT_RDWR);
    {
      std::lock_guard lock(mutex_);
      if (client_) ::shutdown(client_->fd, SHUT_RDWR);
    }
    thread_.join();
  }
  StandInServer(const StandInServer&) = delete;
  StandInServer& operator=(const StandInServer&) = delete;

  uint16_t port() const { return port_; }
  // Connections accepted so far, and whether the latest is still open.
  int connections() {
    std::lock_guard lock(mutex_);
    return connections_;
  }
  bool open() {
    std::lock_guard lock(mutex_);
    return client_ != nullptr;
  }
  std::vector<Received> received() {
    std::lock_guard lock(mutex_);
    return received_;
  }
  // The responses received for this Call-ID, in order.
  std::vector<sip::Message> responses(const std::string& call_id) {
    std::vector<sip::Message> out;
    for (const auto& r : received()) {
      auto msg = sip::Message::parse(r.text);
      if (msg && msg->is_response() && msg->call_id() == call_id) out.push_back(std::move(*msg));
    }
    return out;
  }
  size_t registers() {
    size_t n = 0;
    for (const auto& r : received()) n += r.text.rfind("REGISTER ", 0) == 0;
    return n;
  }
  void send(const std::string& bytes) {
    std::lock_guard lock(mutex_);
    if (client_) knet::socket::Send(client_.get(), bytes.data(), static_cast<int>(bytes.size()), 0);
  }

 private:
  void run() {
    while (!stop_) {
      knet::socket::NetAddr peer;
      auto client = knet::socket::Accept(listener_.get(), peer);
      if (!client || stop_) return;
      knet::socket::FileDesc* raw = client.get();
      int number = 0;
      {
        std::lock_guard lock(mutex_);
        client_ = std::move(client);
        number = ++connections_;
      }
      serve(raw, number);
      std::lock_guard lock(mutex_);
      client_.reset();
    }
  }

  void serve(knet::socket::FileDesc* raw, int number) {
    sip::StreamFramer framer([&](std::string_view one) {
      auto msg = sip::Message::parse(one);
      std::lock_guard lock(mutex_);  // one writer on the socket at a time
      if (msg && msg->is_request() && (msg->method() == "REGISTER" || msg->method() == "INFO")) {
        sip::Message ok = sip::make_response(*msg, 200);
        if (msg->method() == "REGISTER") ok.set_expires(msg->expires().value_or(3600));
        const std::string text = ok.to_string();
        knet::socket::Send(raw, text.data(), static_cast<int>(text.size()), 0);
      }
      received_.push_back({number, std::string(one)});
    });
    char buf[4096];
    for (;;) {
      const int n = knet::socket::Recv(raw, buf, sizeof buf, 0);
      if (n <= 0) return;
      if (framer.feed(std::string_view(buf, static_cast<size_t>(n))) == sip::StreamFramer::Status::failed) return;
    }
  }

  uint16_t port_ = 0;  // before the listener, which sets it
  knet::socket::FileDescPtr listener_;
  knet::socket::FileDescPtr client_;
  int connections_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::mutex mutex_;
  std::vector<Received> received_;
};

}  // namespace sttest
