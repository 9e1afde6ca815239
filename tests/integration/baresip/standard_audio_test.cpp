// What the SDK's audio carries to a plain SIP agent, judged by the packets
// themselves. The agent is sipp calling as "carol" through the tests'
// kamailio (which names it a standard agent and leaves its SDP as written);
// its media are this test's own RTP socket, which records every packet the
// SDK sends it. Speex narrow band goes one 20 ms frame to a packet unless
// the agent's ptime or maxptime allows 40 ms, which the SDK's answer then
// announces; the answer lists only what the agent offered, and a microphone
// gone silent sends no payload type outside it (nor G.729's Annex B frames
// to an agent that refuses them); and packets the agent's closed port refused (ICMP port
// unreachable) take no sequence numbers, as a capture on the loopback
// interface shows.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <speex/speex.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "agent_scenario.h"
#include "baresip_call_rig.h"
#include "held_port.h"
#include "kmsdk/kmsdk.h"
#include "loopback_capture.h"
#include "sipp_peer.h"

// Named: the unity build puts this file beside the other calls with agents.
namespace agent_audio {

using bstest::agent_ack;
using bstest::agent_message;
using bstest::agent_note;
using bstest::kAgentDialog;

constexpr double kSdkHz = 1000;  // the SDK's capture tone

// One RTP packet as the agent received it.
struct Received {
  int type = -1;
  uint16_t sequence = 0;
  uint32_t timestamp = 0;
  std::vector<uint8_t> payload;
};

// The agent's RTP side on an even loopback port: it records every RTP
// packet the SDK sends it and sends nothing itself. Its port can be closed
// for a while without letting it go: the socket is then connected to another
// address, so that the kernel finds no socket for the SDK's packets and
// answers each with ICMP port unreachable, as for a closed port. Opened
// again, it is connected to where the SDK's packets came from (a
// disconnect would give up a port the kernel chose).
class AgentEar {
 public:
  AgentEar() : fd_(held_.take(0)) {
    receiver_ = std::thread([this] {
      while (!stop_) {
        pollfd p{fd_, POLLIN, 0};
        ::poll(&p, 1, 50);
        drain();
      }
    });
  }
  ~AgentEar() {
    stop_ = true;
    receiver_.join();
    if (fd_ >= 0) ::close(fd_);
  }
  AgentEar(const AgentEar&) = delete;
  AgentEar& operator=(const AgentEar&) = delete;

  uint16_t port() const { return held_.port(); }

  // True when the port now refuses (or takes again) what the SDK sends.
  bool close_port(bool closed) {
    std::lock_guard guard(lock_);
    sockaddr_in to = sdk_;
    if (closed) {
      to = sockaddr_in{};
      to.sin_family = AF_INET;
      to.sin_port = htons(9);
      to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    }
    return to.sin_port != 0 && ::connect(fd_, reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0;
  }

  std::vector<Received> packets() {
    drain();
    std::lock_guard guard(lock_);
    return packets_;
  }
  size_t count() {
    drain();
    std::lock_guard guard(lock_);
    return packets_.size();
  }

 private:
  void drain() {
    std::lock_guard guard(lock_);
    uint8_t buffer[2048];
    for (;;) {
      sockaddr_in from{};
      socklen_t length = sizeof from;
      const ssize_t n =
          ::recvfrom(fd_, buffer, sizeof buffer, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from), &length);
      if (n < 0) return;
      // RTP version 2 without CSRCs or extension; RTCP (types 72-76 with the
      // marker bit) and anything else is left out.
      if (n < 12 || buffer[0] != 0x80 || (buffer[1] >= 200 && buffer[1] <= 204)) continue;
      sdk_ = from;
      Received r;
      r.type = buffer[1] & 0x7f;
      r.sequence = static_cast<uint16_t>(buffer[2] << 8 | buffer[3]);
      r.timestamp = static_cast<uint32_t>(buffer[4]) << 24 | static_cast<uint32_t>(buffer[5]) << 16 |
                    static_cast<uint32_t>(buffer[6]) << 8 | buffer[7];
      r.payload.assign(buffer + 12, buffer + n);
      packets_.push_back(std::move(r));
    }
  }

