// The registration service's relay of an incoming call: an offer of two media
// with eight codecs and ten candidate attributes, reported by the signalling
// service as code 7, posted through the registration machine and reported to
// the owner as code 7 (relays per second); against converting the same record
// and calling the owner directly (goal: within 3x). A third run relays
// 100,000 offers and states the resident-memory growth.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "fnd/run_loop.h"
#include "ratio_reporter.h"
#include "st_protocol/records.h"
#include "st_reg/signalling.h"
#include "st_reg/config.h"

namespace {

// The result holds only the length and the pointer, so the text must outlive every record built
// from it; the callers here pass string literals, which do. The length leaves out the terminating
// null: "PCMU" gives 4.
tag_pod_string pod(const char* s) { return {static_cast<uint32_t>(std::strlen(s)), s}; }

// The offer of an incoming INVITE as the signalling service reports it.
struct Offer {
  st_audio_codec_info audio[4] = {{0, pod("PCMU"), 8000, 1, {}}, {8, pod("PCMA"), 8000, 1, {}},
                                  {18, pod("G729"), 8000, 1, pod("annexb=no")},
                                  {101, pod("telephone-event"), 8000, 0, pod("0-15")}};
  st_audio_codec_info video[4] = {{96, pod("H264"), 90000, 1, pod("profile-level-id=42e01f")},
                                  {97, pod("H263-1998"), 90000, 1, {}}, {98, pod("VP8"), 90000, 1, {}},
                                  {99, pod("H263"), 90000, 1, {}}};
  // The media records point at these arrays and the call record points at media, all inside this
  // one object. A copied or moved Offer would still point into the old one, so it is built in
  // place and passed by reference.
  tag_st_pair audio_attrs[5], video_attrs[5];
  st_media_info media[2];
  st_incoming_session record;
  int session = 0;

  Offer() {
    const char* candidates[5] = {"1 1 UDP 2130706431 10.0.0.1 4000 typ host",
                                 "2 1 UDP 1694498815 203.0.113.7 4000 typ srflx",
                                 "3 1 UDP 16777215 198.51.100.2 5000 typ relay",
                                 "1 2 UDP 2130706430 10.0.0.1 4001 typ host",
                                 "2 2 UDP 1694498814 203.0.113.7 4001 typ srflx"};
    // Both media get the same five candidates, which makes the ten attributes of the offer.
    for (int i = 0; i < 5; ++i) {
      audio_attrs[i] = {pod("candidate"), pod(candidates[i])};
      video_attrs[i] = {pod("candidate"), pod(candidates[i])};
    }
    media[0].type = st_media_audio;
    // A list is given as element count, element size and first element, so the count must match
    // the array behind it.
    media[0].codecs = {4, sizeof(st_audio_codec_info), audio};
    media[0].attributes = {5, sizeof(tag_st_pair), audio_attrs};
    media[0].address = pod("10.0.0.1");
    media[0].port = 4000;
    media[1].type = st_media_audio;  // same codec layout, a second stream
    media[1].codecs = {4, sizeof(st_audio_codec_info), video};
    media[1].attributes = {5, sizeof(tag_st_pair), video_attrs};
    media[1].address = pod("10.0.0.1");
    media[1].port = 5000;
    // Only the address matters here: it stands in for a session handle, and the int is never read.
    record.session = &session;
    record.params.local_user = pod("alice");
    record.params.remote_user = pod("bob");
    record.params.media.address = pod("10.0.0.1");
    record.params.media.medias = {2, sizeof(st_media_info), media};
    record.session_timer = 900;
  }
};

// A signalling service that takes every request and keeps the callbacks.
class QuietSignalling final : public st_reg::signalling {
 public:
  // Both pointers stay null until the service registers its callbacks, so neither may be called
  // before st_reg::create and the login have run.
  st_protocol_callback protocol_fn = nullptr, notification_fn = nullptr;
  // Kept from register_callback only. relay() passes it to the notification callback too, which
  // relies on both being registered with the same context.
  void* context = nullptr;
  // The token returned to the service points at this member, so the signalling object has to
  // outlive the registration.
  kcl::cbitem<kcl::sf::callback_fn> registration{};

  std::string get_sip_domain(tag_service_handle*) override { return "cs.example"; }
  st_protocol_registration* register_callback(tag_service_handle*, st_protocol_callback fn, void* ctx) override {
    protocol_fn = fn;
    context = ctx;
    return kcl::sf::to_registration(&registration);
  }
  void unregister_callback(tag_service_handle*, const st_protocol_registration*) override {}
  bool set_notification_callback(tag_service_handle*, st_protocol_callback fn, void*) override {
    notification_fn = fn;
    return true;
  }
  void create_register(tag_service_handle*, const st_login_info*, const st_custom_params*) override {}
  bool send_register(tag_service_handle*, const st_login_info*, const st_custom_params*) override { return true; }
  bool register_auth_response(tag_service_handle*, const st_auth_response*) override { return true; }
  bool register_refresh(tag_service_handle*) override { return true; }
  bool register_keepalive(tag_service_handle*) override { return true; }
  bool unregister(tag_service_handle*) override { return false; }
  void destroy_register(tag_service_handle*) override {}
  bool reject_incoming_session(tag_service_handle*, void*, short) override { return true; }
  void destroy_session_handle(tag_service_handle*, void*) override {}
  void* create_subscription(tag_service_handle*, const st_subscribe_params*) override { return nullptr; }
  bool subscribe(tag_service_handle*, void*) override { return true; }
  bool unsubscribe(tag_service_handle*, void*) override { return true; }
  void destroy_subscription(tag_service_handle*, void*) override {}
};

struct OwnerCount {
  size_t calls = 0;
  size_t candidates = 0;
  // The code decides what data points to, so other reports must leave before the cast below.
  static void callback(int code, void* data, void* context) {
    if (code != st_reg_incoming_session) return;
    auto* self = static_cast<OwnerCount*>(context);
    ++self->calls;
    const auto* info = static_cast<st_reg_incoming_session_info*>(data);
    // Reads the first medium only, so each call adds 5, not 10. Going through the medias pointer
    // also shows that the converted list is reachable.
    self->candidates += static_cast<const st_media_info*>(info->params.media.medias.items)[0].attributes.count;
  }
};

// A registered service on this thread's run loop.
struct Registered {
  // The signalling object and the owner are members, so they still exist while the destructor body
  // shuts down the service that calls them.
  QuietSignalling signalling;
  OwnerCount owner;
  tag_service_handle* handle = nullptr;

