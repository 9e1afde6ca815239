// Call set-up through the SDK's C interface against the INVITE-to-200 of
// two sipp programs (goal: within 10x).
//
// Ours: alice and bob, two SDK services of this process, logged in through
// kamailio (the SDK's login, the proxy also the call server) with stund for
// address discovery and the relay double for relayed candidates. Alice
// places calls to bob one after the other; bob's callback acknowledges and
// accepts each at once, each side acknowledges the connect request. A
// set-up is timed from kmsdk_initiate_outgoing_session to alice's state 5
// (the 200 arrived). Beside it: the shares of the set-up spent in the call server's
// relay allocation (state 1 to 2), in discovery until the INVITE reached bob
// (state 2 to bob's incoming call), and from there to alice's 200; and the
// heap allocations of a whole call (all threads). Left out of the time: the
// ACK and connect that follow the 200, the hang-up and the release.
//
// Reference: sipp calls a registered sipp through kamailio, one call at a
// time; the callee answers each INVITE with 200 at once and the caller hangs
// up at once. Its time per call is sipp's own INVITE-to-200, from the times
// of its message trace (the INVITE sent, its 200 received): the same stretch
// of the call as ours, but with nothing before the INVITE, where ours
// allocates a relay and discovers its addresses (their shares are printed
// beside ours). Left out of it: the ACK, the BYE and its 200, and sipp's
// pacing between calls; the rate of sipp's whole calls is printed beside it
// (whole_calls_per_second). Writing the trace costs sipp a little in each
// call, the 100 Trying's line included: the reference reads a little slow.
#include <benchmark/benchmark.h>

#include <chrono>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "allocation_counter.h"
#include "fnd/paths.h"
#include "fnd/run_loop.h"
#include "kmsdk/kmsdk.h"
#include "kmsdk_c_party.h"
#include "kmsdk_server_prefs.h"
#include "relay_double/relay_double.h"
#include "peer_processes.h"
#include "ratio_reporter.h"

namespace {

namespace fs = std::filesystem;
using benchpeers::HeldPort;
using benchpeers::PortKind;
using benchpeers::spawn;

const std::string kSippScenarios = std::string(MESSENGER_SOURCE_DIR) + "/bench/sipp/";

// The mean of the caller's INVITE-to-200 times in sipp's message trace
// (-trace_msg), in milliseconds; -1 without any. Each message is logged
// under a line of dashes, the date and the time to the microsecond, then
// "TCP message sent" or "received", a blank line and the message: a call
// is timed from its INVITE sent to the first 200 received for an INVITE
// (sipp's -trace_rtt times it on sipp's own clock, which moves in whole
// milliseconds per turn of its loop and reads 0 for nearly every call).
double sipp_mean_invite_to_200_ms(const fs::path& messages) {
  std::ifstream in(messages);
  std::string line;
  double sum = 0, at = 0, invite_at = -1;
  int count = 0;
  bool sent = false, start_line = false, ok_response = false;
  const std::string dashes(47, '-');
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.compare(0, dashes.size(), dashes) == 0) {
      // "... 2026-12-15 07:34:16.450867": seconds of the day.
      const size_t time = line.rfind(' ');
      int h = 0, m = 0;
      double sec = 0;
      if (time == std::string::npos || std::sscanf(line.c_str() + time + 1, "%d:%d:%lf", &h, &m, &sec) != 3) continue;
      at = h * 3600.0 + m * 60.0 + sec;
      sent = start_line = ok_response = false;
    } else if (line.rfind("TCP message ", 0) == 0) {
      sent = line.rfind("TCP message sent", 0) == 0;
      start_line = true;
    } else if (start_line && !line.empty()) {
      start_line = false;
      if (sent && line.rfind("INVITE ", 0) == 0) invite_at = at;
      ok_response = !sent && line.rfind("SIP/2.0 200", 0) == 0;
    } else if (ok_response && invite_at >= 0 && line.rfind("CSeq:", 0) == 0 &&
               line.find("INVITE") != std::string::npos) {
      double took = at - invite_at;
      if (took < 0) took += 24 * 3600.0;  // past midnight
      sum += took * 1000;
      ++count;
      invite_at = -1;
      ok_response = false;
    }
  }
  return count ? sum / count : -1;
}