  testfakes::HeldPort held_{testfakes::PortKind::Udp, true};
  int fd_;
  std::mutex lock_;
  sockaddr_in sdk_{};  // where the SDK's RTP comes from
  std::vector<Received> packets_;
  std::atomic<bool> stop_{false};
  std::thread receiver_;
};

// The 20 ms Speex narrow-band frames in one payload, as a decoder that reads
// every frame of a packet finds them.
int speex_frames(const std::vector<uint8_t>& payload) {
  void* decoder = speex_decoder_init(&speex_nb_mode);
  SpeexBits bits;
  speex_bits_init(&bits);
  speex_bits_read_from(&bits, reinterpret_cast<const char*>(payload.data()), static_cast<int>(payload.size()));
  spx_int16_t pcm[160];
  int frames = 0;
  while (frames < 20 && speex_bits_remaining(&bits) >= 5 && speex_decode_int(decoder, &bits, pcm) == 0) ++frames;
  speex_bits_destroy(&bits);
  speex_decoder_destroy(decoder);
  return frames;
}

// The agent's offer of CSeq `cseq` (1: the first): its audio line on `port`
// with `formats` and the lines after the m= line.
std::string agent_invite(int cseq, uint16_t port, const std::string& formats, const std::string& lines) {
  std::ostringstream out;
  out << (cseq == 1 ? "INVITE sip:bob@[remote_ip]:[remote_port];transport=tcp SIP/2.0\n"
                    : "INVITE [next_url] SIP/2.0\n")
      << kAgentDialog << (cseq == 1 ? "To: <sip:bob@[remote_ip]:[remote_port];transport=tcp>\n" : "[last_To:]\n")
      << "Call-ID: [call_id]\nCSeq: " << cseq << " INVITE\n"
      << "Contact: <sip:carol@[local_ip]:[local_port];transport=tcp>\nMax-Forwards: 70\n"
      << "Content-Type: application/sdp\nContent-Length: [len]\n\n"
      << "v=0\no=carol 1 " << cseq << " IN IP4 127.0.0.1\ns=-\nc=IN IP4 127.0.0.1\nt=0 0\n"
      << "m=audio " << port << " RTP/AVP " << formats << "\n"
      << lines;
  return agent_message(out.str());
}

// The answer to the INVITE of CSeq `cseq`, then the ACK. The first answer's
// formats are noted as "formats=...", its ptime (if any) as "ptime=...",
// its G.729 format parameters (if any) as "g729=..."; each answer as
// "answered=<cseq>".
std::string agent_answered(const std::filesystem::path& events, int cseq) {
  std::string out =
      "  <recv response=\"100\" optional=\"true\"/>\n  <recv response=\"180\" optional=\"true\"/>\n"
      "  <recv response=\"183\" optional=\"true\"/>\n  <recv response=\"200\" rrs=\"true\">\n"
      "    <action>\n";
  if (cseq == 1) {
    out +=
        "      <ereg regexp=\"m=audio [0-9]+ RTP/AVP ([0-9 ]+)\" search_in=\"body\" check_it=\"true\" "
        "assign_to=\"m_line,formats\"/>\n"
        "      <ereg regexp=\"a=ptime:([0-9]+)\" search_in=\"body\" assign_to=\"p_line,ptime\"/>\n"
        "      <ereg regexp=\"a=fmtp:18 ([a-zA-Z0-9=;,]+)\" search_in=\"body\" assign_to=\"g_line,g729\"/>\n" +
        agent_note(events, "formats=[$formats]") + agent_note(events, "ptime=[$ptime]") +
        agent_note(events, "g729=[$g729]");
  }
  out += agent_note(events, "answered=" + std::to_string(cseq)) + "    </action>\n  </recv>\n";
  if (cseq == 1) out += "  <Reference variables=\"m_line,p_line,g_line\"/>\n";
  return out + agent_ack(cseq);
}

class StandardAudio : public bstest::AgentRig {
 protected:
  StandardAudio() : AgentRig("audio-events", kSdkHz) {}

  // The agent offers its audio line and the call connects; `then` is the
  // agent's scenario after its first ACK.
  void call_in(const std::string& formats, const std::string& lines, const std::string& then = "") {
    start_scenario("audio", agent_invite(1, ear_.port(), formats, lines) + agent_answered(events_, 1) + then);
    if (HasFatalFailure()) return;
    ASSERT_TRUE(c_run_loop_until_raised(&bob_.connected, 30000)) << bob_.seen() << story();
    ASSERT_TRUE(until([&] { return event("formats").has_value(); }, 30000)) << story();
  }

