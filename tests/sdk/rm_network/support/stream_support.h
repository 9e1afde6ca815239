// Helpers of the rm_network tests: a recording sink for the builder's
// answers, a stream profile on loopback, and the rotation pointed at a relay.
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "fnd/run_loop.h"
#include "kcl/settings.h"
#include "rm_network/builder.h"
#include "rm_network/network_config.h"

namespace rmtest {

// Records every answer of a builder (any thread).
class RecordingSink : public rm_network::rtp_helper::sink {
 public:
  struct Answer {
    tag_service_handle* service;
    bool ok;
    p2p::P2PCEChannelList channels;
    int code;
    std::string reason;
  };
  void build_ok(tag_service_handle* service, const p2p::P2PCEChannelList& channels) override {
    std::lock_guard lock(mutex_);
    answers_.push_back({service, true, channels, 0, {}});
  }
  void build_fail(tag_service_handle* service, int code, const std::string& reason) override {
    std::lock_guard lock(mutex_);
    answers_.push_back({service, false, {}, code, reason});
  }
  std::vector<Answer> answers() const {
    std::lock_guard lock(mutex_);
    return answers_;
  }
  size_t size() const {
    std::lock_guard lock(mutex_);
    return answers_.size();
  }

 private:
  mutable std::mutex mutex_;
  std::vector<Answer> answers_;
};

// Fake service handles: the builder only passes them on.
inline tag_service_handle* fake_handle(int n) { return reinterpret_cast<tag_service_handle*>(0x1000 * n); }

// A profile on loopback: relay "relay.test" (see RelaySetup), STUN at 127.0.0.1:stun_port.
inline rm_network::stream_profile loopback_profile(int mode, uint16_t stun_port = 3478) {
  rm_network::stream_profile p;
  p.local_profile_.ice_version_ = p2p::PIV_New;
  p.remote_profile_.ice_version_ = p2p::PIV_New;
  p.local_profile_.relay_token_ = "token-local";
  p.host_.relay_vip_ = "relay.test";
  p.host_.stun_vip_ = "127.0.0.1";
  p.host_.stun_port_ = stun_port;
  p.host_.local_ip_ = "127.0.0.1";
  p.host_.channel_mode_ = mode;
  return p;
}

// Points the process's rotation at the relay: "relay.test" resolves to
// `addresses`, the ports are `ports` (a "CsTurnPortStr" text), start port
// `start`; "ForceRelay" as given. Undone by the destructor.
class RelaySetup {
 public:
  RelaySetup(const std::string& ports, int start, int force_relay = 0,
             std::vector<std::string> addresses = {"127.0.0.1"}) {
    kcl::preferences::set("CsTurnPortStr", fnd::Value(ports));
    kcl::preferences::set("CsTurnPort", fnd::Value(start));
    kcl::preferences::set("ForceRelay", fnd::Value(force_relay));
    auto& config = rm_network::network_config::instance();
    config.reset();
    config.set_lookup([addresses](const std::string&, int) { return std::optional(addresses); });
  }
  ~RelaySetup() {
    auto& config = rm_network::network_config::instance();
    config.reset();
    config.set_lookup(nullptr);
    for (const char* key : {"CsTurnPortStr", "CsTurnPort", "ForceRelay"}) kcl::preferences::remove(key);
  }
  RelaySetup(const RelaySetup&) = delete;
  RelaySetup& operator=(const RelaySetup&) = delete;
};

inline bool wait_until(const std::function<bool()>& pred, int ms = 10000) {
  return fnd::RunLoop::main().runUntil(pred, fnd::Ms(ms));
}

// Ends the process with a message unless destroyed within `seconds`: a test
// of a call that could deadlock fails instead of hanging the run (the hung
// threads would also hang the test's own teardown).
class Watchdog {
 public:
  Watchdog(std::string what, int seconds);
  ~Watchdog();
  Watchdog(const Watchdog&) = delete;
  Watchdog& operator=(const Watchdog&) = delete;

 private:
  std::mutex mutex_;
  std::condition_variable dismissed_;
  bool done_ = false;
  std::thread thread_;
};

// A loopback TCP port nothing listens on: bound here and never listened on,
// kept for the rest of the run so that no other socket can take it and
// every connection to it is refused.
uint16_t closed_tcp_port();

// Holds a service's machine thread inside a block of the machine's own run
// loop, so that events posted meanwhile queue up in the order they come;
// released by release() or the destructor.
class MachineGate {
 public:
  // Returns once the machine's thread is held (held() false when it could not be).
  explicit MachineGate(tag_service_handle* handle);
  ~MachineGate() { release(); }
  MachineGate(const MachineGate&) = delete;
  MachineGate& operator=(const MachineGate&) = delete;

  bool held() const { return held_; }
  // Events waiting in the machine's queue.
  size_t queued() const;
  void release();

 private:
  tag_service_handle* handle_;
  std::promise<void> open_;
  // Shared with the block, which may start after a gate that gave up is gone.
  std::shared_ptr<std::atomic<bool>> entered_ = std::make_shared<std::atomic<bool>>(false);
  bool held_ = false;
  bool released_ = false;
};

}  // namespace rmtest