void BM_SippCallSetUps(benchmark::State& state) {
  benchpeers::Kamailio proxy(MESSENGER_SOURCE_DIR, "kamailio-sipp");
  if (!proxy.up() || !benchpeers::installed("/usr/bin/sipp")) {
    state.SkipWithError("kamailio or sipp is not installed");
    return;
  }
  constexpr int kCalls = 300;
  const std::string remote = "127.0.0.1:" + std::to_string(proxy.port());
  int run = 0;
  double invite_to_200_ms = 0, whole_calls_per_second = 0;
  for (auto _ : state) {
    const fs::path dir = proxy.dir() / ("run-" + std::to_string(++run));
    fs::create_directories(dir);
    // bob registers the port his answering sipp listens on, then answers.
    benchpeers::SippCallee callee(MESSENGER_SOURCE_DIR, proxy, kSippScenarios + "callee_answers_at_once.xml", kCalls,
                                  "60s", dir / "register.log", dir / "callee.log");
    if (!callee.up()) {
      state.SkipWithError("bob's sipp did not register or listen");
      break;
    }
    const fs::path stats = dir / "stats.csv";
    const fs::path messages = dir / "messages.log";
    // The caller's files go to its working folder.
    pid_t caller = -1;
    HeldPort held_caller(PortKind::Tcp);
    {
      const fs::path back = fs::current_path();
      fs::current_path(dir);
      caller = spawn({"/usr/bin/sipp", remote, "-sf", kSippScenarios + "caller_times_setup.xml", "-t", "t1", "-i",
                      "127.0.0.1", "-p", std::to_string(held_caller.port()), "-l", "1", "-r", "100000", "-m",
                      std::to_string(kCalls), "-nostdin", "-timeout", "60s", "-timeout_error", "-trace_stat", "-stf",
                      stats.string(), "-fd", "1", "-trace_msg", "-message_file", messages.string()},
                     dir / "caller.log");
      fs::current_path(back);
    }
    const bool caller_ok = benchpeers::ended_well(caller);
    const bool callee_ok = callee.ended_well();
    const double rate = benchpeers::sipp_rate(stats);
    if (!caller_ok || !callee_ok || rate <= 0) {
      state.SkipWithError("sipp failed");
      break;
    }
    invite_to_200_ms = sipp_mean_invite_to_200_ms(messages);
    if (invite_to_200_ms <= 0) {
      state.SkipWithError("sipp timed no INVITE to its 200");
      break;
    }
    whole_calls_per_second = rate;
    state.SetIterationTime(kCalls * invite_to_200_ms / 1000);
  }
  state.SetItemsProcessed(state.iterations() * kCalls);
  state.counters["invite_to_200_ms"] = invite_to_200_ms;
  state.counters["whole_calls_per_second"] = whole_calls_per_second;
}
BENCHMARK(BM_SippCallSetUps)->UseManualTime()->Iterations(1);

// ---- The SDK's requests as the application makes them ----

void* sdk_create_call(tag_service_handle* h, const std::string& local, const std::string& remote) {
  kmsdk_session_create_info info{};
  info.kind = 1;
  info.local_identity = kmsdkc::text(local);
  info.remote_identity = kmsdkc::text(remote);
  return kmsdk_create_session(h, &info);
}

// ---- Ours ----

int64_t setup_now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// One party: its SDK service and what its callback saw of the current call.
struct SetUpParty {
  explicit SetUpParty(std::string name) : user(std::move(name)) {}
  std::string user;
  tag_service_handle* sdk = nullptr;
  std::atomic<bool> logged_in{false};
  std::atomic<void*> incoming{nullptr};
  std::atomic<int64_t> at_state1{0}, at_state2{0}, at_state5{0}, at_incoming{0};
  std::atomic<bool> connected{false}, released{false};

  void reset_call() {
    incoming = nullptr;
    at_state1 = at_state2 = at_state5 = at_incoming = 0;
    connected = released = false;
  }

  // On the party's SDK thread.
  static void on_report(void* session, int code, void* data, void* context) {
    auto* self = static_cast<SetUpParty*>(context);
    switch (code) {
      case 1:
        if (static_cast<const kmsdk_event_system_data*>(data)->status == 2) self->logged_in = true;
        break;
      case 2:
        kmsdkc::answer_challenge(self->sdk, self->user);
        break;
      case 7:
        self->at_incoming = setup_now_ns();
        self->incoming = session;
        kmsdk_incoming_ack(self->sdk, session);
        kmsdk_accept_incoming(self->sdk, session);
        break;
      case 5: {
        const int32_t state = static_cast<const kmsdk_event_call_status_data*>(data)->state;
        if (state == 1) self->at_state1 = setup_now_ns();
        if (state == 2) self->at_state2 = setup_now_ns();
        if (state == 5) {
          self->at_state5 = setup_now_ns();
          kmsdk_connect_ack(self->sdk, session, 1);
        }
        if (state == 6) self->connected = true;
        if (state == 11) self->released = true;
        break;
      }
      default:
        break;
    }
  }
};

