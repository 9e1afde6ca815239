// The connection engine's hot paths, each against its bare reference: STUN
// encode and parse of a 100-byte binding answer against a copy of the same
// bytes; a 200-byte send through a connected local UDP channel against a
// plain sendto on the same socket (with the heap allocations per send
// counted); a loopback echo between two connections against a plain
// recvfrom/sendto echo loop and against an echo between two plain polling
// threads (the connections' own thread arrangement); the relay media over TCP framing packets and
// delivering them from stream segments of random sizes against a memcpy of
// the same bytes; and a 200-byte send through a connected relay channel
// with media over UDP against a plain send on the media's socket.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <new>
#include <random>
#include <thread>
#include <vector>

#include "fnd/run_loop.h"
#include "knet/socket.h"
#include "p2p/connection.h"
#include "p2p/relay_channel.h"
#include "p2p/relay_tcp_media.h"
#include "p2p/stun_message.h"
#include "p2p/timer_slot.h"
#include "relay_double/relay_double.h"
#include "ratio_reporter.h"

#include "allocation_counter.h"

namespace {

namespace ks = knet::socket;
using namespace p2p;

constexpr uint32_t kLoopback = 0x7F000001;
constexpr int kPacket = 200;

// A user that lets the benchmark wait for the engine's reports and counts
// (or echoes) the packets it receives.
class BenchUser : public IP2PCEConnectionCB {
 public:
  void onLocalConnectInfo(int, const P2PCEConnectInfoList* list) override {
    std::lock_guard<std::mutex> lock(mutex_);
    local_ = *list;
    detected_ = true;
    cond_.notify_all();
  }
  void onConnect(int result) override {
    std::lock_guard<std::mutex> lock(mutex_);
    connected_ = result == kConnectSucceeded;
    connectReported_ = true;
    cond_.notify_all();
  }
  void onData(const char* data, int length) override {
    if (echo) {
      echo->sendData(data, length);
      return;
    }
    received.fetch_add(1, std::memory_order_release);
    received.notify_one();
  }

  P2PCEConnectInfoList waitLocal() {
    std::unique_lock<std::mutex> lock(mutex_);
    cond_.wait_for(lock, std::chrono::seconds(10), [&] { return detected_; });
    return local_;
  }
  bool waitConnected() {
    std::unique_lock<std::mutex> lock(mutex_);
    cond_.wait_for(lock, std::chrono::seconds(10), [&] { return connectReported_; });
    return connected_;
  }

  P2PCEConnection* echo = nullptr;  // set: send every packet back through it
  std::atomic<uint64_t> received{0};

