// The SIP layer's receive and send paths against bare libosip2.
//
// Receive: a 1.5 KB INVITE with an SDP offer (one audio media, 10 candidates)
// and one custom part, framed from the stream, parsed, routed by method and
// its custom parameters and SDP extracted, against osip_message_parse of the
// same bytes. Send: building that INVITE (request, SDP, custom part) and
// serialising it, against osip_message_to_str of the built message.
#include <benchmark/benchmark.h>

#include <cstdlib>

#include "bodies.h"
#include "fnd/run_loop.h"
#include "ratio_reporter.h"
#include "runloop.h"
#include "sip/builders.h"
#include "sip/framer.h"

namespace {

// Fixture for both directions: build_invite turns it into the message, so a change to its codecs,
// candidates or custom part alters the work measured by all four benchmarks.
st_protocol::session_params offer() {
  st_protocol::session_params p;
  p.media.address = "192.168.1.20";
  st_protocol::media_info m(st_media_audio);
  m.port = 40000;
  m.direction = st_direction_sendrecv;
  m.ptime = 20;
  // The first element spells out std::pair, which decays the name to const char*; the braced pairs
  // after it convert to that type, so names of different lengths fit one list.
  for (auto [pt, name] : {std::pair{0, "PCMU"}, {8, "PCMA"}, {9, "G722"}, {101, "telephone-event"}}) {
    st_protocol::audio_codec_info c;
    c.payload_type = pt;
    c.name = name;
    // 8000 holds for G722 too: its RTP clock is 8 kHz although it samples at 16 kHz.
    c.clock_rate = 8000;
    if (pt == 101) c.parameters = "0-15";
    m.audio_codecs->items.push_back(c);
  }
  for (int i = 0; i < 10; ++i) {
    m.attributes.set_param(std::to_string(i + 1) + " 1 UDP " + std::to_string(2130706431 - i) + " 192.168.1." +
                               std::to_string(20 + i) + " " + std::to_string(40000 + i) + " typ host",
                           "candidate", "");
  }
  m.attributes.set_param(std::string("0123456789abcdef"), "sid1", "");
  p.media.medias.items.push_back(m);
  p.custom.contents.set_param(std::string("<relay token=\"0123456789abcdef0123456789abcdef\"/>"), "k-custom-data", "");
  p.custom.headers.set_param(std::string("conf-id=42"), "K-Conf-Info", "");
  return p;
}

// Call-ID, CSeq, tags and branch are not set here, so they are left to make_request.
sip::Message build_invite(const st_protocol::session_params& p) {
  sip::RequestSpec s;
  s.method = "INVITE";
  s.request_uri = "sip:bob@sip.example.com:5060;transport=tcp";
  s.from = "\"Alice\" <sip:alice@sip.example.com:5060>";
  s.to = "\"Bob\" <sip:bob@sip.example.com:5060>";
  s.contact = "<sip:alice@127.0.0.1:5061;transport=tcp>";
  sip::Message msg = sip::make_request(s);
  msg.set_user_agent(st_protocol::kUserAgent);
  msg.set_session_expires({1800, "uac"});
  msg.set_min_se(90);
  msg.set_header("Supported", "timer");
  msg.set_header("Allow", "INVITE, ACK, CANCEL, INFO, UPDATE, BYE");
  // Stops the process rather than let the benchmarks time an INVITE whose body was not added.
  if (!st_protocol::add_session_params(msg, p)) std::abort();
  return msg;
}

// Built on the first call and kept until exit, so both receive benchmarks parse identical bytes
// and can hold the reference.
const std::string& invite_bytes() {
  static const std::string bytes = build_invite(offer()).to_string();
  return bytes;
}

void BM_LayerReceiveInvite(benchmark::State& state) {
  const std::string& bytes = invite_bytes();
  size_t routed = 0;
  sip::StreamFramer framer([&](std::string_view one) {
    auto msg = sip::Message::parse(one);
    // An unparsable message returns uncounted and so shows up in the check after the loop.
    if (!msg) return;
    if (st_protocol::method_number(msg->method()) == st_protocol::sip_method::INVITE) ++routed;
    rmp::custom_params custom;
    st_protocol::extract_custom_params(*msg, custom);
    st_protocol::media_data media;
    st_protocol::extract_sdp_params(&*msg, media, nullptr);
    benchmark::DoNotOptimize(media);
  });
  for (auto _ : state) framer.feed(bytes);
  // One INVITE is fed per iteration, so 1000 iterations must leave routed at 1000; a framing,
  // parsing or method mismatch fails the run instead of passing as a fast result.
  if (routed != static_cast<size_t>(state.iterations())) state.SkipWithError("message lost");
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(bytes.size()));
}
BENCHMARK(BM_LayerReceiveInvite);

void BM_BareOsipParseInvite(benchmark::State& state) {
  const std::string& bytes = invite_bytes();
  // Done ahead of the loop to keep parser set-up out of the timing.
  sip::ensure_parser();
  for (auto _ : state) {
    osip_message_t* msg = nullptr;
    osip_message_init(&msg);
    osip_message_parse(msg, bytes.data(), bytes.size());
    benchmark::DoNotOptimize(msg);
    // Allocation and release are timed here because the layer's callback also creates and destroys
    // a message per INVITE.
    osip_message_free(msg);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BareOsipParseInvite);

void BM_LayerBuildInvite(benchmark::State& state) {
  // The offer is made once, untimed; build_invite takes it by const reference, so iterations start
  // from the same input.
  auto p = offer();
  for (auto _ : state) {
    std::string text = build_invite(p).to_string();
    benchmark::DoNotOptimize(text);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LayerBuildInvite);

void BM_BareOsipToStrInvite(benchmark::State& state) {
  sip::Message msg = build_invite(offer());
  for (auto _ : state) {
    // libosip2 keeps the serialised text with the message; without this, later iterations would
    // time a copy of that text instead of serialisation.
    osip_message_force_update(msg.get());
    char* text = nullptr;
    size_t length = 0;
    osip_message_to_str(msg.get(), &text, &length);
    benchmark::DoNotOptimize(text);
    // The caller owns the text, which came from osip's allocator and so goes back through
    // osip_free.
    osip_free(text);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BareOsipToStrInvite);

}  // namespace

int main(int argc, char** argv) {
  fnd::RunLoop::registerMainThread();
  // Pairs are found by registered name, which BENCHMARK takes from the function, so renaming a
  // benchmark means changing its string here as well.
  return bench::runWithRatios(argc, argv,
                              {{"BM_LayerReceiveInvite", "BM_BareOsipParseInvite", 3},
                               {"BM_LayerBuildInvite", "BM_BareOsipToStrInvite", 2}});
}
