// A standard agent's tone, per codec, through a network that delays packets
// by 0-30 ms (so that they also come out of order) and loses 5 % of them:
// what the engine plays against what the codec's own decoder, with its own
// concealment for the lost packets, makes of the same packets. The engine's
// audio clock also falls behind the network once, and a call's first packets
// come in a burst, so that the jitter buffer has to shrink its delay: it
// does so inside the sound, never by a gap. The lossy network carries ten
// calls, each with its own losses and delays. The
// agent here is the test itself, coding as a plain agent does: Speex through
// libspeex with its defaults, the others through the codec objects.
#include <speex/speex.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <random>
#include <tuple>

#include "codec/codec.h"
#include "engine_fixture.h"
#include "rtp/rtp_packet.h"
#include "tone_meter.h"

namespace voxtest {
namespace {

constexpr double kToneHz = 1000;
constexpr double kToneDbfs = -9;
constexpr int kPacketMs = 20;
constexpr int kTalkMs = 5200;
constexpr int kWindowMs = 100;
constexpr int kEngineRate = 16000;

// The agent's end of one codec: its coder and the reference decoder with
// the codec's own concealment.
class AgentCodec {
 public:
  virtual ~AgentCodec() = default;
  virtual std::vector<uint8_t> encode(std::span<const int16_t> pcm) = 0;
  // One packet's sound, or its concealment when payload is null.
  virtual std::vector<int16_t> decode(const std::vector<uint8_t>* payload, size_t samples) = 0;
};

// Speex as a plain agent codes it: libspeex with its default mode and
// complexity, decoded with libspeex's defaults (its enhancer on).
class LibSpeexAgent final : public AgentCodec {
 public:
  explicit LibSpeexAgent(int rate) {
    const SpeexMode* mode = rate == 16000 ? &speex_wb_mode : &speex_nb_mode;
    encoder_ = speex_encoder_init(mode);
    decoder_ = speex_decoder_init(mode);
    speex_encoder_ctl(encoder_, SPEEX_GET_FRAME_SIZE, &frame_);
    speex_bits_init(&bits_);
    speex_bits_init(&decodeBits_);
  }
  ~LibSpeexAgent() override {
    speex_bits_destroy(&bits_);
    speex_bits_destroy(&decodeBits_);
    speex_encoder_destroy(encoder_);
    speex_decoder_destroy(decoder_);
  }
  std::vector<uint8_t> encode(std::span<const int16_t> pcm) override {
    speex_bits_reset(&bits_);
    std::vector<int16_t> copy(pcm.begin(), pcm.end());
    for (size_t at = 0; at < copy.size(); at += static_cast<size_t>(frame_))
      speex_encode_int(encoder_, copy.data() + at, &bits_);
    std::vector<uint8_t> out(static_cast<size_t>(speex_bits_nbytes(&bits_)));
    out.resize(static_cast<size_t>(speex_bits_write(&bits_, reinterpret_cast<char*>(out.data()), static_cast<int>(out.size()))));
    return out;
  }
  std::vector<int16_t> decode(const std::vector<uint8_t>* payload, size_t samples) override {
    std::vector<int16_t> out(samples);
    if (payload) speex_bits_read_from(&decodeBits_, reinterpret_cast<const char*>(payload->data()), static_cast<int>(payload->size()));
    for (size_t at = 0; at < samples; at += static_cast<size_t>(frame_))
      speex_decode_int(decoder_, payload ? &decodeBits_ : nullptr, out.data() + at);
    return out;
  }