  Registered() {
    st_reg::config cfg;
    cfg.protocol = &signalling;
    cfg.seed = 1;
    // Answers inside the call itself with a fixed address, so no run touches the network. The view
    // is taken from the local info and is good only until the callback returns.
    cfg.make_lookup = [](const std::string& host, knet::dns::resolver::callback_type cb) -> st_reg::CsServer::Lookup {
      knet::dns::host_info info;
      info.name = host;
      info.addresses = {"10.0.0.1"};
      auto view = info.c_view();
      cb(KNET_DNS_HOST_INFO, &view);
      // The lookup is already finished; this is just a non-null object to hold.
      return std::make_shared<int>(0);
    };
    cfg.make_detector = [](const st_reg::pinhole_request&, st_reg::pinhole_result_fn) {
      return std::unique_ptr<st_reg::pinhole_detector>();
    };
    tag_st_reg_create_info info;
    info.thread = 0;
    handle = st_reg::create(info, cfg);
    st_reg_register_callback(handle, &OwnerCount::callback, &owner);
    st_reg_start(handle);
    st_reg_login_info login;
    login.user = pod("alice");
    st_reg_login(handle, &login);
    // Lets the queued login run first, so that the success reported below follows a login already
    // handled.
    run();
    st_register_result ok;
    ok.server_port = 443;
    signalling.protocol_fn(st_protocol_register_ok, &ok, signalling.context);
    run();
  }
  ~Registered() {
    st_reg_destroy(handle);
    // Turns the loop once more so that work queued by the destroy runs while the members are still
    // alive.
    run();
  }
  static void run() { fnd::RunLoop::current().runFor(fnd::Ms(0)); }
  // Covers both halves of a relay: the callback takes the record, then the loop turn delivers the
  // report. Without the turn the reports would pile up in the queue.
  void relay(Offer& offer) {
    signalling.notification_fn(st_protocol_register_incoming_session, &offer.record, signalling.context);
    run();
  }
};

void BM_IncomingCallRelayed(benchmark::State& state) {
  Offer offer;
  Registered reg;
  for (auto _ : state) reg.relay(offer);
  // A dropped report would make the relay look faster than it is, so a count that differs from the
  // iterations fails the run.
  if (reg.owner.calls != static_cast<size_t>(state.iterations())) state.SkipWithError("not every call reached the owner");
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_IncomingCallRelayed);

void BM_BareConvertAndReport(benchmark::State& state) {
  Offer offer;
  OwnerCount owner;
  int service = 0;
  for (auto _ : state) {
    // Built anew in each iteration, as each relay has to convert its record, and kept alive until
    // the callback has returned.
    st_protocol::session_params params(offer.record.params);
    st_reg_incoming_session_info info;
    info.service = reinterpret_cast<tag_service_handle*>(&service);
    info.session = offer.record.session;
    params.to_session_params(info.params);
    info.refresher = offer.record.refresher;
    info.session_timer = offer.record.session_timer;
    OwnerCount::callback(st_reg_incoming_session, &info, &owner);
  }
  // Makes the sum observable, so the compiler cannot discard the loop's work.
  benchmark::DoNotOptimize(owner.candidates);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BareConvertAndReport);

// The second field of statm is the resident size in pages. With 4096-byte pages, 250 pages give
// 250 * 4 = 1000 KB. If the file cannot be read, the result is 0.
long resident_kb() {
  std::ifstream in("/proc/self/statm");
  long pages = 0, resident = 0;
  in >> pages >> resident;
  return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

void BM_HundredThousandRelays(benchmark::State& state) {
  Offer offer;
  Registered reg;
  for (int i = 0; i < 10'000; ++i) reg.relay(offer);  // warm the allocator
  const long before = resident_kb();
  for (auto _ : state) {
    for (int i = 0; i < 100'000; ++i) reg.relay(offer);
  }
  // Growth over all the relays together: 10 bytes kept per relay would show as roughly 976 KB. It
  // can be negative if memory was given back.
  state.counters["rss_growth_kb"] = static_cast<double>(resident_kb() - before);
  state.SetItemsProcessed(state.iterations() * 100'000);
}
// Fixed at one iteration, so the growth always belongs to exactly 100,000 relays and not to a
// count the library picks.
BENCHMARK(BM_HundredThousandRelays)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  // Comes before the benchmarks, whose fixture uses the current thread's run loop.
  fnd::RunLoop::registerMainThread();
  return bench::runWithRatios(argc, argv, {{"BM_IncomingCallRelayed", "BM_BareConvertAndReport", 3.0}});
}
