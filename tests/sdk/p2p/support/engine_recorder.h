// Recording callbacks for the channel and connection tests: what a channel
// told its owner and what an engine instance told its user, with the thread
// it came on. Every record wakes the main loop so that a test waiting in
// runUntil sees it at once.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "fnd/run_loop.h"
#include "p2p/connection_callbacks.h"
#include "p2p/timer_slot.h"

namespace p2ptest {

// Runs the main loop until `pred` holds; 10 s of real time at most.
inline bool waitUntil(const std::function<bool()>& pred) {
  return fnd::RunLoop::main().runUntil(pred, fnd::Ms(10000));
}

// Runs `fn` on the network thread of `manager` (where channels expect their
// owner's calls) and waits until it has run.
inline bool runOnNetworkThread(p2p::P2PCENetManager& manager, const std::function<void()>& fn) {
  std::atomic<bool> done{false};
  p2p::P2PCETimerSlot slot(&manager, [&] {
    fn();
    done.store(true);
    fnd::RunLoop::main().wakeUp();
  });
  slot.start(0);
  return waitUntil([&] { return done.load(); });
}

// The lock of a recorder and the wake-up of the main loop after each record.
class Recording {
 protected:
  template <class F>
  void record(F f) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      f();
    }
    fnd::RunLoop::main().wakeUp();
  }
  template <class F>
  auto locked(F f) const -> decltype(f()) {
    std::lock_guard<std::mutex> lock(mutex_);
    return f();
  }

 private:
  mutable std::mutex mutex_;
};

// The owner side of a channel.
class ChannelRecorder : public p2p::IP2PCEChannelCBBase, Recording {
 public:
  struct Info {
    int channelId;
    p2p::P2PCEConnectInfo info;
    bool result;
  };
  struct Connected {
    int channelId;
    bool success;
  };

  void onConnected(int channelId, bool success) override {
    record([&] { connected_.push_back({channelId, success}); });
  }
  void onCheckRequestAnswered(int) override { record([&] { ++answered_; }); }
  void onChannelData(int channelId, const char* data, int length) override {
    record([&] {
      (void)channelId;
      data_.emplace_back(data, static_cast<size_t>(length));
    });
  }
  void onInfoDetected(int channelId, const p2p::P2PCEConnectInfo* info, bool result) override {
    record([&] { infos_.push_back({channelId, info ? *info : p2p::P2PCEConnectInfo{}, result}); });
  }

  std::vector<Info> infos() const { return locked([&] { return infos_; }); }
  std::vector<Connected> connected() const { return locked([&] { return connected_; }); }
  std::vector<std::string> data() const { return locked([&] { return data_; }); }
  int answered() const { return locked([&] { return answered_; }); }

 private:
  std::vector<Info> infos_;
  std::vector<Connected> connected_;
  std::vector<std::string> data_;
  int answered_ = 0;
};

// The user side of an engine instance.
class ConnectionRecorder : public p2p::IP2PCEConnectionCB, Recording {
 public:
  struct Status {
    int channelId;
    p2p::P2PCEChannelType type;
    bool connected;
    bool active;
  };
  // Every event in arrival order, as text ("local 1 2", "connect 1",
  // "status 0 UDP connected active") for order checks.
  std::vector<std::string> events() const { return locked([&] { return events_; }); }

  void onLocalConnectInfo(int result, const p2p::P2PCEConnectInfoList* list) override {
    record([&] {
      localResult_ = result;
      local_ = list ? *list : p2p::P2PCEConnectInfoList{};
      ++localReports_;
      events_.push_back("local " + std::to_string(result) + " " + std::to_string(local_.size()));
    });
  }
  void onConnect(int result) override {
    record([&] {
      connectResults_.push_back(result);
      events_.push_back("connect " + std::to_string(result));
    });
  }
  void onData(const char* data, int length) override {
    if (onPacket) onPacket(data, length);
    record([&] {
      ++packets_;
      if (keepPackets) packetData_.emplace_back(data, static_cast<size_t>(length));
    });
  }
  void channelStatus(int channelId, p2p::P2PCEChannelType type, bool connected, bool active) override {
    record([&] {
      statuses_.push_back({channelId, type, connected, active});
      events_.push_back("status " + std::to_string(channelId) + (connected ? " connected" : " failed") +
                        (active ? " active" : ""));
    });
  }

  int localReports() const { return locked([&] { return localReports_; }); }
  int localResult() const { return locked([&] { return localResult_; }); }
  p2p::P2PCEConnectInfoList local() const { return locked([&] { return local_; }); }
  std::vector<int> connectResults() const { return locked([&] { return connectResults_; }); }
  std::vector<Status> statuses() const { return locked([&] { return statuses_; }); }
  int packets() const { return locked([&] { return packets_; }); }
  std::vector<std::string> packetData() const { return locked([&] { return packetData_; }); }

  // Set before use: keep every packet's bytes; react to every packet on the
  // network thread.
  bool keepPackets = false;
  std::function<void(const char*, int)> onPacket;

 private:
  std::vector<std::string> events_;
  int localReports_ = 0;
  int localResult_ = -1;
  p2p::P2PCEConnectInfoList local_;
  std::vector<int> connectResults_;
  std::vector<Status> statuses_;
  int packets_ = 0;
  std::vector<std::string> packetData_;
};

}  // namespace p2ptest
