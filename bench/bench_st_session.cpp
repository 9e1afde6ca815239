// One outgoing call's signalling from start to the released report (code 8):
// start, INVITE, trying, ringing, answer with its ACK, local hang-up and the
// release confirmation, each reported by a scripted signalling service
// through the session callback and run through the call-session queue and
// machine (calls per second; the service is made beforehand, outside the
// timing, and its creation and creation to connected are printed per call);
// against the same system operations called in order as plain
// functions (goal: within 3x).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>

#include "fnd/run_loop.h"
#include "quiet_signalling.h"
#include "ratio_reporter.h"
#include "st_protocol/records.h"
#include "st_session/signalling.h"
#include "st_session/config.h"
#include "system.h"

namespace {

tag_pod_string pod(const char* s) { return {static_cast<uint32_t>(std::strlen(s)), s}; }

using bench::QuietSignalling;

// The offer of the call and the answer's records: one audio medium with four
// codecs and two extension headers.
struct Records {
  st_audio_codec_info audio[4] = {{0, pod("PCMU"), 8000, 1, {}}, {8, pod("PCMA"), 8000, 1, {}},
                                  {18, pod("G729"), 8000, 1, pod("annexb=no")},
                                  {101, pod("telephone-event"), 8000, 0, pod("0-15")}};
  st_media_info media[1];
  tag_st_pair headers[2] = {{pod("K-Call-Id"), pod("id=42")}, {pod("K-Device"), pod("kind=phone")}};
  st_session_media_params offer;
  st_session_report answer;
  st_session_only plain;
  int session_placeholder = 0;

  explicit Records(void* session) {
    media[0].type = st_media_audio;
    media[0].codecs = {4, sizeof(st_audio_codec_info), audio};
    media[0].address = pod("10.0.0.1");
    media[0].port = 4000;
    offer.media.address = pod("10.0.0.1");
    offer.media.medias = {1, sizeof(st_media_info), media};
    offer.custom.headers = {2, sizeof(tag_st_pair), headers};
    answer.session = session;
    answer.media = offer.media;
    answer.custom = offer.custom;
    answer.refresher = 1;
    answer.session_timer = 45;
    plain.session = session;
  }
};

struct Owner {
  size_t released = 0;
  static void callback(int code, void* data, void* context) {
    if (code != st_session_released) return;
    auto* self = static_cast<Owner*>(context);
    if (static_cast<st_session_release_info*>(data)->reason == st_released_local) ++self->released;
  }
};

void run() { fnd::RunLoop::current().runFor(fnd::Ms(0)); }

void BM_OutgoingCallThroughMachine(benchmark::State& state) {
  QuietSignalling signalling;
  Owner owner;
  st_session::config cfg;
  cfg.protocol = &signalling;
  tag_st_session_create_info info;
  info.own_thread = 0;
  info.party_text[0] = pod("alice");
  info.party_text[2] = pod("bob");
  Records records(&signalling.sessions[0]);
  double creating = 0, toConnected = 0;
  for (auto _ : state) {
    // Timed by hand: pausing and resuming the benchmark's timer twice an
    // iteration reads the process CPU clock four times, about 0.5 us, which
    // would be charged to the call.
    const auto made = std::chrono::steady_clock::now();
    tag_service_handle* h = st_session::create(info, cfg);
    st_session_register_callback(h, &Owner::callback, &owner);
    const auto start = std::chrono::steady_clock::now();
    creating += std::chrono::duration<double>(start - made).count();
    // Queued in call order; the machine runs them when the loop turns. The
    // answer's ACK is an event the machine posts itself, so the hang-up waits
    // for it.
    st_session_start(h);
    st_session_make_outgoing(h, &records.offer);
    signalling.fn(st_protocol_session_trying, &records.plain, signalling.context);
    signalling.fn(st_protocol_session_ringing, &records.answer, signalling.context);
    signalling.fn(st_protocol_session_connected, &records.answer, signalling.context);
    run();
    toConnected += std::chrono::duration<double>(std::chrono::steady_clock::now() - made).count();
    st_session_local_release(h);
    signalling.fn(st_protocol_session_terminate_ok, &records.plain, signalling.context);
    run();
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    st_session_destroy(h);
    run();
  }
  if (owner.released != static_cast<size_t>(state.iterations())) state.SkipWithError("not every call was released");
  // The session's creation (outside the call's time) and creation to the
  // connected call, each per call.
  const double calls = static_cast<double>(std::max<benchmark::IterationCount>(state.iterations(), 1));
  state.counters["create_us"] = creating / calls * 1e6;
  state.counters["create_to_connected_us"] = toConnected / calls * 1e6;
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_OutgoingCallThroughMachine)->UseManualTime();

// The system's operations of the same call, in the machine's order, with the
// records converted as the signalling callback converts them.
void BM_SameOperationsAsPlainCalls(benchmark::State& state) {
  QuietSignalling signalling;
  Owner owner;
  Records records(&signalling.sessions[0]);
  kcl::smx::event_queue queue;
  st_session::system sys(queue, nullptr, signalling);
  sys.register_callback(&Owner::callback, &owner);
  sys.set_party_texts({"alice", "", "bob", ""});
  sys.set_direction(1);
  for (auto _ : state) {
    st_protocol::media_data offer_media(records.offer.media);
    rmp::custom_params offer_custom(records.offer.custom);
    st_protocol::session_params holder;
    st_session_params params;
    sys.build_params(holder, params, offer_media, offer_custom);
    sys.update_pstn_flag(offer_custom);
    sys.create_outgoing(params);
    sys.handle_received_trying();
    st_protocol::media_data ring_media(records.answer.media);
    rmp::custom_params ring_custom(records.answer.custom);
    sys.handle_received_ringing(ring_media, ring_custom);
    st_protocol::media_data answer_media(records.answer.media);
    rmp::custom_params answer_custom(records.answer.custom);
    sys.handle_received_connected(answer_media, answer_custom, records.answer.refresher != 0,
                                  static_cast<uint32_t>(records.answer.session_timer));
    sys.acknowledge_outgoing();
    sys.release(st_session::cause_local, st_released_local, 0, {});
    sys.process_release_complete();
    sys.notify_released();
    queue.clear();
  }
  if (owner.released != static_cast<size_t>(state.iterations())) state.SkipWithError("not every call was released");
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SameOperationsAsPlainCalls);

}  // namespace

int main(int argc, char** argv) {
  fnd::RunLoop::registerMainThread();
  return bench::runWithRatios(argc, argv,
                              {{"BM_OutgoingCallThroughMachine/manual_time", "BM_SameOperationsAsPlainCalls", 3.0}});
}