 private:
  std::mutex mutex_;
  std::condition_variable cond_;
  P2PCEConnectInfoList local_;
  bool detected_ = false;
  bool connected_ = false;
  bool connectReported_ = false;
};

P2PCEChannelList oneUdpChannel() {
  P2PCEChannel c;
  c.type = PCT_LocalUdp;
  c.localHost = "127.0.0.1";
  c.recvBufferSize = 1 << 18;
  c.sendBufferSize = 1 << 18;
  return {c};
}

// Starts a connection with one local UDP channel and returns its candidate.
P2PCEConnectInfoList detect(P2PCEConnection& connection, BenchUser& user) {
  connection.setCallback(&user);
  bool ok = true;
  connection.init(oneUdpChannel(), ok);
  connection.startLocalConnectInfo(5, ok);
  return user.waitLocal();
}

bool connectTo(P2PCEConnection& connection, BenchUser& user, const P2PCEConnectInfoList& remote) {
  bool ok = true;
  connection.connect(&remote, 5, false, ok);
  return ok && user.waitConnected();
}

sockaddr_in toSockaddr(const ks::NetAddr& a) {
  sockaddr_in s{};
  s.sin_family = AF_INET;
  s.sin_port = htons(a.port);
  s.sin_addr.s_addr = htonl(a.ip);
  return s;
}

// ---- STUN encode and parse ----

// A binding answer of exactly 100 bytes: header, four addresses and a
// 28-byte user name.
p2p::StunRecord answer100() {
  p2p::StunRecord r;
  r.msgType = p2p::kStunBindingResponse;
  for (int i = 0; i < 16; ++i) r.id[i] = static_cast<uint8_t>(i);
  auto addr = [](uint16_t port) { return p2p::StunAddressValue{0, 1, {port, 0x7F000001}}; };
  r.hasMappedAddress = true, r.mappedAddress = addr(1);
  r.hasSourceAddress = true, r.sourceAddress = addr(2);
  r.hasChangedAddress = true, r.changedAddress = addr(3);
  r.hasXorMappedAddress = true, r.xorMappedAddress = addr(4);
  r.hasUsername = true, r.username = p2p::makeStunText("0123456789abcdef0123456789ab");
  return r;
}

void BM_StunEncodeParse100(benchmark::State& state) {
  const p2p::StunRecord record = answer100();
  std::vector<uint8_t> buffer(2048);
  const int64_t batch = state.range(0);
  for (auto _ : state) {
    for (int64_t i = 0; i < batch; ++i) {
      size_t n = p2p::encodeStunRecord(record, buffer.data(), buffer.size(), {});
      auto parsed = p2p::parseStunRecord(buffer.data(), n);
      benchmark::DoNotOptimize(parsed);
    }
  }
  if (p2p::encodeStunRecord(record, buffer.data(), buffer.size(), {}) != 100) state.SkipWithError("not 100 bytes");
  state.SetItemsProcessed(state.iterations() * batch);
}

void BM_CopyMessage100(benchmark::State& state) {
  std::vector<uint8_t> source(100, 7), target(2048);
  const int64_t batch = state.range(0);
  for (auto _ : state) {
    for (int64_t i = 0; i < batch; ++i) {
      std::memcpy(target.data(), source.data(), source.size());
      benchmark::DoNotOptimize(target.data());
      benchmark::ClobberMemory();
    }
  }
  state.SetItemsProcessed(state.iterations() * batch);
}

BENCHMARK(BM_StunEncodeParse100)->Arg(100);
BENCHMARK(BM_CopyMessage100)->Arg(100);

// ---- A 200-byte send ----

// A connection whose one channel is connected to a sink that never reads
// (datagrams beyond its queue are dropped by the system, sends still succeed).
struct SendSetup {
  BenchUser user;
  P2PCEConnection connection;
  ks::FileDescPtr sink = ks::NewUDPSocket();
  ks::NetAddr sinkAddress;
  bool ready = false;

