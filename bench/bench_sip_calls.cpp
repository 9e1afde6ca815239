// Signalling paths of the call and registration utilities.
//
// Received UPDATE: the bytes of an in-call UPDATE framed, parsed, matched,
// routed to the call utility, answered 200 and reported as code 28, on the
// pumping owner's thread; against parsing those bytes and writing them out
// again with bare libosip2, both by the wall clock (goal: within 4x).
//
// Registrations: REGISTER, 401, the digest answer and 200 through the C
// interface against kamailio on loopback, one after the other; against sipp
// doing the same exchange with one call at a time (-l 1); each timed by the
// processor time it and kamailio use for a registration (goal: at most
// twice sipp's).
//
// Whole calls: INVITE, 100, 180, 200, ACK, BYE and 200, one call at a time,
// made by the call-session service over the signalling service through
// kamailio to an answering sipp; against a sipp caller making the same calls
// through the same kamailio to the same answering sipp, -l 1, its rate read
// from -trace_stat (goal: within 1.2x). Beside it, the median time from the
// call-session service's creation to its connected report (goal: 2.3 ms),
// and sipp's own INVITE-to-200 time, the same stretch of the reference's call.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <netinet/in.h>
#include <arpa/inet.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <atomic>
#include <sstream>
#include <thread>

#include "bodies.h"
#include "call_addresses.h"
#include "fnd/run_loop.h"
#include "kcl/kcl_callstat.h"
#include "peer_processes.h"
#include "ratio_reporter.h"
#include "runloop.h"
#include "service.h"
#include "sip/builders.h"
#include "st_protocol/records.h"
#include "st_session/st_session.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

// ---- Received UPDATE ----

class CountingTransport : public st_protocol::sip_transport {
 public:
  explicit CountingTransport(std::atomic<size_t>* writes) : writes_(writes) {}
  void write(const std::string&, const std::string&, int) override { ++*writes_; }
  void close() override {}

 private:
  std::atomic<size_t>* writes_;
};

struct Counts {
  std::mutex mutex;
  std::condition_variable changed;
  size_t by_code[64] = {};
  void* session = nullptr;
  // What the waiter waits for: it is woken once that is reached, not on
  // every report (a wake-up per report would time the harness, not the path).
  int awaited_code = -1;
  size_t awaited_count = 0;
  static void callback(int code, void* data, void* context) {
    auto* self = static_cast<Counts*>(context);
    std::lock_guard lock(self->mutex);
    if (code >= 0 && code < 64) ++self->by_code[code];
    if (code == st_protocol_register_incoming_session) self->session = static_cast<st_incoming_session*>(data)->session;
    if (code == self->awaited_code && self->by_code[code] >= self->awaited_count) self->changed.notify_all();
  }
  // Waits (up to five seconds) until `code` was reported `n` times.
  bool wait_for(int code, size_t n) {
    std::unique_lock lock(mutex);
    awaited_code = code;
    awaited_count = n;
    bool reached = changed.wait_for(lock, std::chrono::seconds(5), [&] { return by_code[code] >= n; });
    awaited_code = -1;
    return reached;
  }
};

sip::Message peer_request(const std::string& method, uint32_t cseq, const std::string& to_tag,
                          const std::string& branch = {}) {
  sip::RequestSpec spec;
  spec.method = method;
  spec.request_uri = "sip:alice@127.0.0.1:5061;transport=tcp";
  spec.from = "<sip:bob@10.0.0.5:443;transport=tcp>";
  spec.from_tag = "bob-from";
  spec.to = "<sip:alice@10.0.0.5:443;transport=tcp>";
  spec.to_tag = to_tag;
  spec.contact = "<sip:bob@10.0.0.9:5070;transport=tcp>";
  spec.call_id = "bench-call";
  spec.cseq = cseq;
  spec.via_host = "10.0.0.5";
  spec.via_port = 443;
  spec.branch = branch;
  return sip::make_request(spec);
}

// A service on its own machine thread with one connected incoming call.
struct ConnectedCall {
  std::atomic<size_t> writes{0};
  Counts counts;
  tag_service_handle* handle = nullptr;
  std::string our_tag;