  void hang_up() {
    void* session = bob_.session.load();
    kmsdk_hangup(bob_.sdk, session);
    EXPECT_TRUE(c_run_loop_until_raised(&bob_.released, 30000)) << bob_.seen();
    kmsdk_destroy_session(bob_.sdk, session);
    EXPECT_EQ(agent_sip_.exit_status(), 0) << agent_sip_.log() << agent_sip_.errors();
  }

  // The payload types the SDK's answer lists.
  std::set<int> answered_types() const {
    std::set<int> out;
    std::istringstream in(event("formats").value_or(""));
    for (int t; in >> t;) out.insert(t);
    return out;
  }

  // The packets of payload type `type` among `all`.
  static std::vector<Received> of_type(const std::vector<Received>& all, int type) {
    std::vector<Received> out;
    for (const auto& p : all)
      if (p.type == type) out.push_back(p);
    return out;
  }

  // "a->b" for each step of the sequence numbers that does not run on by one.
  static std::string sequence_gaps(const std::vector<Received>& packets) {
    std::string out;
    for (size_t i = 1; i < packets.size(); ++i)
      if (static_cast<uint16_t>(packets[i - 1].sequence + 1) != packets[i].sequence)
        out += std::to_string(packets[i - 1].sequence) + "->" + std::to_string(packets[i].sequence) + " ";
    return out;
  }