  SendSetup() {
    ks::Bind(sink.get(), {kLoopback, 0});
    ks::GetSockName(sink.get(), sinkAddress);
    detect(connection, user);
    P2PCEConnectInfo target;
    target.channelType = PCT_LocalUdp;
    target.host = "127.0.0.1";
    target.port = sinkAddress.port;
    ready = connectTo(connection, user, {target});
  }
  int channelFd() const { return connection.manager()->channelAt(0)->getSocket()->fd; }
};

void BM_ConnectionSend200(benchmark::State& state) {
  SendSetup setup;
  if (!setup.ready) {
    state.SkipWithError("connection did not connect");
    return;
  }
  char packet[kPacket] = {'\x80'};
  const uint64_t before = gAllocations.load();
  for (auto _ : state) {
    benchmark::DoNotOptimize(setup.connection.sendData(packet, kPacket));
  }
  const uint64_t allocations = gAllocations.load() - before;
  state.counters["allocs_per_send"] =
      benchmark::Counter(static_cast<double>(allocations) / static_cast<double>(state.iterations()));
  if (allocations != 0) state.SkipWithError("the send path allocated");
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ConnectionSend200);

void BM_RawSendto200(benchmark::State& state) {
  SendSetup setup;
  if (!setup.ready) {
    state.SkipWithError("connection did not connect");
    return;
  }
  const int fd = setup.channelFd();
  const sockaddr_in to = toSockaddr(setup.sinkAddress);
  char packet[kPacket] = {'\x80'};
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        ::sendto(fd, packet, kPacket, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RawSendto200);

// ---- A loopback echo ----

void BM_ConnectionEcho(benchmark::State& state) {
  BenchUser userA, userB;
  P2PCEConnection a, b;
  userB.echo = &b;
  auto candidatesA = detect(a, userA);
  auto candidatesB = detect(b, userB);
  if (!connectTo(a, userA, candidatesB) || !connectTo(b, userB, candidatesA)) {
    state.SkipWithError("connections did not connect");
    return;
  }
  char packet[kPacket] = {'\x80'};
  uint64_t expected = 0;
  for (auto _ : state) {
    a.sendData(packet, kPacket);
    ++expected;
    for (uint64_t got = userA.received.load(std::memory_order_acquire); got < expected;
         got = userA.received.load(std::memory_order_acquire)) {
      userA.received.wait(got, std::memory_order_acquire);
    }
  }
  state.SetItemsProcessed(state.iterations());
  a.close();
  b.close();
}
// An echo hands each packet between threads (and the system's loopback):
// the three echoes are timed by the process's processor time on one core,
// the threads taking turns (see bench/ratio_reporter.h). On the wall clock an echo waits, for each
// packet, for a busy machine to run the thread it woke, or for an idle core
// to wake up, and that wait set the figure.
BENCHMARK(BM_ConnectionEcho)->MeasureProcessCPUTime();

void BM_RawEcho(benchmark::State& state) {
  ks::FileDescPtr near = ks::NewUDPSocket(), far = ks::NewUDPSocket();
  ks::NetAddr nearAddress, farAddress;
  ks::Bind(near.get(), {kLoopback, 0});
  ks::Bind(far.get(), {kLoopback, 0});
  ks::GetSockName(near.get(), nearAddress);
  ks::GetSockName(far.get(), farAddress);
  const int farFd = far->fd, nearFd = near->fd;
  std::thread echo([farFd] {
    char buffer[2048];
    for (;;) {
      sockaddr_in from{};
      socklen_t len = sizeof from;
      const ssize_t n = ::recvfrom(farFd, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &len);
      if (n <= 1) return;  // a one-byte datagram ends the loop
      ::sendto(farFd, buffer, static_cast<size_t>(n), 0, reinterpret_cast<sockaddr*>(&from), len);
    }
  });
  const sockaddr_in to = toSockaddr(farAddress);
  char packet[kPacket] = {'\x80'};
  char reply[2048];
  for (auto _ : state) {
    ::sendto(nearFd, packet, kPacket, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    benchmark::DoNotOptimize(::recvfrom(nearFd, reply, sizeof reply, 0, nullptr, nullptr));
  }
  ::sendto(nearFd, packet, 1, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
  echo.join();
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RawEcho)->MeasureProcessCPUTime();

// The same echo in the shape the connections have: each end's packets are
// read by a thread of its own that polls its socket and a wake-up event (as
// each connection's network thread does), the far one sends them back and
// the near one counts them for the sending thread, which waits as in
// BM_ConnectionEcho. Three threads hand each packet on where BM_RawEcho has
// two; this is what the connections' echo costs without the engine.
void BM_RawPolledEcho(benchmark::State& state) {
  ks::FileDescPtr near = ks::NewUDPSocket(), far = ks::NewUDPSocket();
  ks::NetAddr nearAddress, farAddress;
  ks::Bind(near.get(), {kLoopback, 0});
  ks::Bind(far.get(), {kLoopback, 0});
  ks::GetSockName(near.get(), nearAddress);
  ks::GetSockName(far.get(), farAddress);
  const sockaddr_in toFar = toSockaddr(farAddress), toNear = toSockaddr(nearAddress);
  ::connect(near->fd, reinterpret_cast<const sockaddr*>(&toFar), sizeof toFar);
  ::connect(far->fd, reinterpret_cast<const sockaddr*>(&toNear), sizeof toNear);
  const int wake = ::eventfd(0, EFD_NONBLOCK);
  std::atomic<bool> running{true};
  std::atomic<uint64_t> received{0};
  auto poller = [&](int fd, bool echo) {
    char buffer[2048];
    while (running.load(std::memory_order_relaxed)) {
      pollfd set[2] = {{wake, POLLIN, 0}, {fd, POLLIN, 0}};
      if (::poll(set, 2, -1) <= 0 || (set[1].revents & POLLIN) == 0) continue;
      const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
      if (n <= 0) continue;
      if (echo) {
        ::send(fd, buffer, static_cast<size_t>(n), 0);
      } else {
        received.fetch_add(1, std::memory_order_release);
        received.notify_one();
      }
    }
  };
  std::thread farThread(poller, far->fd, true), nearThread(poller, near->fd, false);
  char packet[kPacket] = {'\x80'};
  uint64_t expected = 0;
  for (auto _ : state) {
    ::send(near->fd, packet, kPacket, 0);
    ++expected;
    for (uint64_t got = received.load(std::memory_order_acquire); got < expected;
         got = received.load(std::memory_order_acquire)) {
      received.wait(got, std::memory_order_acquire);
    }
  }
  running.store(false);
  const uint64_t one = 1;
  benchmark::DoNotOptimize(::write(wake, &one, sizeof one));
  farThread.join();
  nearThread.join();
  ::close(wake);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RawPolledEcho)->MeasureProcessCPUTime();

// ---- Relay media over TCP: framing and ring delivery ----

// Collects what the media sends into one stream buffer, without allocating.
class StreamSocket : public P2PCESocketImp_NSPR {
 public:
  int send(const char* data, int length) override {
    std::memcpy(stream.data() + used, data, static_cast<size_t>(length));
    used += static_cast<size_t>(length);
    return length;
  }
  std::vector<char> stream = std::vector<char>(1 << 20);
  size_t used = 0;
};

class CountingOwner : public IP2PCEGenericCB {
 public:
  void processEvent(IP2PCEGenericCB*, int) override {}
  void processData(char* data, unsigned int length) override {
    benchmark::DoNotOptimize(data);
    bytes += length;
    ++packets;
  }
  uint64_t packets = 0;
  uint64_t bytes = 0;
};

class BenchRtspMedia : public P2PCERtspMedia {
 public:
  BenchRtspMedia(IP2PCEGenericCB* owner, P2PCENetManager* manager)
      : P2PCERtspMedia(owner, nullptr, P2PCEConnectInfo{}, "token", 443, 1, manager, P2PCEChannel{}) {
    socket_ = sink;
    setConnected(true);
  }
  std::shared_ptr<StreamSocket> sink = std::make_shared<StreamSocket>();
};

// Segment sizes of a TCP receive: 1 to 3000 bytes, fixed per run.
std::vector<size_t> segmentSizes() {
  std::mt19937 random(7);
  std::vector<size_t> sizes(4096);
  for (auto& s : sizes) s = 1 + random() % 3000;
  return sizes;
}

constexpr int kFramingBatch = 64;

void BM_RelayTcpFramingRing(benchmark::State& state) {
  P2PCENetManager manager;
  CountingOwner owner;
  BenchRtspMedia media(&owner, &manager);
  const std::vector<size_t> sizes = segmentSizes();
  char packet[kPacket] = {'\x80'};
  size_t next = 0;
  uint64_t allocations = 0;
  for (auto _ : state) {
    media.sink->used = 0;
    const uint64_t before = tAllocations;
    for (int i = 0; i < kFramingBatch; ++i) media.write(packet, kPacket);
    char* stream = media.sink->stream.data();
    for (size_t at = 0; at < media.sink->used;) {
      const size_t n = std::min(sizes[next++ % sizes.size()], media.sink->used - at);
      media.processData(stream + at, static_cast<unsigned int>(n));
      at += n;
    }
    allocations += tAllocations - before;
  }
  manager.shutdown();
  if (owner.packets != static_cast<uint64_t>(state.iterations()) * kFramingBatch) state.SkipWithError("packets lost");
  state.counters["allocs_per_packet"] = benchmark::Counter(
      static_cast<double>(allocations) / static_cast<double>(state.iterations() * kFramingBatch));
  if (allocations != 0) state.SkipWithError("the framing path allocated");
  state.SetItemsProcessed(state.iterations() * kFramingBatch);
}
BENCHMARK(BM_RelayTcpFramingRing);

void BM_MemcpyFramedBytes(benchmark::State& state) {
  const std::vector<size_t> sizes = segmentSizes();
  std::vector<char> stream(1 << 20), out(1 << 20);
  char packet[kPacket] = {'\x80'};
  size_t next = 0;
  for (auto _ : state) {
    size_t used = 0;
    for (int i = 0; i < kFramingBatch; ++i) {
      std::memcpy(stream.data() + used + 4, packet, kPacket);
      used += kPacket + 4;
    }
    for (size_t at = 0; at < used;) {
      const size_t n = std::min(sizes[next++ % sizes.size()], used - at);
      std::memcpy(out.data() + at, stream.data() + at, n);
      at += n;
    }
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kFramingBatch);
}
BENCHMARK(BM_MemcpyFramedBytes);

// ---- A 200-byte send through a connected relay channel over UDP ----

class RelayOwner : public IP2PCEChannelCBBase {
 public:
  void onConnected(int, bool success) override { connected.store(success); }
  void onCheckRequestAnswered(int) override {}
  void onChannelData(int, const char*, int) override {}
  void onInfoDetected(int, const P2PCEConnectInfo*, bool result) override {
    detected.store(result ? 1 : -1);
  }
  std::atomic<int> detected{0};
  std::atomic<bool> connected{false};
};

struct RelaySendSetup {
  relaydouble::RelayDouble relay;
  std::unique_ptr<P2PCENetManager> manager = std::make_unique<P2PCENetManager>();
  RelayOwner owner;
  std::shared_ptr<P2PCERelayChannel> channel;
  bool ready = false;

  RelaySendSetup() {
    P2PCEChannel d;
    d.type = PCT_RelayUdp;
    d.serverHost = "127.0.0.1";
    d.serverPort = relay.tcpPort();
    d.relayRequestType = 2;
    d.sendBufferSize = 1 << 18;
    P2PCEConnectInfo local;
    local.channelType = PCT_RelayUdp;
    local.relayInfo = 2;
    channel = std::make_shared<P2PCERelayChannel>(d, local, 0, &owner, manager.get(), P2PCERelayChannel::kMediaUdp);
    onNetwork([&] { channel->detectConnectionInfo(); });
    if (!waitFor([&] { return owner.detected.load() != 0; }) || owner.detected.load() != 1) return;
    P2PCEConnectInfoList none;
    onNetwork([&] { channel->connect(&none, false, PIV_New, 0); });
    ready = waitFor([&] { return owner.connected.load(); });
  }
  ~RelaySendSetup() { manager->shutdown(); }

  static bool waitFor(const std::function<bool()>& done) {
    for (int i = 0; i < 1000 && !done(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return done();
  }
  void onNetwork(const std::function<void()>& fn) {
    std::atomic<bool> ran{false};
    P2PCETimerSlot slot(manager.get(), [&] {
      fn();
      ran.store(true);
    });
    slot.start(0);
    waitFor([&] { return ran.load(); });
  }
  int mediaFd() const { return channel->media()->socket()->getSocket()->fd; }
};

void BM_RelayChannelSend200(benchmark::State& state) {
  RelaySendSetup setup;
  if (!setup.ready) {
    state.SkipWithError("relay channel did not connect");
    return;
  }
  char packet[kPacket] = {'\x80'};
  const uint64_t before = tAllocations;
  for (auto _ : state) {
    benchmark::DoNotOptimize(setup.channel->sendData(packet, kPacket));
  }
  const uint64_t allocations = tAllocations - before;
  state.counters["allocs_per_send"] =
      benchmark::Counter(static_cast<double>(allocations) / static_cast<double>(state.iterations()));
  if (allocations != 0) state.SkipWithError("the send path allocated");
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RelayChannelSend200);

void BM_RawRelaySocketSend200(benchmark::State& state) {
  RelaySendSetup setup;
  if (!setup.ready) {
    state.SkipWithError("relay channel did not connect");
    return;
  }
  const int fd = setup.mediaFd();
  char packet[kPacket] = {'\x80'};
  for (auto _ : state) {
    benchmark::DoNotOptimize(::send(fd, packet, kPacket, 0));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RawRelaySocketSend200);

}  // namespace

int main(int argc, char** argv) {
  fnd::RunLoop::registerMainThread();
  return bench::runWithRatios(argc, argv,
                              {{"BM_StunEncodeParse100/100", "BM_CopyMessage100/100", 50},
                               {"BM_ConnectionSend200", "BM_RawSendto200", 1.5},
                               {"BM_ConnectionEcho/process_time", "BM_RawEcho/process_time", 1.5, true, true},
                               {"BM_ConnectionEcho/process_time", "BM_RawPolledEcho/process_time", 1.5, true, true},
                               {"BM_RelayTcpFramingRing", "BM_MemcpyFramedBytes", 10},
                               {"BM_RelayChannelSend200", "BM_RawRelaySocketSend200", 1.5}});
}