  ConnectedCall() {
    tag_st_protocol_create_info info;
    info.thread = 1;
    static const char* kDomain = "example.com";
    info.sip_domain = {11, kDomain};
    info.session_timer = 1800;
    info.min_session_timer = 90;
    handle = st_protocol_create(&info);
    auto* s = st_protocol::from_handle(handle);
    s->runloop()->set_transport_factory([this](st_protocol::service*, const st_protocol::login_info&,
                                               const p2p::proxy_info&, std::weak_ptr<st_protocol::st_protocol_rsip_runloop>) {
      return std::make_unique<CountingTransport>(&writes);
    });
    st_protocol_register_callback(handle, &Counts::callback, &counts);
    st_protocol_set_notification_callback(handle, &Counts::callback, &counts);
    st_protocol_start(handle);
    on_machine([s] {
      st_protocol::login_info login;
      login.user = "alice";
      login.server_address = "10.0.0.5";
      s->system()->login() = login;
      s->runloop()->start(login);
    });
    sip::Message invite = peer_request("INVITE", 1, {});
    invite.set_session_expires({1800, ""});
    feed(invite.to_string());
    if (!counts.wait_for(st_protocol_register_incoming_session, 1)) return;
    on_machine([this, s] {
      st_protocol::session_params answer;
      s->sess_utl()->accept_invite(handle, counts.session, answer);
      st_protocol_rsip_sess_utl::tag_call_info record;
      s->sess_utl()->get_call_info("bench-call", record);
      our_tag = st_protocol::calls::tag_of(record.local_addr);
    });
    feed(peer_request("ACK", 1, our_tag).to_string());
    counts.wait_for(st_protocol_session_acknowledge, 1);
  }
  ~ConnectedCall() {
    st_protocol_stop(handle);
    st_protocol_destroy(handle);
  }
  void on_machine(std::function<void()> fn) {
    std::promise<void> done;
    st_protocol::from_handle(handle)->post_call([&] {
      fn();
      done.set_value();
    });
    done.get_future().wait();
  }
  void feed(const std::string& bytes) {
    on_machine([this, bytes] { st_protocol::from_handle(handle)->runloop()->process_incoming_data(bytes); });
  }
};

// UPDATE texts numbered on from `first` (the call takes none below the
// peer's last number) with fresh branches, made outside the timing.
std::vector<std::string> updates(const std::string& to_tag, size_t first, size_t n) {
  std::vector<std::string> out;
  out.reserve(n);
  for (size_t i = first; i < first + n; ++i) {
    out.push_back(peer_request("UPDATE", static_cast<uint32_t>(i + 2), to_tag, "z9hG4bKu" + std::to_string(i))
                      .to_string());
  }
  return out;
}

constexpr size_t kUpdates = 4096;

void BM_ReceivedUpdateAnswered(benchmark::State& state) {
  ConnectedCall call;
  if (call.counts.by_code[st_protocol_session_acknowledge] != 1) {
    state.SkipWithError("call not connected");
    return;
  }
  auto texts = updates(call.our_tag, 0, kUpdates);
  auto* owner = st_protocol::from_handle(call.handle);
  const size_t writes_before = call.writes;
  // Batches cross to the machine's thread once; each UPDATE is then framed,
  // matched and queued to the call utility, which answers and reports it.
  constexpr size_t kBatch = 256;
  size_t done = 0;
  while (state.KeepRunningBatch(kBatch)) {
    if (done > 0 && done % kUpdates == 0) {
      // The next texts, numbered on from the last.
      state.PauseTiming();
      texts = updates(call.our_tag, done, kUpdates);
      state.ResumeTiming();
    }
    const size_t first = done;
    owner->post_call([owner, &texts, first] {
      for (size_t i = 0; i < kBatch; ++i) owner->runloop()->process_incoming_data(texts[(first + i) % kUpdates]);
    });
    done += kBatch;
    if (!call.counts.wait_for(st_protocol_session_timer, done)) {
      state.SkipWithError("an UPDATE went unreported");
      break;
    }
  }
  if (call.writes - writes_before != done) state.SkipWithError("an UPDATE went unanswered");
  state.SetItemsProcessed(static_cast<int64_t>(done));
}
BENCHMARK(BM_ReceivedUpdateAnswered)->UseRealTime();