  AgentEar ear_;
};

// ---- Speex narrow band: the packet time ----

struct SpeexOffer {
  const char* name;
  std::string lines;      // the agent's packet-time lines
  uint32_t step;          // the RTP timestamp step between the SDK's packets
  int frames;             // 20 ms frames in each
  const char* announced;  // the answer's ptime ("" for none)
};

class SpeexToAnAgent : public StandardAudio, public ::testing::WithParamInterface<SpeexOffer> {};

TEST_P(SpeexToAnAgent, PacketsHoldWhatTheAgentsDescriptionAllows) {
  const SpeexOffer& o = GetParam();
  call_in("97 101", "a=rtpmap:97 speex/8000\na=rtpmap:101 telephone-event/8000\na=fmtp:101 0-15\n" + o.lines);
  if (HasFatalFailure()) return;
  const bool judged = until([&] { return of_type(ear_.packets(), 97).size() >= 120; }, 60000);
  hang_up();
  const std::vector<Received> speex = of_type(ear_.packets(), 97);
  ASSERT_TRUE(judged) << "the SDK sent " << speex.size() << " Speex packets\n" << bob_.seen() << story();
  std::set<uint32_t> steps;
  std::set<int> frames;
  for (size_t i = 1; i < speex.size(); ++i) {
    steps.insert(speex[i].timestamp - speex[i - 1].timestamp);
    frames.insert(speex_frames(speex[i].payload));
  }
  const uint32_t span = speex.back().timestamp - speex.front().timestamp;
  std::printf("[ agent ] %s: the SDK answered ptime [%s], sent %zu Speex packets over %.2f s of media, %.1f a second\n",
              o.name, event("ptime").value_or("?").c_str(), speex.size(), span / 8000.0,
              (speex.size() - 1) * 8000.0 / span);
  EXPECT_EQ(steps, std::set<uint32_t>{o.step}) << "the timestamp steps between the SDK's packets";
  EXPECT_EQ(frames, std::set<int>{o.frames}) << "the frames in each packet";
  EXPECT_EQ(event("ptime").value_or("?"), o.announced) << "the answer's ptime";
  EXPECT_EQ(sequence_gaps(speex), "");
}

std::string speex_name(const ::testing::TestParamInfo<SpeexOffer>& info) { return info.param.name; }

INSTANTIATE_TEST_SUITE_P(PacketTimes, SpeexToAnAgent,
                         ::testing::Values(SpeexOffer{"NoPacketTime", "", 160, 1, ""},
                                           SpeexOffer{"Ptime20", "a=ptime:20\n", 160, 1, ""},
                                           SpeexOffer{"Ptime40", "a=ptime:40\n", 320, 2, "40"},
                                           SpeexOffer{"Maxptime40", "a=maxptime:40\n", 320, 2, "40"}),
                         speex_name);

// ---- A microphone gone silent ----

struct SilenceOffer {
  const char* name;
  std::string formats;
  std::string lines;
  int voice;              // the payload type of the voice sent
  size_t voice_bytes;     // in each 20 ms voice packet
  bool noise;             // the silence may go as comfort noise
  const char* g729;       // the answer's G.729 format parameters
};

class SilenceToAnAgent : public StandardAudio, public ::testing::WithParamInterface<SilenceOffer> {};

// 2 s of the SDK's tone, 5 s muted, then the tone again: the answer lists
// only what the offer listed, and every packet is of a payload type both
// list. Where the silence may not go as comfort noise, the voice codec goes
// on through it, packet after packet, each a whole 20 ms of voice frames (a
// G.729 peer that refuses Annex B gets none of its 2-byte silence frames);
// where it may, it goes as comfort noise.
TEST_P(SilenceToAnAgent, NoPayloadTypeOutsideTheAnswer) {
  const SilenceOffer& o = GetParam();
  call_in(o.formats, o.lines);
  if (HasFatalFailure()) return;
  void* session = bob_.session.load();
  ASSERT_TRUE(until([&] { return ear_.count() >= 100; }, 60000)) << bob_.seen() << story();
  const size_t muted_at = ear_.count();
  kmsdk_mute(bob_.sdk, session);
  // 5 s of the SDK's media time, counted in the voice's timestamps when they
  // run through the silence, else in whatever it sends (or 20 s at most).
  const auto media_seconds_since = [&](size_t from) {
    const auto all = ear_.packets();
    if (all.size() <= from) return 0.0;
    return static_cast<uint32_t>(all.back().timestamp - all[from].timestamp) / 8000.0;
  };
  until([&] { return media_seconds_since(muted_at) >= 5.0; }, 20000);
  const size_t unmuted_at = ear_.count();
  kmsdk_unmute(bob_.sdk, session);
  ASSERT_TRUE(until([&] { return ear_.count() >= unmuted_at + 50; }, 30000)) << bob_.seen();
  hang_up();
  const std::vector<Received> all = ear_.packets();
  const std::set<int> answered = answered_types();
  std::map<int, size_t> by_type, silent_by_type;
  for (size_t i = 0; i < all.size(); ++i) {
    ++by_type[all[i].type];
    if (i >= muted_at && i < unmuted_at) ++silent_by_type[all[i].type];
  }
  std::string text;
  for (const auto& [type, n] : by_type) text += " " + std::to_string(type) + ":" + std::to_string(n);
  std::printf("[ agent ] %s: answered [%s] (G.729 [%s]); the SDK sent (type:packets)%s; %zu while muted\n", o.name,
              event("formats").value_or("?").c_str(), event("g729").value_or("?").c_str(), text.c_str(),
              unmuted_at - muted_at);
  ASSERT_FALSE(answered.empty()) << story();
  std::set<int> offered;
  std::istringstream formats(o.formats);
  for (int t; formats >> t;) offered.insert(t);
  for (int type : answered) EXPECT_TRUE(offered.count(type)) << "the answer lists " << type << ", not offered";
  EXPECT_EQ(event("g729").value_or("?"), o.g729) << "the answer's G.729 format parameters";
  for (const auto& [type, n] : by_type)
    EXPECT_TRUE(answered.count(type) && offered.count(type))
        << n << " packets of payload type " << type << ", which offer and answer do not both list";
  const std::vector<Received> voice = of_type(all, o.voice);
  ASSERT_GT(voice.size(), 100u);
  EXPECT_EQ(sequence_gaps(all), "");
  if (o.noise) {
    EXPECT_GT(silent_by_type[13], 0u) << "the silence went as speech although the agent takes comfort noise";
    return;
  }
  // Every voice packet follows the one before by 20 ms, none left out in
  // the silence, and holds 20 ms of voice frames.
  std::string steps;
  std::map<size_t, size_t> sizes;
  for (size_t i = 0; i < voice.size(); ++i) {
    if (voice[i].payload.size() != o.voice_bytes) ++sizes[voice[i].payload.size()];
    if (i > 0 && voice[i].timestamp - voice[i - 1].timestamp != 160)
      steps += std::to_string(i) + ":" + std::to_string(voice[i].timestamp - voice[i - 1].timestamp) + " ";
  }
  EXPECT_EQ(steps, "") << "voice timestamp steps other than 20 ms";
  std::string odd;
  for (const auto& [bytes, n] : sizes) odd += std::to_string(n) + " of " + std::to_string(bytes) + " bytes ";
  EXPECT_EQ(odd, "") << "voice packets of another size than " << o.voice_bytes << " bytes";
  EXPECT_GE(silent_by_type[o.voice], 240u) << "the silence went without its voice packets";
  EXPECT_EQ(silent_by_type[13], 0u) << "comfort noise although the voice goes on through the silence";
}

std::string silence_name(const ::testing::TestParamInfo<SilenceOffer>& info) { return info.param.name; }

INSTANTIATE_TEST_SUITE_P(
    Silence, SilenceToAnAgent,
    ::testing::Values(
        SilenceOffer{"WithoutComfortNoise", "0 101",
                     "a=rtpmap:0 PCMU/8000\na=rtpmap:101 telephone-event/8000\na=fmtp:101 0-15\n", 0, 160, false, ""},
        SilenceOffer{"WithComfortNoise", "0 13 101",
                     "a=rtpmap:0 PCMU/8000\na=rtpmap:13 CN/8000\na=rtpmap:101 telephone-event/8000\n"
                     "a=fmtp:101 0-15\n",
                     0, 160, true, ""},
        SilenceOffer{"G729WithoutAnnexB", "18 13 101",
                     "a=rtpmap:18 G729/8000\na=fmtp:18 annexb=no\na=rtpmap:13 CN/8000\n"
                     "a=rtpmap:101 telephone-event/8000\na=fmtp:101 0-15\n",
                     18, 20, false, "annexb=no"}),
    silence_name);

// ---- The agent's port closed for a while ----

// The agent's port refuses the SDK's packets for 3 s (ICMP port unreachable
// for each), then takes them again. What went over the loopback interface to
// it, as a capture shows: the SDK went on sending, and the sequence numbers
// of its audio run without a gap from the first packet to the last. The
// SDK's media sockets are not connected, so the refusal never reaches their
// sends: every send succeeds, and this shows the stream going on unbroken
// through the refusal, not how the engine numbers a send that fails (that
// is EngineRtp.APacketTheTransportRefusesTakesNoSequenceNumber's to judge,
// with a transport that refuses).
TEST_F(StandardAudio, PacketsToAClosedPortLeaveNoGapInTheSequenceNumbers) {
  if (!bstest::LoopbackCapture::installed()) GTEST_SKIP() << "dumpcap or tshark is not installed: nothing to judge by";
  bstest::LoopbackCapture capture;
  const std::filesystem::path file = fnd::Paths::tmp() / ("audio-refused-" + std::to_string(::getpid()) + ".pcap");
  if (!capture.start(file, "udp and dst port " + std::to_string(ear_.port())))
    GTEST_SKIP() << "no capture on the loopback interface (not allowed to capture?): " << capture.report();
  call_in("0 101", "a=rtpmap:0 PCMU/8000\na=rtpmap:101 telephone-event/8000\na=fmtp:101 0-15\n");
  if (HasFatalFailure()) return;
  ASSERT_TRUE(until([&] { return ear_.count() >= 100; }, 60000)) << bob_.seen() << story();
  ASSERT_TRUE(ear_.close_port(true));
  until([] { return false; }, 3000);
  ASSERT_TRUE(ear_.close_port(false));
  const size_t reopened_at = ear_.count();
  ASSERT_TRUE(until([&] { return ear_.count() >= reopened_at + 100; }, 30000)) << bob_.seen();
  hang_up();
  const long dropped = capture.stop();
  if (dropped != 0) GTEST_SKIP() << "the capture itself dropped packets (" << dropped << "): nothing to judge by";
  const auto streams = capture.rtp_streams({ear_.port()}, 0);
  ASSERT_EQ(streams.size(), 1u) << "RTP streams to the agent's port; " << capture.report();
  const auto& voice = streams.begin()->second;
  std::printf("[ agent ] the SDK sent %zu packets of payload type %d to the agent's port, the agent took %zu\n",
              voice.sequences.size(), voice.payload_type, ear_.count());
  EXPECT_GE(voice.sequences.size(), ear_.count() + 100) << "the closed port turned nothing away";
  EXPECT_EQ(voice.gaps(), "") << voice.sequences.size() << " packets";
}

}  // namespace agent_audio