// Turns the main run loop (the SDK's timers and network work) until `done`
// holds; false after `limit_ms`.
bool setup_until(const std::function<bool()>& done, int limit_ms = 20000) {
  return fnd::RunLoop::main().runUntil(done, fnd::Ms(limit_ms));
}

// The servers, the preferences naming them, and both parties logged in.
class SetUpRig {
 public:
  SetUpRig() : proxy_(MESSENGER_SOURCE_DIR, "kamailio-sdk", {"SDK_LOGIN", "CALL_SERVER"}) {
    if (!proxy_.up() || !stund_.up()) return;
    home_ = proxy_.dir() / "home";
    fnd::Paths::setHome(home_);
    kmsdkc::write_server_preferences(proxy_.port(), stund_.server_text(), relay_.tcpPort());
    for (SetUpParty* p : {&alice, &bob}) {
      p->sdk = kmsdkc::create(p->user, p->user + "/r1");
      if (!p->sdk) return;
      kmsdk_register_callback(p->sdk, &SetUpParty::on_report, p);
      kmsdk_start(p->sdk);
    }
    ready_ = setup_until([&] { return alice.logged_in && bob.logged_in; });
  }
  ~SetUpRig() {
    for (SetUpParty* p : {&alice, &bob}) {
      if (!p->sdk) continue;
      kmsdk_stop(p->sdk);
      kmsdk_unregister_callback(p->sdk, &SetUpParty::on_report, p);
      kmsdk_destroy(p->sdk);
    }
  }
  bool ready() const { return ready_; }

  SetUpParty alice{"alice"};
  SetUpParty bob{"bob"};

 private:
  benchpeers::Kamailio proxy_;
  benchpeers::Stund stund_;
  relaydouble::RelayDouble relay_;
  fs::path home_;
  bool ready_ = false;
};

void BM_KmsdkCallSetUps(benchmark::State& state) {
  SetUpRig rig;
  if (!rig.ready()) {
    state.SkipWithError("kamailio or stund is missing, or the login failed");
    return;
  }
  SetUpParty& alice = rig.alice;
  SetUpParty& bob = rig.bob;
  double setup_ns = 0, allocation_ns = 0, discovery_ns = 0, invite_ns = 0;
  uint64_t allocations = 0;
  for (auto _ : state) {
    alice.reset_call();
    bob.reset_call();
    const uint64_t allocations_before = gAllocations.load();
    void* call = sdk_create_call(alice.sdk, "alice", "bob");
    const int64_t start = setup_now_ns();
    kmsdk_initiate_outgoing_session(alice.sdk, call);
    if (!setup_until([&] { return alice.at_state5.load() != 0; })) {
      state.SkipWithError("the call was not answered");
      break;
    }
    const int64_t answered = alice.at_state5;
    state.SetIterationTime(static_cast<double>(answered - start) / 1e9);
    setup_ns += static_cast<double>(answered - start);
    allocation_ns += static_cast<double>(alice.at_state2 - alice.at_state1);
    discovery_ns += static_cast<double>(bob.at_incoming - alice.at_state2);
    invite_ns += static_cast<double>(answered - bob.at_incoming);
    // Connected on both sides, hung up, released on both sides, destroyed.
    const bool ended = setup_until([&] { return alice.connected && bob.connected; }) &&
                       (kmsdk_hangup(alice.sdk, call), setup_until([&] { return alice.released && bob.released; }));
    kmsdk_destroy_session(alice.sdk, call);
    kmsdk_destroy_session(bob.sdk, bob.incoming);
    allocations += gAllocations.load() - allocations_before;
    if (!ended) {
      state.SkipWithError("the call did not end");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
  if (setup_ns > 0) {
    state.counters["allocation_share"] = allocation_ns / setup_ns;
    state.counters["discovery_share"] = discovery_ns / setup_ns;
    state.counters["invite_to_200_share"] = invite_ns / setup_ns;
  }
  if (state.iterations() > 0)
    state.counters["allocations_per_call"] = static_cast<double>(allocations) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_KmsdkCallSetUps)->UseManualTime()->Iterations(30);

}  // namespace

int main(int argc, char** argv) {
  fnd::RunLoop::registerMainThread();
  return bench::runWithRatios(argc, argv,
                              {{"BM_KmsdkCallSetUps/iterations:30/manual_time", "BM_SippCallSetUps/iterations:1/manual_time", 10}});
}