void BM_BareUpdateParseAndWrite(benchmark::State& state) {
  const auto texts = updates("tag", 0, kUpdates);
  sip::ensure_parser();
  size_t i = 0;
  for (auto _ : state) {
    const std::string& bytes = texts[i++ % kUpdates];
    osip_message_t* msg = nullptr;
    osip_message_init(&msg);
    osip_message_parse(msg, bytes.data(), bytes.size());
    char* text = nullptr;
    size_t length = 0;
    osip_message_to_str(msg, &text, &length);
    benchmark::DoNotOptimize(text);
    osip_free(text);
    osip_message_free(msg);
  }
  state.SetItemsProcessed(state.iterations());
}
// Timed by the wall clock, as the received side must be (its work runs on
// the machine's thread): a thread's CPU time leaves out the time the machine
// is shared away, which the other side's wall-clock time counts.
BENCHMARK(BM_BareUpdateParseAndWrite)->UseRealTime();

// ---- Registrations against kamailio ----

// kamailio for the whole run.
benchpeers::Kamailio& proxy_for_run() {
  static benchpeers::Kamailio proxy(MESSENGER_SOURCE_DIR, "kamailio");
  return proxy;
}

// The run's kamailio when it is up and sipp is installed; otherwise the
// benchmark is skipped with the reason and null is returned.
benchpeers::Kamailio* proxy_and_sipp(benchmark::State& state) {
  benchpeers::Kamailio& proxy = proxy_for_run();
  if (!proxy.up() || !benchpeers::installed("/usr/bin/sipp")) {
    state.SkipWithError("kamailio or sipp is not installed");
    return nullptr;
  }
  return &proxy;
}

struct Waiter {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<int> codes;
  static void callback(int code, void*, void* context) {
    auto* self = static_cast<Waiter*>(context);
    std::lock_guard lock(self->mutex);
    self->codes.push_back(code);
    self->changed.notify_all();
  }
  // The next code, or -1 after five seconds.
  int next() {
    std::unique_lock lock(mutex);
    if (!changed.wait_for(lock, std::chrono::seconds(5), [&] { return !codes.empty(); })) return -1;
    int code = codes.front();
    codes.erase(codes.begin());
    return code;
  }
};

// alice's signalling service on its own thread, started against the proxy;
// each registerOnce() is REGISTER, 401, the digest answer and 200.
struct AliceAtProxy {
  tag_service_handle* handle = nullptr;
  Waiter waiter;
  const std::string user = "alice", password = "secret", address = "127.0.0.1";
  st_login_info login;

  explicit AliceAtProxy(benchpeers::Kamailio& proxy) {
    tag_st_protocol_create_info info;
    info.thread = 1;
    static const char* kDomain = "127.0.0.1";
    info.sip_domain = {9, kDomain};
    handle = st_protocol_create(&info);
    st_protocol_register_callback(handle, &Waiter::callback, &waiter);
    st_protocol_start(handle);
    login.user = kcl::to_pod(user);
    login.password = kcl::to_pod(password);
    login.server_address = kcl::to_pod(address);
    login.server_port = proxy.port();
    login.expires = 3600;
  }
  ~AliceAtProxy() {
    st_protocol_stop(handle);
    st_protocol_destroy(handle);
  }
  AliceAtProxy(const AliceAtProxy&) = delete;
  AliceAtProxy& operator=(const AliceAtProxy&) = delete;

  bool registerOnce() {
    st_custom_params none;
    st_protocol_register(handle, &login, &none);
    int code = waiter.next();
    if (code == st_protocol_register_auhenticating) {
      st_auth_response auth;
      st_protocol_register_auth_response(handle, &auth);
      code = waiter.next();
    }
    return code == st_protocol_register_ok;
  }
};

// Both sides are timed by the processor time of the two processes at work,
// the registering client (or sipp) and kamailio, not by the wall clock: on
// a busy machine a registration waits, four times over, for each process
// to be run again, and that wait set the figure, while sipp's own rate is
// paced by its scheduler. The client's time is its whole process's (every
// thread); kamailio's is that of its every worker. The pair runs on one
// core, its threads taking turns (bench/ratio_reporter.h), kamailio's with
// them and sipp, started from there, too: hand-overs between the
// processes, like those between threads, cost what they cost on one core
// whatever else the machine runs.
const std::string kRegistrationMeasure = "client's and kamailio's processor time";

