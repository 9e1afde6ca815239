// Helpers of the relay tests: a recording owner for relay media and proxy
// connections, an Allocate made by hand against the relay double, and a
// capture of the SDK log.
#pragma once

#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "fnd/clock.h"
#include "fnd/paths.h"
#include "fnd/run_loop.h"
#include "kcl/log.h"
#include "kcl/settings.h"
#include "knet/socket.h"
#include "p2p/config.h"
#include "p2p/relay_codec.h"
#include "p2p/socket_imp.h"

namespace p2ptest {

// What a relay channel of request kind `kind` is built from: the server at
// host:port with token "tok", media over UDP or TCP, and a local end on the
// next free port of session "S".
struct RelayChannelParts {
  p2p::P2PCEChannel description;
  p2p::P2PCEConnectInfo local;
};
inline RelayChannelParts relayChannelParts(int kind, bool udpMedia, const std::string& host, unsigned short port) {
  RelayChannelParts parts;
  p2p::P2PCEChannel& d = parts.description;
  d.type = udpMedia ? p2p::PCT_RelayUdp : p2p::PCT_RelayTcp;
  d.serverHost = host;
  d.serverPort = port;
  d.relayToken = "tok";
  d.relayRequestType = kind;
  p2p::P2PCEConnectInfo& local = parts.local;
  local.channelType = d.type;
  local.host = "127.0.0.1";
  local.port = p2p::P2PCEConfig::getInstance()->allocatePort();
  local.relayInfo = kind;
  local.sessionID = "S";
  return parts;
}

// Records the events and packets an engine object hands its owner, stamped
// with the monotonic clock (the manual one when installed).
class OwnerRecorder : public p2p::IP2PCEGenericCB {
 public:
  struct Event {
    p2p::IP2PCEGenericCB* source;
    int code;
    int64_t at;
  };
  void processEvent(p2p::IP2PCEGenericCB* source, int event) override {
    {
      std::lock_guard lock(mutex_);
      events_.push_back({source, event, fnd::Clock::monotonicMs()});
    }
    fnd::RunLoop::main().wakeUp();
  }
  void processData(char* data, unsigned int length) override {
    {
      std::lock_guard lock(mutex_);
      packets_.emplace_back(data, length);
    }
    fnd::RunLoop::main().wakeUp();
  }
  std::vector<int> codes() const {
    std::lock_guard lock(mutex_);
    std::vector<int> out;
    for (const auto& e : events_) out.push_back(e.code);
    return out;
  }
  int count(int code) const {
    std::lock_guard lock(mutex_);
    int n = 0;
    for (const auto& e : events_) n += e.code == code ? 1 : 0;
    return n;
  }
  std::vector<Event> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }
  std::vector<std::string> packets() const {
    std::lock_guard lock(mutex_);
    return packets_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<Event> events_;
  std::vector<std::string> packets_;
};

// An Allocate sent over a plain blocking connection to the relay server:
// the port of the relay address in the answer's MAPPED-ADDRESS, 0 on failure.
inline uint16_t allocateRelayPort(uint16_t serverPort) {
  auto s = knet::socket::NewTCPSocket();
  if (knet::socket::Connect(s.get(), {0x7F000001, serverPort}, knet::socket::kNoTimeout) != 0) return 0;
  uint8_t request[256];
  int length = 0;
  p2p::P2PCETurnHelper::instance().buildAllocateRequest(request, sizeof request, &length, "token", 1, 0, 1, 0);
  knet::socket::Send(s.get(), request, length, 0);
  std::vector<uint8_t> answer;
  uint8_t chunk[256];
  while (p2p::KTurn::instance().messageLength(answer.data(), answer.size()) < 0) {
    knet::socket::PollDesc p{s.get(), knet::socket::NET_POLL_READ, 0};
    if (knet::socket::Poll(&p, 1, 5000) <= 0) return 0;
    const int n = knet::socket::Recv(s.get(), chunk, sizeof chunk, 0);
    if (n <= 0) return 0;
    answer.insert(answer.end(), chunk, chunk + n);
  }
  p2p::RelayMessage m;
  if (p2p::KTurn::instance().decode(answer.data(), answer.size(), m) != 0) return 0;
  return m.mappedAddress.port;
}

// Opens the SDK log at debug level into a fresh file for the test's life.
class LogLines {
 public:
  LogLines() {
    static int counter = 0;
    folder_ = fnd::Paths::tmp() / ("p2p-log-" + std::to_string(++counter));
    std::filesystem::remove_all(folder_);
    std::filesystem::create_directories(folder_);
    kcl::preferences::set("Logs_Path", fnd::Value((folder_ / "voice.log").string()));
    kcl::preferences::set("Logs_MaxFileLength", fnd::Value(int64_t{64} * 1024 * 1024));
    kcl::preferences::synchronize();
    kcl_log_handle h = 0;
    kcl_log_open(&h, "", 1, "");
    kcl_log_set_level(1);
  }
  ~LogLines() {
    kcl_log_close(0);
    kcl::preferences::remove("Logs_Path");
    kcl::preferences::remove("Logs_MaxFileLength");
    kcl::preferences::synchronize();
  }
  LogLines(const LogLines&) = delete;
  LogLines& operator=(const LogLines&) = delete;

  std::string text() const {
    std::ifstream in(folder_ / "voice_0.log", std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  bool contains(const std::string& needle) const { return text().find(needle) != std::string::npos; }

 private:
  std::filesystem::path folder_;
};

}  // namespace p2ptest