 private:
  void* encoder_;
  void* decoder_;
  int frame_ = 160;
  SpeexBits bits_;
  SpeexBits decodeBits_;
};

class CodecAgent final : public AgentCodec {
 public:
  CodecAgent(const char* name, int rate) : encoder_(vox::createCodec(name, rate)), decoder_(vox::createCodec(name, rate)) {}
  std::vector<uint8_t> encode(std::span<const int16_t> pcm) override {
    std::vector<uint8_t> out(static_cast<size_t>(encoder_->maxFrameBytes()) * pcm.size() /
                             static_cast<size_t>(encoder_->frameSamples()));
    const int n = encoder_->encode(pcm, out);
    out.resize(static_cast<size_t>(std::max(n, 0)));
    return out;
  }
  std::vector<int16_t> decode(const std::vector<uint8_t>* payload, size_t samples) override {
    std::vector<int16_t> out(samples);
    const int n = payload ? decoder_->decode(*payload, out) : decoder_->conceal(out);
    EXPECT_EQ(n, static_cast<int>(samples));
    return out;
  }

 private:
  std::unique_ptr<vox::Codec> encoder_;
  std::unique_ptr<vox::Codec> decoder_;
};

struct CodecCase {
  const char* name;
  Vox_CodecInst codec;  // as the agent's offer names it
  bool libspeex;
};

std::unique_ptr<AgentCodec> makeAgent(const CodecCase& c) {
  if (c.libspeex) return std::make_unique<LibSpeexAgent>(c.codec.plfreq);
  return std::make_unique<CodecAgent>(c.codec.plname, c.codec.plfreq);
}

// What the network does to the agent's packets, from a seed.
struct Network {
  unsigned seed = 1;
  double loss = 0;         // share of packets lost
  int startBurstMs = 0;    // packets sent before this arrive together at it
  int burstKept = -1;      // of those, only the first this many (a queue that overflowed)
  int behindAtMs = -1;     // from then on the engine's audio clock is
  int behindByMs = 0;      // this far behind the network's
};

struct AgentPacket {
  std::vector<uint8_t> bytes;  // the RTP packet
  std::vector<uint8_t> payload;
  int64_t sentMs = 0;
  int64_t arrivesMs = 0;       // on the network's clock
  bool lost = false;
};

// The agent's packets of 20 ms each, delayed by 0-30 ms.
std::vector<AgentPacket> agentStream(const CodecCase& c, const Network& n, AgentCodec& agent) {
  const int rate = c.codec.plfreq;
  const size_t perPacket = static_cast<size_t>(rate * kPacketMs / 1000);
  const std::vector<int16_t> tone = makeTone(rate, kToneHz, kTalkMs, kToneDbfs);
  std::mt19937 random(n.seed);
  std::uniform_real_distribution<double> unit(0, 1);
  std::uniform_int_distribution<int> delay(0, 30);
  // An agent's own numbering: anywhere, here close to the sequence wrap.
  vox::RtpHeader h;
  h.payloadType = static_cast<uint8_t>(c.codec.pltype);
  h.ssrc = 0x5eed0000u + n.seed;
  h.sequence = static_cast<uint16_t>(65500 + n.seed);
  h.timestamp = 0xfff00000u + n.seed;
  h.marker = true;
  std::vector<AgentPacket> out;
  for (size_t at = 0; at + perPacket <= tone.size(); at += perPacket) {
    AgentPacket p;
    p.payload = agent.encode(std::span(tone).subspan(at, perPacket));
    p.bytes.resize(12 + p.payload.size());
    EXPECT_GT(vox::buildRtp(h, p.payload, p.bytes), 0);
    p.sentMs = static_cast<int64_t>(out.size()) * kPacketMs;
    p.lost = unit(random) < n.loss ||
             (n.burstKept >= 0 && p.sentMs < n.startBurstMs && static_cast<int>(out.size()) >= n.burstKept);
    p.arrivesMs = std::max<int64_t>(p.sentMs + delay(random), n.startBurstMs);
    out.push_back(std::move(p));
    h.marker = false;
    ++h.sequence;
    h.timestamp += static_cast<uint32_t>(perPacket);
  }
  return out;
}

// A figure (tone over the rest, level) of each 100 ms window of pcm.
std::vector<double> windowFigures(std::span<const int16_t> pcm, int rate,
                                  const std::function<double(const ToneReading&)>& figure) {
  const size_t window = static_cast<size_t>(rate * kWindowMs / 1000);
  std::vector<double> out;
  for (size_t at = 0; at + window <= pcm.size(); at += window)
    out.push_back(figure(measureTone(pcm.subspan(at, window), rate, kToneHz)));
  return out;
}
double ratio(const ToneReading& r) { return r.toneToRestDb(); }
double level(const ToneReading& r) { return r.totalDbfs; }

// The samples from the first loud one to the last.
std::vector<int16_t> loudPart(std::span<const int16_t> pcm) {
  auto loud = [](int16_t s) { return std::abs(s) >= 300; };
  const auto first = std::find_if(pcm.begin(), pcm.end(), loud);
  const auto last = std::find_if(pcm.rbegin(), pcm.rend(), loud).base();
  return first < last ? std::vector<int16_t>(first, last) : std::vector<int16_t>{};
}

// Where the played sound stops for 20 ms or more: the start of each 20 ms
// window more than 30 dB under the tone's level, in ms from the first sound.
std::string silentStretches(std::span<const int16_t> played) {
  const size_t window = static_cast<size_t>(kEngineRate * kPacketMs / 1000);
  std::string out;
  for (size_t at = 0; at + window <= played.size(); at += window)
    if (levelDbfs(played.subspan(at, window)) < kToneDbfs - 30) out += " " + std::to_string(at * 1000 / kEngineRate);
  return out;
}

struct Heard {
  std::vector<int16_t> played;     // at the engine's 16 kHz, first to last sound
  std::vector<int16_t> reference;  // at the codec's rate, first to last sound
};

// The agent's stream through the network into an engine that plays it, and
// the codec's own decoding of the same packets in order, concealing the lost.
Heard playThrough(const CodecCase& c, const Network& n) {
  const int rate = c.codec.plfreq;
  std::unique_ptr<AgentCodec> agent = makeAgent(c);
  const std::vector<AgentPacket> packets = agentStream(c, n, *agent);
  Heard out;
  const size_t perPacket = static_cast<size_t>(rate * kPacketMs / 1000);
  for (const AgentPacket& p : packets) {
    std::vector<int16_t> pcm = agent->decode(p.lost ? nullptr : &p.payload, perPacket);
    out.reference.insert(out.reference.end(), pcm.begin(), pcm.end());
  }

  const std::string render = std::string("lossy_") + c.name;
  vox::MemoryDeviceReset(render);
  fakes::MediaClock clock;
  TestEngine engine("null", "memory:" + render);
  EXPECT_EQ(0, engine.base->Init());
  const int channel = engine.base->CreateChannel();
  EXPECT_EQ(0, engine.codec->SetRecPayloadType(channel, c.codec));
  EXPECT_EQ(0, engine.base->StartPlayout(channel));
  const int64_t start = clock.now();
  size_t next = 0;
  std::multimap<int64_t, const AgentPacket*> inFlight;
  clock.advance(kTalkMs + 1000, [&] {
    int64_t now = clock.now() - start;
    if (n.behindAtMs >= 0 && now >= n.behindAtMs) now += n.behindByMs;
    for (; next < packets.size() && packets[next].sentMs <= now; ++next)
      if (!packets[next].lost) inFlight.emplace(packets[next].arrivesMs, &packets[next]);
    while (!inFlight.empty() && inFlight.begin()->first <= now) {
      const AgentPacket* p = inFlight.begin()->second;
      inFlight.erase(inFlight.begin());
      EXPECT_EQ(0, engine.net->ReceivedRTPPacket(channel, p->bytes.data(), static_cast<int>(p->bytes.size())));
    }
  });
  out.played = loudPart(vox::MemoryDeviceRead(render));
  out.reference = loudPart(out.reference);
  return out;
}

// The tone's figure in the talk's windows, from worst to best, against the
// reference's: over 90 % of the talk the engine's is within 3 dB of it, so
// the engine's figure at each rank above its worst 10 % is at most 3 dB
// below the reference's 10 % of the talk further down. Ranks make no
// difference of where a window falls (the playout delay moves against the
// reference when the buffer shrinks, and a burst's start is skipped).
void expectAsGoodAsTheReference(const Heard& h, int rate) {
  std::vector<double> heard = windowFigures(h.played, kEngineRate, ratio);
  std::vector<double> expected = windowFigures(h.reference, rate, ratio);
  const size_t windows = std::min(heard.size(), expected.size());
  ASSERT_GE(windows, 40u) << "the talk was not played";
  heard.resize(windows);
  expected.resize(windows);
  std::sort(heard.begin(), heard.end());
  std::sort(expected.begin(), expected.end());
  std::string ranks;
  size_t worse = 0;
  const size_t tenth = windows / 10;
  for (size_t w = tenth; w < windows; ++w) {
    if (heard[w] >= expected[w - tenth] - 3.0) continue;
    ++worse;
    ranks += " " + std::to_string(w) + ":" + std::to_string(std::lround(heard[w])) + "/" +
             std::to_string(std::lround(expected[w - tenth]));
  }
  EXPECT_EQ(worse, 0u) << "tone over the rest in dB by rank of " << windows << " windows (played/reference):" << ranks;
}

// The start is played at the level of the rest.
void expectTheStartAtTheLevelOfTheRest(const Heard& h) {
  const std::vector<double> levels = windowFigures(h.played, kEngineRate, level);
  ASSERT_GE(levels.size(), 30u);
  std::vector<double> rest(levels.begin() + 20, levels.end() - 1);
  std::nth_element(rest.begin(), rest.begin() + static_cast<std::ptrdiff_t>(rest.size() / 2), rest.end());
  const double restLevel = rest[rest.size() / 2];
  EXPECT_NEAR(restLevel, kToneDbfs, 2.0) << "the tone is played at the level it was sent";
  std::string louder;
  for (size_t w = 0; w < 20; ++w)
    if (levels[w] > restLevel + 1.0) louder += " " + std::to_string(w * kWindowMs) + "ms:" + std::to_string(levels[w]);
  EXPECT_EQ(louder, "") << "windows of the first 2 s louder than the rest (" << restLevel << " dBFS)";
}

// Each network from the agent, whether the start's level is judged (the
// codecs' own concealment of a pure tone may ring louder than the tone,
// wherever a loss falls), and how many calls go through it, each with a
// seed of its own (from the network's on).
struct NetworkCase {
  const char* name;
  Network network;
  bool judgeStartLevel;
  unsigned calls = 1;
};

const NetworkCase kNetworkCases[] = {
    // 5 % lost, the rest delayed by 0-30 ms: ten calls, each as good as the
    // codec's own decoder makes the packets that call received.
    {"FivePercentLost", {.seed = 4, .loss = 0.05}, false, 10},
    // The engine's audio clock falls 300 ms behind (a stalled audio thread),
    // so the buffer holds too much and shrinks back while the tone goes on.
    {"EngineFallsBehind", {.seed = 6, .behindAtMs = 2000, .behindByMs = 300}, true},
    // The call's first 600 ms come together (held up on their way, or taken
    // before the playout began).
    {"BurstAtTheStart", {.seed = 5, .startBurstMs = 600}, true},
    // The same burst, of which a queue that overflowed kept the first ten.
    {"OverflowedBurstAtTheStart", {.seed = 5, .startBurstMs = 600, .burstKept = 10}, false},
};

void PrintTo(const CodecCase& c, std::ostream* os) { *os << c.name; }
void PrintTo(const NetworkCase& n, std::ostream* os) { *os << n.name; }

class LossyNetwork : public ::testing::TestWithParam<std::tuple<CodecCase, NetworkCase>> {};

TEST_P(LossyNetwork, TheToneSoundsAsTheCodecsOwnConcealmentAllows) {
  const auto& [c, network] = GetParam();
  for (unsigned call = 0; call < network.calls; ++call) {
    Network n = network.network;
    n.seed += call;
    SCOPED_TRACE(::testing::Message() << "seed " << n.seed);
    const Heard h = playThrough(c, n);
    if (HasFatalFailure()) return;
    // With every packet there, every 20 ms from the first sound has sound
    // (a burst or a late clock is taken up inside it, never by a gap).
    if (n.loss == 0) {
      EXPECT_EQ(silentStretches(h.played), "") << "20 ms without sound at these ms";
    }
    expectAsGoodAsTheReference(h, c.codec.plfreq);
    if (network.judgeStartLevel) expectTheStartAtTheLevelOfTheRest(h);
  }
}

// The codec moves to another payload type mid-call (a new offer names it
// anew), and the next packet is lost: the decoder of the old type went with
// its mapping, and the loss is not concealed with it; the tone plays on.
TEST(LossyNetworkRemap, ALossRightAfterTheCodecMovedToAnotherPayloadType) {
  vox::MemoryDeviceReset("lossy_remap");
  fakes::MediaClock clock;
  TestEngine engine("null", "memory:lossy_remap");
  ASSERT_EQ(0, engine.base->Init());
  const int channel = engine.base->CreateChannel();
  ASSERT_EQ(0, engine.base->StartPlayout(channel));
  std::unique_ptr<vox::Codec> coder = vox::createCodec("speex", 8000);
  const std::vector<int16_t> tone = makeTone(8000, kToneHz, 2000, kToneDbfs);
  vox::RtpHeader h;
  h.payloadType = 98;  // Speex narrow band's type before any offer
  h.ssrc = 77;
  for (size_t i = 0; i < 100; ++i, ++h.sequence, h.timestamp += 160) {
    if (i == 50) {
      ASSERT_EQ(0, engine.codec->SetRecPayloadType(channel, codecInst(97, "speex", 8000, 160, 0)));
    }
    h.payloadType = i < 50 ? 98 : 97;
    std::vector<uint8_t> payload(static_cast<size_t>(coder->maxFrameBytes()));
    payload.resize(static_cast<size_t>(coder->encode(std::span(tone).subspan(i * 160, 160), payload)));
    std::vector<uint8_t> packet(12 + payload.size());
    ASSERT_GT(vox::buildRtp(h, payload, packet), 0);
    if (i != 50) {
      EXPECT_EQ(0, engine.net->ReceivedRTPPacket(channel, packet.data(), static_cast<int>(packet.size())));
    }
    clock.advance(kPacketMs);
  }
  clock.advance(200);
  const std::vector<int16_t> played = loudPart(vox::MemoryDeviceRead("lossy_remap"));
  ASSERT_GE(played.size(), static_cast<size_t>(kEngineRate));
  EXPECT_GT(medianToneToRestDb(played, kEngineRate, kToneHz), 10.0);
}

const CodecCase kCodecCases[] = {
    {"pcmu", codecInst(0, "PCMU", 8000, 160, 64000), false},
    {"pcma", codecInst(8, "PCMA", 8000, 160, 64000), false},
    {"g729", codecInst(18, "G729", 8000, 160, 8000), false},
    {"speex8", codecInst(97, "speex", 8000, 160, 0), true},
    {"speex16", codecInst(99, "speex", 16000, 320, 0), true},
};

INSTANTIATE_TEST_SUITE_P(Codecs, LossyNetwork,
                         ::testing::Combine(::testing::ValuesIn(kCodecCases), ::testing::ValuesIn(kNetworkCases)),
                         [](const ::testing::TestParamInfo<std::tuple<CodecCase, NetworkCase>>& row) {
                           return std::string(std::get<0>(row.param).name) + "_" + std::get<1>(row.param).name;
                         });

}  // namespace
}  // namespace voxtest