void BM_RegistrationsThroughCInterface(benchmark::State& state) {
  benchpeers::Kamailio* ready = proxy_and_sipp(state);
  if (!ready) return;
  benchpeers::Kamailio& proxy = *ready;
  benchpeers::SameCores alongside(proxy.processes());
  AliceAtProxy alice(proxy);
  constexpr int kBatch = 100;  // long enough that reading the times costs nothing in comparison
  double client = 0, kamailio = 0;
  for (auto _ : state) {
    const double proxy_before = proxy.cpu_seconds();
    const double own_before = benchpeers::own_cpu_seconds();
    bool ok = true;
    for (int i = 0; i < kBatch && ok; ++i) ok = alice.registerOnce();
    const double own = benchpeers::own_cpu_seconds() - own_before;
    const double proxy_cpu = proxy.cpu_seconds() - proxy_before;
    client += own;
    kamailio += proxy_cpu;
    state.SetIterationTime(own + proxy_cpu);
    if (!ok) {
      state.SkipWithError("registration failed");
      break;
    }
  }
  bench::timedOn(state, kRegistrationMeasure);
  const double registrations = static_cast<double>(state.iterations() * kBatch);
  state.counters["client_us"] = client * 1e6 / registrations;
  state.counters["kamailio_us"] = kamailio * 1e6 / registrations;
  state.SetItemsProcessed(state.iterations() * kBatch);
}
BENCHMARK(BM_RegistrationsThroughCInterface)->UseManualTime();

// The processor time sipp and kamailio used for one sipp run of `calls`
// registrations, one at a time; sipp's is negative when the run failed.
// sipp's own port is held until it ends (a calling sipp may never listen
// on it).
struct SippRun {
  double sipp = -1;
  double kamailio = 0;
};
SippRun sipp_registrations_cpu(benchpeers::Kamailio& proxy, int calls, const std::string& name) {
  const fs::path stats = proxy.dir() / ("sipp-stats-" + name + ".csv");
  const double proxy_before = proxy.cpu_seconds();
  benchpeers::HeldPort held(benchpeers::PortKind::Tcp);
  pid_t pid = benchpeers::spawn({"/usr/bin/sipp", "127.0.0.1:" + std::to_string(proxy.port()), "-sf",
                     std::string(MESSENGER_SOURCE_DIR) + "/tests/integration/sip/callee_registers.xml", "-t", "t1",
                     "-i", "127.0.0.1", "-p", std::to_string(held.port()), "-key", "contact_port", "5999", "-l",
                     "1", "-r", "100000", "-m", std::to_string(calls), "-nostdin", "-timeout", "60s",
                     "-timeout_error", "-trace_stat", "-stf", stats.string(), "-fd", "1"},
                    proxy.dir() / "sipp.log");
  SippRun run;
  double sipp = 0;
  const bool ok = benchpeers::ended_well(pid, sipp) && benchpeers::sipp_rate(stats) > 0;
  run.kamailio = proxy.cpu_seconds() - proxy_before;
  if (ok) run.sipp = sipp;
  return run;
}

