// The stream channels' hot paths against their bare references: a 200-byte
// rm_network_send through a connected component against a plain sendto on a
// UDP socket of the same kind (heap allocations per send counted), and
// building and decoding six candidate texts against plain concatenation of
// the same fields.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>

#include "fnd/run_loop.h"
#include "kcl/settings.h"
#include "ratio_reporter.h"
#include "rm_network/network_config.h"
#include "rm_network/rm_network.h"
#include "rm_network/system.h"

#include "allocation_counter.h"

namespace {

// Sets up two pairs of benchmarks, each a component path beside a hand-written reference doing
// comparable work. For the send pair, a fixture takes a stream through create, start, channel
// building and connect, running the main loop between steps until the event callback has set a
// flag. The timed loop then sends to a socket that only absorbs packets. The text pair shares one
// candidate list, which is built before timing starts, so neither side is charged for it. The main
// function registers the main thread first, then runs everything as named pairs, each with a
// ratio.
constexpr int kPacket = 200;

// A UDP socket on loopback that never reads: the destination of both sends.
struct Sink {
  int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in address{};
  Sink() {
    // The port stays 0 here, so bind picks a free one and getsockname writes it back into
    // `address`, where both senders find it.
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(0x7F000001);
    socklen_t n = sizeof address;
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &n);
  }
  ~Sink() { ::close(fd); }
};

// `context` is the two-element flag array: [0] becomes 1 once connection info arrives, [1] becomes
// 1 for status code 0 and -1 for any other code. As both outcomes are nonzero, a failed connect
// ends the wait at once instead of using up its 10 seconds.
void on_event(int code, void* data, void* context) {
  if (code == RM_NETWORK_CONNECTION_INFO) static_cast<std::atomic<int>*>(context)[0].store(1);
  if (code == RM_NETWORK_CONNECTION_STATUS) {
    const auto* s = static_cast<const tag_rm_network_connection_status*>(data);
    static_cast<std::atomic<int>*>(context)[1].store(s->code == 0 ? 1 : -1);
  }
}

// One stream whose RTP component is connected, without ICE, to the sink.
struct Connected {
  Sink sink;
  tag_service_handle* rtp = nullptr;
  tag_service_handle* rtcp = nullptr;
  // Handed to the callback by address, so it has to outlive the stream: the destructor's body
  // stops and releases both handles before any member goes.
  std::atomic<int> flags[2] = {0, 0};
  bool ready = false;

  Connected() {
    // Every name resolves to loopback, so setup needs no DNS. The lookup is set on a shared
    // instance and is not put back afterwards.
    rm_network::network_config::instance().set_lookup(
        [](const std::string&, int) { return std::optional(std::vector<std::string>{"127.0.0.1"}); });
    const std::string local = "127.0.0.1";
    tag_rm_network_create_info info;
    info.profile.local.ice_version = 1;
    info.profile.local.is_callee = 1;  // no relay allocation
    info.profile.remote.ice_version = 1;
    info.profile.stun_address = kcl::to_pod(local);
    info.profile.stun_port = 9;
    info.profile.relay_address = kcl::to_pod(local);
    info.profile.local_address = kcl::to_pod(local);
    info.profile.channel_mode = 1;
    tag_rm_network_handles* handles = rm_network_create(&info);
    if (!handles) return;
    rtp = handles->rtp;
    rtcp = handles->rtcp;
    // Only the struct that carried the two handles is freed; the handles themselves stay in use
    // until the destructor.
    std::free(handles);
    rm_network_register_callback(rtp, on_event, flags);
    rm_network_start(rtp);
    rm_network_build_channel(rtp, nullptr, 1000);
    if (!fnd::RunLoop::main().runUntil([&] { return flags[0].load() != 0; }, fnd::Ms(10000))) return;
    rm_network_change_conn_mode(rtp, 3);
    tag_rm_network_peer_info peer;
    peer.text = kcl::to_pod(local);
    // The sink's port is in network byte order, while the peer info takes it in host order.
    peer.port = ntohs(sink.address.sin_port);
    rm_network_connect(rtp, &peer, 1000);
    // Waiting for nonzero accepts a failure too, hence the second test for exactly 1. An early
    // return above leaves `ready` false.
    ready = fnd::RunLoop::main().runUntil([&] { return flags[1].load() != 0; }, fnd::Ms(10000)) && flags[1] == 1;
  }
  ~Connected() {
    // A handle is null when creation failed, and is then skipped.
    for (auto* h : {rtcp, rtp}) {
      if (!h) continue;
      rm_network_stop(h);
      rm_network_release(h);
    }
  }
};

