// Shared pieces of the engine tests: an engine with all its sub-interfaces,
// a transport that records packets and carries them to another channel with
// loss, reordering and duplication on the manual clock, and codec records.
#pragma once

#include <algorithm>
#include <cstring>
#include <deque>
#include <functional>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "media_clock.h"
#include "rtp/rtp_packet.h"
#include "vox/voice_engine.h"

namespace voxtest {

// Every sub-interface of one engine, released and deleted at the end.
struct TestEngine {
  explicit TestEngine(const std::string& capture = "null", const std::string& render = "null") {
    engine = VoxVoiceEngine::Create();
    base = VoxVEBase::GetInterface(engine);
    codec = VoxVECodec::GetInterface(engine);
    dtmf = VoxVEDTMF::GetInterface(engine);
    file = VoxVEFile::GetInterface(engine);
    hw = VoxVEHardware::GetInterface(engine);
    net = VoxVENetwork::GetInterface(engine);
    rtcp = VoxVERTP_RTCP::GetInterface(engine);
    volume = VoxVEVolumeControl::GetInterface(engine);
    vqe = VoxVEVQE::GetInterface(engine);
    hw->SetRecordingDevice(capture.c_str());
    hw->SetPlayoutDevice(render.c_str());
  }
  ~TestEngine() {
    base->Terminate();
    base->Release();
    codec->Release();
    dtmf->Release();
    file->Release();
    hw->Release();
    net->Release();
    rtcp->Release();
    volume->Release();
    vqe->Release();
    VoxVoiceEngine::Delete(engine);
  }
  TestEngine(const TestEngine&) = delete;
  TestEngine& operator=(const TestEngine&) = delete;

  VoxVoiceEngine* engine = nullptr;
  VoxVEBase* base = nullptr;
  VoxVECodec* codec = nullptr;
  VoxVEDTMF* dtmf = nullptr;
  VoxVEFile* file = nullptr;
  VoxVEHardware* hw = nullptr;
  VoxVENetwork* net = nullptr;
  VoxVERTP_RTCP* rtcp = nullptr;
  VoxVEVolumeControl* volume = nullptr;
  VoxVEVQE* vqe = nullptr;
};

inline Vox_CodecInst codecInst(int pltype, const char* name, int plfreq, int pacsize, int rate) {
  Vox_CodecInst c{};
  c.pltype = pltype;
  std::strncpy(c.plname, name, sizeof c.plname - 1);
  c.plfreq = plfreq;
  c.pacsize = pacsize;
  c.channels = 1;
  c.rate = rate;
  return c;
}

// One packet as sent, with its parsed header.
struct SentPacket {
  std::vector<uint8_t> bytes;
  bool rtcp = false;
  int64_t sentMs = 0;
  bool dropped = false;  // the link lost it
  vox::RtpHeader header;
  std::vector<uint8_t> payload;
};

struct LinkImpairment {
  double reorder = 0;    // share of packets held back up to 60 ms
  double drop = 0;       // share dropped, never two in a row
  double duplicate = 0;  // share sent twice
};

// A transport from one channel to another engine's channel. Packets are
// recorded and carried on the next step (or later when held back).
class LoopLink : public Vox_transport {
 public:
  LoopLink(fakes::MediaClock& clock, VoxVENetwork* to, int toChannel, LinkImpairment impairment = {},
           unsigned seed = 1)
      : clock_(clock), to_(to), toChannel_(toChannel), impairment_(impairment), random_(seed) {}

  int SendPacket(int, const void* data, int len) override { return take(data, len, false); }
  int SendRTCPPacket(int, const void* data, int len) override { return take(data, len, true); }

  // Carries what is due (call after every step).
  void deliver() {
    std::vector<Pending> due;
    {
      std::lock_guard lock(mutex_);
      int64_t now = clock_.now();
      for (auto it = pending_.begin(); it != pending_.end();) {
        if (it->atMs <= now) {
          due.push_back(std::move(*it));
          it = pending_.erase(it);
        } else {
          ++it;
        }
      }
    }
    if (!to_) return;
    for (auto& p : due) {
      if (p.rtcp) {
        to_->ReceivedRTCPPacket(toChannel_, p.bytes.data(), static_cast<int>(p.bytes.size()));
      } else {
        to_->ReceivedRTPPacket(toChannel_, p.bytes.data(), static_cast<int>(p.bytes.size()));
      }
    }
  }

  std::vector<SentPacket> sent() const {
    std::lock_guard lock(mutex_);
    return sent_;
  }
  std::vector<SentPacket> sentRtp() const {
    std::vector<SentPacket> out;
    for (auto& p : sent()) {
      if (!p.rtcp) out.push_back(p);
    }
    return out;
  }
  int dropped() const { return dropped_; }
  size_t refused() const {
    std::lock_guard lock(mutex_);
    return refused_;
  }
  // With a refusal policy set, an RTP packet it picks (by the count offered
  // before it) is refused as a transport refuses what it cannot send (a
  // port that answered with ICMP port unreachable): not recorded, -1 answered.
  void setRefusal(std::function<bool(size_t offered)> refuse) {
    std::lock_guard lock(mutex_);
    refuse_ = std::move(refuse);
  }
  void setImpairment(LinkImpairment impairment) {
    std::lock_guard lock(mutex_);
    impairment_ = impairment;
  }
  void setTarget(VoxVENetwork* to, int channel) {
    std::lock_guard lock(mutex_);
    to_ = to;
    toChannel_ = channel;
  }