// sipp's time for a registration leaves out its start and end (reading its
// scenario, opening its sockets and files): a run of kShort registrations
// is taken from a run of kCalls, as the client's batches leave out its
// creation.
void BM_SippRegistrations(benchmark::State& state) {
  benchpeers::Kamailio* ready = proxy_and_sipp(state);
  if (!ready) return;
  benchpeers::Kamailio& proxy = *ready;
  benchpeers::SameCores alongside(proxy.processes());
  constexpr int kCalls = 300, kShort = 30;
  int run = 0;
  double sipp = 0, kamailio = 0;
  for (auto _ : state) {
    const std::string n = std::to_string(++run);
    const SippRun brief = sipp_registrations_cpu(proxy, kShort, n + "-short");
    const SippRun full = brief.sipp < 0 ? SippRun{} : sipp_registrations_cpu(proxy, kCalls, n);
    const double time = full.sipp + full.kamailio - brief.sipp - brief.kamailio;
    if (full.sipp < 0 || time <= 0) {
      state.SkipWithError("sipp failed");
      break;
    }
    sipp += full.sipp - brief.sipp;
    kamailio += full.kamailio - brief.kamailio;
    state.SetIterationTime(time);
  }
  bench::timedOn(state, kRegistrationMeasure);
  const double registrations = static_cast<double>(state.iterations() * (kCalls - kShort));
  state.counters["sipp_us"] = sipp * 1e6 / registrations;
  state.counters["kamailio_us"] = kamailio * 1e6 / registrations;
  state.SetItemsProcessed(state.iterations() * (kCalls - kShort));
}
BENCHMARK(BM_SippRegistrations)->UseManualTime()->Iterations(1);

// ---- Whole calls against kamailio ----

const std::string kBenchScenarios = std::string(MESSENGER_SOURCE_DIR) + "/bench/sipp/";

// bob: a sipp registered at kamailio that rings and answers `calls` calls
// (100, 180, 200; ACK; BYE, 200); stopped with the callee.
class Callee : public benchpeers::SippCallee {
 public:
  Callee(const benchpeers::Kamailio& proxy, int calls, const fs::path& log)
      : SippCallee(MESSENGER_SOURCE_DIR, proxy, kBenchScenarios + "callee_rings_and_answers.xml", calls, "120s", log,
                   log) {}
};

tag_pod_string pod(const std::string& s) { return {static_cast<uint32_t>(s.size()), s.c_str()}; }

// One audio medium with PCMU, as the session layer offers it.
struct AudioOffer {
  st_protocol::media_data media;
  rmp::custom_params custom;
  st_session_media_params record;
  AudioOffer() {
    media.address = "127.0.0.1";
    st_protocol::media_info audio(st_media_audio);
    audio.port = 7000;
    audio.direction = st_direction_sendrecv;
    audio.address = "127.0.0.1";
    st_protocol::audio_codec_info pcmu;
    pcmu.payload_type = 0;
    pcmu.name = "PCMU";
    pcmu.clock_rate = 8000;
    audio.audio_codecs->items = {pcmu};
    media.medias.items.push_back(audio);
    media.to_media_params(record.media);
    custom.to_custom_params(record.custom);
  }
};

// Whole calls made as the SDK makes them: a call-session service on its own
// thread with a call-statistics service of its own, over the signalling
// service logged in at kamailio. Each call is created, started and offered,
// hung up once connected and destroyed once released, one after the other.
// Besides calls per second: the median of creation to the connected report.
void BM_CallsThroughCallSession(benchmark::State& state) {
  benchpeers::Kamailio* ready = proxy_and_sipp(state);
  if (!ready) return;
  benchpeers::Kamailio& proxy = *ready;
  Callee bob(proxy, 1000000, proxy.dir() / "callee-ours.log");
  if (!bob.up()) {
    state.SkipWithError("bob's sipp did not start");
    return;
  }
  AliceAtProxy alice(proxy);
  const bool loggedIn = alice.registerOnce();
  if (!loggedIn) state.SkipWithError("alice did not log in");
  const std::string& user = alice.user;
  const std::string name = "Alice", callee = "bob", callee_name = "Bob";

  AudioOffer offer;
  Waiter call;
  std::vector<double> to_connected_us;
  for (auto _ : state) {
    if (!loggedIn) break;
    tag_service_handle* stats = callstat_create();
    tag_st_session_create_info info;
    info.own_thread = 1;
    info.protocol_handle = alice.handle;
    info.direction = 1;
    const std::string* texts[4] = {&user, &name, &callee, &callee_name};
    for (int i = 0; i < 4; ++i) info.party_text[i] = pod(*texts[i]);
    info.callstat_handle = stats;
    const auto made = std::chrono::steady_clock::now();
    tag_service_handle* h = st_session_create(&info);
    st_session_register_callback(h, &Waiter::callback, &call);
    st_session_start(h);
    st_session_make_outgoing(h, &offer.record);
    int report = call.next();
    while (report == st_session_trying || report == st_session_ringing) report = call.next();
    to_connected_us.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - made).count());
    bool released = false;
    if (report == st_session_connected) {
      st_session_local_release(h);
      while ((report = call.next()) == st_session_acknowledged) {
      }
      released = report == st_session_released;
    }
    st_session_stop(h);
    st_session_destroy(h);
    callstat_destroy(stats);
    if (!released) {
      state.SkipWithError("a call was not connected and released");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["create_to_connected_us"] = bench::median(to_connected_us);
}
BENCHMARK(BM_CallsThroughCallSession)->UseRealTime();

