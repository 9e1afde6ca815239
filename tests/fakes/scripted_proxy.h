// A proxy on loopback that says exactly what a test scripts, for the replies
// that real proxies never give: answers split over several writes, a method
// that was not offered, a bound address given as a domain name, a status
// line that holds "200" outside its status field, tunnel bytes right behind
// the answer. One connection at a time on a thread of its own; after the
// script it echoes whatever arrives (the "tunnel"), or closes.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "knet/socket.h"

namespace fakes {

class ScriptedProxy {
 public:
  struct Step {
    // Bytes to read before replying; 0 reads up to and including a blank
    // line ("\r\n\r\n").
    size_t read = 0;
    // Written in order, 30 ms apart (each part its own write).
    std::vector<std::string> reply;
  };

  // Throws std::runtime_error when it cannot listen.
  ScriptedProxy();
  ~ScriptedProxy();
  ScriptedProxy(const ScriptedProxy&) = delete;
  ScriptedProxy& operator=(const ScriptedProxy&) = delete;

  uint16_t port() const { return port_; }
  // Before the client connects.
  void setScript(std::vector<Step> steps);
  // After the script: close the connection instead of echoing.
  void setCloseAfterScript(bool on) { closeAfter_.store(on); }

  // Everything the client sent during the script, and the number of connections.
  std::string received() const;
  int connections() const { return connections_.load(); }

 private:
  void serve();
  void handle(knet::socket::FileDesc* client);

  knet::socket::FileDescPtr listener_;
  uint16_t port_ = 0;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> closeAfter_{false};
  std::atomic<int> connections_{0};
  mutable std::mutex mutex_;
  std::vector<Step> steps_;
  std::string received_;
};

}  // namespace fakes
