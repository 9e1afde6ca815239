// A channel without I/O whose detection and connect results, and the delays
// before them, a test scripts, and a channel factory that makes such channels
// and records what it was asked for. The fakes report from their own timer,
// so the results arrive on the manager's network thread as real ones do.
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "p2p/channel_factory.h"

namespace p2ptest {

struct FakeScript {
  int detectMs = 5;
  bool detectResult = true;
  bool reportDetect = true;  // false: the channel never reports its candidate
  int connectMs = 5;
  bool connectResult = true;
  bool reportConnect = true;  // false: the channel never reports its connect result
};

class FakeChannel : public p2p::P2PCEChannelBase {
 public:
  FakeChannel(const p2p::P2PCEChannelArgs& a, FakeScript script)
      : P2PCEChannelBase(a.channel, a.local, a.channelId, a.owner, a.netManager), script_(script) {}
  ~FakeChannel() override { netManager()->stopTimer(this); }

  using p2p::P2PCEChannelBase::connect;  // the socket's connect stays reachable

  void detectConnectionInfo() override {
    phase_ = kDetect;
    if (script_.reportDetect) netManager()->startTimer(script_.detectMs, this);
  }
  void connect(const p2p::P2PCEConnectInfoList* remote, bool iceEnabled, p2p::P2PCEIceVersion version,
               unsigned int timeout) override {
    storeConnectArguments(remote, iceEnabled, version, timeout);
    ++connects;
    phase_ = kConnect;
    if (script_.reportConnect) netManager()->startTimer(script_.connectMs, this);
  }
  int sendData(const char*, int length) override {
    if (!connected_.load()) return -1;
    ++sent;
    return length;
  }
  void on_timer_event() override {
    if (phase_ == kDetect) {
      owner()->onInfoDetected(channelId(), &localInfo(), script_.detectResult);
    } else if (phase_ == kConnect) {
      connected_.store(script_.connectResult);
      owner()->onConnected(channelId(), script_.connectResult);
    }
  }
  // Network thread: a later success or failure (for switching tests).
  void reportConnected(bool success) {
    connected_.store(success);
    owner()->onConnected(channelId(), success);
  }

  std::atomic<int> connects{0};
  std::atomic<int> sent{0};

 private:
  enum Phase { kIdle, kDetect, kConnect };
  FakeScript script_;
  Phase phase_ = kIdle;
  std::atomic<bool> connected_{false};
};

class FakeFactory : public p2p::P2PCEChannelFactory {
 public:
  struct Made {
    int channelId;
    p2p::P2PCEChannelType type;
    bool relay;
    bool tcpMode;
    uint16_t port;
  };

  // The script of the channel that gets number `channelId`.
  void script(int channelId, FakeScript s) { scripts_[channelId] = s; }

  std::shared_ptr<p2p::P2PCEChannelBase> makeLocalUdp(const p2p::P2PCEChannelArgs& a) override {
    return make(a, false, false);
  }
  std::shared_ptr<p2p::P2PCEChannelBase> makeStun(const p2p::P2PCEChannelArgs& a) override {
    return make(a, false, false);
  }
  std::shared_ptr<p2p::P2PCEChannelBase> makeRelay(const p2p::P2PCEChannelArgs& a, bool tcpMode) override {
    return make(a, true, tcpMode);
  }

  std::vector<Made> made() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return made_;
  }
  std::shared_ptr<FakeChannel> channel(int id) const {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = channels_.find(id);
    return it == channels_.end() ? nullptr : it->second.lock();
  }

 private:
  std::shared_ptr<p2p::P2PCEChannelBase> make(const p2p::P2PCEChannelArgs& a, bool relay, bool tcpMode) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = scripts_.find(a.channelId);
    auto channel = std::make_shared<FakeChannel>(a, it == scripts_.end() ? FakeScript{} : it->second);
    made_.push_back({a.channelId, a.channel.type, relay, tcpMode, a.local.port});
    channels_[a.channelId] = channel;
    return channel;
  }

  mutable std::mutex mutex_;
  std::map<int, FakeScript> scripts_;
  std::vector<Made> made_;
  std::map<int, std::weak_ptr<FakeChannel>> channels_;  // the manager owns them
};

}  // namespace p2ptest