// sipp's mean INVITE-to-200 time (response time 1 of its statistics file,
// "hh:mm:ss:micros" on sipp's millisecond clock) in microseconds; -1 without it.
double sipp_invite_to_200_us(const fs::path& stats) {
  const std::string text = benchpeers::sipp_stat(stats, "ResponseTime1(C)");
  int h = 0, m = 0, s = 0;
  long micros = 0;
  if (std::sscanf(text.c_str(), "%d:%d:%d:%ld", &h, &m, &s, &micros) != 4) return -1;
  return ((h * 60.0 + m) * 60.0 + s) * 1e6 + static_cast<double>(micros);
}

// The same calls by a sipp caller through the same kamailio to the same
// answering sipp, one call at a time (-l 1); its rate read from its
// -trace_stat file, and beside it its own INVITE-to-200 time, the part of
// the call the creation-to-connected figure of ours compares with.
void BM_SippCalls(benchmark::State& state) {
  benchpeers::Kamailio* ready = proxy_and_sipp(state);
  if (!ready) return;
  benchpeers::Kamailio& proxy = *ready;
  constexpr int kCalls = 300;
  int run = 0;
  double invite_to_200_us = -1;
  for (auto _ : state) {
    const std::string n = std::to_string(++run);
    Callee bob(proxy, kCalls, proxy.dir() / ("callee-sipp-" + n + ".log"));
    const fs::path stats = proxy.dir() / ("sipp-call-stats-" + n + ".csv");
    pid_t caller = -1;
    // The caller's own port, held until it ends.
    benchpeers::HeldPort held_caller(benchpeers::PortKind::Tcp);
    if (bob.up()) {
      caller = benchpeers::spawn(
          {"/usr/bin/sipp", "127.0.0.1:" + std::to_string(proxy.port()), "-sf",
           kBenchScenarios + "caller_times_setup.xml", "-t", "t1", "-i", "127.0.0.1", "-p",
           std::to_string(held_caller.port()), "-l", "1", "-r", "100000", "-m", std::to_string(kCalls),
           "-nostdin", "-timeout", "60s", "-timeout_error", "-trace_stat", "-stf", stats.string(), "-fd", "1"},
          proxy.dir() / ("caller-sipp-" + n + ".log"));
    }
    const bool caller_ok = benchpeers::ended_well(caller);
    const bool callee_ok = caller_ok && bob.ended_well();
    const double rate = benchpeers::sipp_rate(stats);
    if (!caller_ok || !callee_ok || rate <= 0) {
      state.SkipWithError("sipp failed");
      break;
    }
    invite_to_200_us = sipp_invite_to_200_us(stats);
    state.SetIterationTime(kCalls / rate);
  }
  state.SetItemsProcessed(state.iterations() * kCalls);
  state.counters["invite_to_200_us"] = invite_to_200_us;
}
BENCHMARK(BM_SippCalls)->UseManualTime()->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
  fnd::RunLoop::registerMainThread();
  return bench::runWithRatios(argc, argv,
                              {{"BM_ReceivedUpdateAnswered/real_time", "BM_BareUpdateParseAndWrite/real_time", 4},
                               {"BM_RegistrationsThroughCInterface/manual_time", "BM_SippRegistrations/iterations:1/manual_time", 2, true, true},
                               {"BM_CallsThroughCallSession/real_time", "BM_SippCalls/iterations:1/manual_time", 1.2}},
                              {{"call-session creation to connected, median", "BM_CallsThroughCallSession/real_time",
                                "create_to_connected_us", 1, "us", 2300}});
}
