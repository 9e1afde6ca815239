// PushGateway: the double's push gateway on 127.0.0.1. Each device that
// connects is given a token of its own (a 'T' frame) and then receives the
// pushes sent to that token ('P' frames with a JSON payload); each frame is a
// 4-byte big-endian length, then its kind and body. A device's pings ('I'
// frames) are answered with 'O'; anything else it sends is read and dropped,
// and a frame from it over a small cap cuts it off, as does a push it does
// not take at once.
#pragma once

#include <atomic>
#include <map>
#include <mutex>
#include <set>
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
  size_t pingsAnswered() const { return pingsAnswered_; }
  // The devices connected now go silent without their connections closing,
  // as when the network between loses their packets: nothing more is sent
  // to them (pushes to their tokens find no device) and what they send is
  // dropped unanswered. Devices that connect later are served.
  void silenceDevices();

 private:
  void serve();
  void accept();
  // Takes what a device sent; false when it is to be cut off.
  bool take(int fd, const char* bytes, size_t size);
  void close(int fd);

  int listener_ = -1;
  int wake_[2] = {-1, -1};
  int port_ = 0;
  mutable std::mutex mutex_;
  std::map<std::string, int> devices_;  // token (hex) -> connection
  std::set<int> silent_;                 // connections gone silent, open still
  std::map<int, std::string> received_;  // a frame under way from a device (serving thread only)
  std::atomic<size_t> sent_{0};
  std::atomic<size_t> pingsAnswered_{0};
  std::thread thread_;
};

}  // namespace messenger_double