 private:
  struct Pending {
    int64_t atMs;
    std::vector<uint8_t> bytes;
    bool rtcp;
  };

  int take(const void* data, int len, bool rtcp) {
    std::lock_guard lock(mutex_);
    if (!rtcp && refuse_) {
      size_t offered = refused_;
      for (const SentPacket& p : sent_) offered += p.rtcp ? 0 : 1;
      if (refuse_(offered)) {
        ++refused_;
        return -1;
      }
    }
    SentPacket s;
    s.bytes.assign(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + len);
    s.rtcp = rtcp;
    s.sentMs = clock_.now();
    if (!rtcp) {
      auto parsed = vox::parseRtp(s.bytes);
      if (parsed) {
        s.header = parsed.packet.header;
        s.payload.assign(parsed.packet.payload.begin(), parsed.packet.payload.end());
      }
    }
    sent_.push_back(s);
    std::uniform_real_distribution<double> u(0, 1);
    if (!rtcp && !lastDropped_ && u(random_) < impairment_.drop) {
      lastDropped_ = true;
      sent_.back().dropped = true;
      ++dropped_;
      return len;
    }
    lastDropped_ = false;
    int64_t at = clock_.now() + 10;
    if (!rtcp && u(random_) < impairment_.reorder) at += 20 + static_cast<int64_t>(u(random_) * 40);
    pending_.push_back({at, s.bytes, rtcp});
    if (!rtcp && u(random_) < impairment_.duplicate) pending_.push_back({at + 10, s.bytes, rtcp});
    return len;
  }

  fakes::MediaClock& clock_;
  VoxVENetwork* to_;
  int toChannel_;
  LinkImpairment impairment_;
  std::mt19937 random_;
  mutable std::mutex mutex_;
  std::vector<SentPacket> sent_;
  std::deque<Pending> pending_;
  bool lastDropped_ = false;
  int dropped_ = 0;
  std::function<bool(size_t)> refuse_;
  size_t refused_ = 0;
};

// Two engines on the manual clock: A captures from `aCapture` and sends to B
// through `ab`; B renders into `bRender` and its reports return through `ba`.
// A memory render device is emptied first.
struct EnginePair {
  explicit EnginePair(const std::string& aCapture = "tone:1000", const std::string& bRender = "null",
                      LinkImpairment impairment = {}, const std::string& bCapture = "null")
      : a(aCapture, "null"), b(bCapture, bRender) {
    if (bRender.rfind("memory:", 0) == 0) vox::MemoryDeviceReset(bRender.substr(7));
    EXPECT_EQ(0, a.base->Init());
    EXPECT_EQ(0, b.base->Init());
    cha = a.base->CreateChannel();
    chb = b.base->CreateChannel();
    ab.setTarget(b.net, chb);
    ba.setTarget(a.net, cha);
    ab.setImpairment(impairment);
    EXPECT_EQ(0, a.net->SetExternalTransport(cha, true, ab));
    EXPECT_EQ(0, b.net->SetExternalTransport(chb, true, ba));
  }
  // A sends `codec`, B plays it.
  void call(const Vox_CodecInst& codec) {
    EXPECT_EQ(0, a.codec->SetSendCodec(cha, codec));
    EXPECT_EQ(0, b.codec->SetRecPayloadType(chb, codec));
    EXPECT_EQ(0, b.base->StartPlayout(chb));
    EXPECT_EQ(0, a.base->StartSend(cha));
  }
  void run(int64_t ms, const std::function<void()>& afterStep = {}) {
    clock.advance(ms, [&] {
      ab.deliver();
      ba.deliver();
      if (afterStep) afterStep();
    });
  }

  fakes::MediaClock clock;  // first: the engines tick on it
  TestEngine a;
  TestEngine b;
  int cha = -1;
  int chb = -1;
  LoopLink ab{clock, nullptr, 0};
  LoopLink ba{clock, nullptr, 0};
};

// Records the engine's errors.
class ErrorLog : public VoxVoiceEngineObserver {
 public:
  void CallbackOnError(int errCode, int channel) override {
    std::lock_guard lock(mutex);
    errors.push_back({errCode, channel});
  }
  size_t count(int code) {
    std::lock_guard lock(mutex);
    return static_cast<size_t>(
        std::count_if(errors.begin(), errors.end(), [&](auto& e) { return e.first == code; }));
  }
  std::mutex mutex;
  std::vector<std::pair<int, int>> errors;
};

// The longest run of near-silent samples after the first loud one, in samples.
inline size_t longestGap(const std::vector<int16_t>& pcm, int threshold = 200) {
  size_t longest = 0;
  size_t run = 0;
  bool started = false;
  for (int16_t s : pcm) {
    if (std::abs(s) >= threshold) {
      started = true;
      run = 0;
    } else if (started) {
      longest = std::max(longest, ++run);
    }
  }
  return longest;
}

}  // namespace voxtest