void BM_RmNetworkSend200(benchmark::State& state) {
  Connected c;
  if (!c.ready) {
    state.SkipWithError("the component did not connect");
    return;
  }
  char bytes[kPacket] = {'\x80'};
  const tag_pod_string packet{kPacket, bytes};
  // Read after connecting, so the setup's allocations stay out of the figure per send.
  const uint64_t before = gAllocations.load();
  for (auto _ : state) benchmark::DoNotOptimize(rm_network_send(c.rtp, &packet));
  const uint64_t allocations = gAllocations.load() - before;
  state.counters["allocs_per_send"] =
      benchmark::Counter(static_cast<double>(allocations) / static_cast<double>(state.iterations()));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RmNetworkSend200);

void BM_RawSendto200(benchmark::State& state) {
  Sink sink;
  const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  char bytes[kPacket] = {'\x80'};
  for (auto _ : state) {
    benchmark::DoNotOptimize(::sendto(fd, bytes, kPacket, 0, reinterpret_cast<const sockaddr*>(&sink.address),
                                      sizeof sink.address));
  }
  ::close(fd);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RawSendto200);

p2p::P2PCEConnectInfoList six_candidates() {
  p2p::P2PCEConnectInfoList list;
  const p2p::P2PCEChannelType types[] = {p2p::PCT_LocalUdp, p2p::PCT_LocalUdp, p2p::PCT_Stun,
                                         p2p::PCT_Stun,     p2p::PCT_RelayTcp, p2p::PCT_LocalUdp};
  for (int i = 0; i < 6; ++i) {
    p2p::P2PCEConnectInfo c;
    c.channelType = types[i];
    c.host = "192.168.10." + std::to_string(10 + i);
    c.port = static_cast<uint16_t>(40000 + i);
    c.tid = "A1B2C3D" + std::to_string(i);
    c.password = "E5F6A7B" + std::to_string(i);
    c.sessionID = "sid-" + std::to_string(i);
    list.push_back(c);
  }
  return list;
}

void BM_CandidateTextsBuildDecode6(benchmark::State& state) {
  const auto list = six_candidates();
  kcl::smx::event_queue queue;
  rm_network::system s(queue);
  for (auto _ : state) {
    // A fresh component each time: the relay candidate is published again.
    s.relay_owner = false;
    s.default_port = 0;
    rm_network::comp_info out;
    s.build_component_list(&list, out);
    for (const auto& [name, value] : out.params.headers()) {
      // The built headers are filtered by name, so only candidate texts are decoded.
      if (name != "candidate") continue;
      rm_network::ice_comp_info d;
      rm_network::system::decode_component(d, value.c_str());
      benchmark::DoNotOptimize(d.port);
    }
  }
  // One item is a whole list of six candidates, here and in the concatenation, so their rates
  // compare directly.
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CandidateTextsBuildDecode6);

void BM_ConcatenateFields6(benchmark::State& state) {
  const auto list = six_candidates();
  for (auto _ : state) {
    for (const auto& c : list) {
      // The literals stand in for the fixed parts of a candidate text; only the tid, password,
      // host and port vary.
      std::string text = c.tid + " 1 " + c.password + " UDP 1 " + c.host + " " + std::to_string(c.port) +
                         " channel-type 1";
      benchmark::DoNotOptimize(text.data());
    }
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ConcatenateFields6);

}  // namespace

int main(int argc, char** argv) {
  fnd::RunLoop::registerMainThread();
  // The pairs refer to benchmarks by name as strings, so renaming a benchmark means changing it
  // here too.
  return bench::runWithRatios(argc, argv,
                              {{"BM_RmNetworkSend200", "BM_RawSendto200", 1.5},
                               {"BM_CandidateTextsBuildDecode6", "BM_ConcatenateFields6", 5}});
}
