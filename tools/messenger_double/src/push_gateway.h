// PushGateway: the double's push gateway on 127.0.0.1. Each device that
// connects is given a token of its own (a 'T' frame) and then receives the
// pushes sent to that token ('P' frames with a JSON payload); each frame is a
// 4-byte big-endian length, then its kind and body. What a device sends is
// read and dropped; a device that does not take a push at once is cut off.
#pragma once

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "messenger_double/messenger_double.h"

namespace messenger_double {

class PushGateway {
 public:
  // Listens on the port while it is free (else, or for 0, one the kernel
  // gives); port() is 0 when it could not listen.
  explicit PushGateway(int port);
  ~PushGateway();
  PushGateway(const PushGateway&) = delete;
  PushGateway& operator=(const PushGateway&) = delete;

  int port() const { return port_; }
  // Any thread: sends the payload to the device holding the token (lower-case
  // hex, as the device registers it with the service); false when no device
  // connected holds it.
  bool push(const std::string& tokenHex, const Json& payload);
  // The devices connected now, and the pushes sent so far.
  size_t devices() const;
  size_t pushesSent() const { return sent_; }

 private:
  void serve();
  void accept();

  int listener_ = -1;
  int wake_[2] = {-1, -1};
  int port_ = 0;
  mutable std::mutex mutex_;
  std::map<std::string, int> devices_;  // token (hex) -> connection
  std::atomic<size_t> sent_{0};
  std::thread thread_;
};

}  // namespace messenger_double
