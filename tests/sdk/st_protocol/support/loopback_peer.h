// A TCP peer on 127.0.0.1 for the transport tests: accepts one connection on
// its own thread, gathers what arrives, sends or closes on request.
#pragma once

#include <sys/socket.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "knet/socket.h"

namespace sttest {

// A TCP socket listening on a port of 127.0.0.1 it keeps, given in `port`.
inline knet::socket::FileDescPtr loopback_listener(uint16_t& port) {
  auto listener = knet::socket::NewTCPSocket();
  knet::socket::SetReuseAddr(listener.get(), 1);
  knet::socket::Bind(listener.get(), {0x7F000001, 0});
  knet::socket::Listen(listener.get(), 4);
  knet::socket::NetAddr a;
  knet::socket::GetSockName(listener.get(), a);
  port = a.port;
  return listener;
}

class LoopbackPeer {
 public:
  LoopbackPeer() : listener_(loopback_listener(port_)) { thread_ = std::thread([this] { run(); }); }
  ~LoopbackPeer() {
    stop_ = true;
    ::shutdown(listener_->fd, SHUT_RDWR);
    close_client();
    thread_.join();
  }
  LoopbackPeer(const LoopbackPeer&) = delete;
  LoopbackPeer& operator=(const LoopbackPeer&) = delete;

  uint16_t port() const { return port_; }
  // A loopback port with nobody listening.
  static uint16_t closed_port() {
    auto s = knet::socket::NewTCPSocket();
    knet::socket::Bind(s.get(), {0x7F000001, 0});
    knet::socket::NetAddr a;
    knet::socket::GetSockName(s.get(), a);
    return a.port;
  }
  std::string received() {
    std::lock_guard lock(mutex_);
    return received_;
  }
  // Waits (bounded, real time) until `needle` has arrived.
  bool wait_for(const std::string& needle) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(10),
                             [&] { return received_.find(needle) != std::string::npos; });
  }
  void send(const std::string& bytes) {
    std::lock_guard lock(mutex_);
    if (client_) knet::socket::Send(client_.get(), bytes.data(), static_cast<int>(bytes.size()), 0);
  }
  void close_client() {
    std::lock_guard lock(mutex_);
    if (client_) ::shutdown(client_->fd, SHUT_RDWR);
  }

 private:
  void run() {
    knet::socket::NetAddr peer;
    auto client = knet::socket::Accept(listener_.get(), peer);
    if (!client || stop_) return;
    knet::socket::FileDesc* raw = client.get();
    {
      std::lock_guard lock(mutex_);
      client_ = std::move(client);
    }
    char buf[4096];
    for (;;) {
      int n = knet::socket::Recv(raw, buf, sizeof buf, 0);
      if (n <= 0) break;
      std::lock_guard lock(mutex_);
      received_.append(buf, static_cast<size_t>(n));
      changed_.notify_all();
    }
  }

  uint16_t port_ = 0;  // before the listener, which sets it
  knet::socket::FileDescPtr listener_;
  knet::socket::FileDescPtr client_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::string received_;
};

}  // namespace sttest
