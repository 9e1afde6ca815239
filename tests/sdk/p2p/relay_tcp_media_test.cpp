// The relay media over TCP without a network: framing of sent packets and
// the tail of a partly sent frame (against a socket whose send results the
// test scripts), the receive ring's wrap and limits, and the delivery of
// frames from stream bytes, also behind an associate answer.
#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <random>
#include <string>
#include <vector>

#include "p2p/circular_buffer.h"
#include "p2p/relay_codec.h"
#include "p2p/relay_tcp_media.h"
#include "support/relay_support.h"

using namespace p2p;

namespace {

std::string frame(const std::string& payload) {
  std::string f(4, '\0');
  const auto n = static_cast<uint32_t>(payload.size());
  f[0] = static_cast<char>(n >> 24);
  f[1] = static_cast<char>(n >> 16);
  f[2] = static_cast<char>(n >> 8);
  f[3] = static_cast<char>(n);
  return f + payload;
}

std::string payloadOf(size_t n, char seed) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>(seed + i * 7);
  return s;
}

// Records what is sent; each send takes at most the next scripted count.
class ScriptedSendSocket : public P2PCESocketImp_NSPR {
 public:
  int send(const char* data, int length) override {
    int n = length;
    if (!limits.empty()) {
      n = std::min(length, limits.front());
      limits.pop_front();
    }
    if (n > 0) sent.append(data, static_cast<size_t>(n));
    ++calls;
    return n;
  }
  std::deque<int> limits;
  std::string sent;
  int calls = 0;
};

class TestRtspMedia : public P2PCERtspMedia {
 public:
  TestRtspMedia(IP2PCEGenericCB* owner, P2PCENetManager* manager)
      : P2PCERtspMedia(owner, nullptr, candidateFor(), "token", 443, PST_RtpAudio, manager, P2PCEChannel{}) {
    socket_ = fake;
  }
  void setAssociateSent() { setState(RMS_AssociateSent); }
  void setFlowing() {
    connectCalled_ = true;
    setConnected(true);
  }
  void feed(const std::string& bytes) {
    std::string copy = bytes;
    processData(copy.data(), static_cast<unsigned int>(copy.size()));
  }
  std::shared_ptr<ScriptedSendSocket> fake = std::make_shared<ScriptedSendSocket>();

 private:
  static P2PCEConnectInfo candidateFor() {
    P2PCEConnectInfo c;
    c.channelType = PCT_RelayTcp;
    c.host = "127.0.0.1";
    c.port = 40000;
    return c;
  }
};

class RelayTcpMediaTest : public ::testing::Test {
 protected:
  void TearDown() override { net.shutdown(); }
  P2PCENetManager net;
  p2ptest::OwnerRecorder owner;
  TestRtspMedia media{&owner, &net};
};

TEST_F(RelayTcpMediaTest, WriteFramesWithABigEndianLengthAndRefusesLongPackets) {
  const std::string payload = payloadOf(5116, 'a');
  EXPECT_EQ(5116, media.write(payload.data(), 5116));
  ASSERT_EQ(5120u, media.fake->sent.size());
  EXPECT_EQ(std::string("\x00\x00\x13\xFC", 4), media.fake->sent.substr(0, 4));
  EXPECT_EQ(payload, media.fake->sent.substr(4));
  const std::string longer = payloadOf(5117, 'b');
  EXPECT_EQ(-1, media.write(longer.data(), 5117));
  EXPECT_EQ(-1, media.write(longer.data(), 0));
  EXPECT_EQ(1, media.fake->calls);
}

TEST_F(RelayTcpMediaTest, PartlySentFrameLeavesItsTailForTheNextWrite) {
  const std::string first = payloadOf(5116, 'c');
  media.fake->limits = {5118};
  EXPECT_EQ(5114, media.write(first.data(), 5116));
  EXPECT_EQ(2, media.pendingLength());
  // The next write sends the two last payload bytes first, then its frame.
  const std::string second = payloadOf(10, 'd');
  EXPECT_EQ(10, media.write(second.data(), 10));
  EXPECT_EQ(0, media.pendingLength());
  EXPECT_EQ(frame(first) + frame(second), media.fake->sent);

  // A tail that still cannot go out drops the new packet.
  media.fake->sent.clear();
  media.fake->limits = {5, 1};
  EXPECT_EQ(1, media.write(second.data(), 10));  // 5 of 14 bytes: 1 payload byte
  EXPECT_EQ(9, media.pendingLength());
  EXPECT_EQ(0, media.write(second.data(), 10));  // 1 of the 9 pending: dropped
  EXPECT_EQ(8, media.pendingLength());
  // A frame cut inside its length field reports no payload sent.
  TestRtspMedia other(&owner, &net);
  other.fake->limits = {2};
  EXPECT_EQ(0, other.write(second.data(), 10));
  EXPECT_EQ(12, other.pendingLength());
}

TEST_F(RelayTcpMediaTest, StreamBytesDeliverWholeFramesOnly) {
  media.setFlowing();
  const std::string a = payloadOf(300, 'e'), b = payloadOf(700, 'f');
  const std::string stream = frame(a) + frame(b);
  const size_t cut = frame(a).size() + frame(b).size() / 2;
  media.feed(stream.substr(0, cut));
  EXPECT_EQ((std::vector<std::string>{a}), owner.packets());
  media.feed(stream.substr(cut));
  EXPECT_EQ((std::vector<std::string>{a, b}), owner.packets());
}

TEST_F(RelayTcpMediaTest, FramesBehindAnAssociateAnswerWaitForTheNextBytes) {
  media.setAssociateSent();
  // Any message that decodes is an answer: 40 bytes with a stream tag and
  // an optional attribute.
  std::string answer("\x91\x06\x00\x14", 4);
  answer += std::string(16, '\0');
  answer += std::string("\x10\x08\x00\x04\x00\x00\x00\x01", 8);
  answer += std::string("\x80\x01\x00\x08", 4) + std::string(8, 'z');
  ASSERT_EQ(40u, answer.size());
  const std::string a = payloadOf(100, 'g'), b = payloadOf(60, 'h');
  const std::string behind = frame(a) + frame(b);
  const size_t cut = frame(a).size() + 10;
  media.feed(answer + behind.substr(0, cut));
  EXPECT_EQ((std::vector<int>{PSE_RELAY_CONNECTED}), owner.codes());
  EXPECT_TRUE(owner.packets().empty());
  media.feed(behind.substr(cut));
  EXPECT_EQ((std::vector<std::string>{a, b}), owner.packets());
}

TEST_F(RelayTcpMediaTest, FrameOfLengthZeroOrAbove5120LosesTheConnection) {
  for (uint32_t bad : {0u, 5121u}) {
    p2ptest::OwnerRecorder sink;
    TestRtspMedia m(&sink, &net);
    m.setFlowing();
    std::string bytes(4, '\0');
    for (int i = 0; i < 4; ++i) bytes[static_cast<size_t>(i)] = static_cast<char>(bad >> (24 - 8 * i));
    m.feed(frame("ok") + bytes + std::string(16, 'x'));
    EXPECT_EQ((std::vector<std::string>{"ok"}), sink.packets()) << bad;
    EXPECT_EQ((std::vector<int>{PSE_RELAY_CONNECTION_LOST}), sink.codes()) << bad;
    // Nothing more is taken from that stream.
    m.feed(frame("later"));
    EXPECT_EQ(1u, sink.packets().size()) << bad;
  }
}

TEST(CircularBufferTest, LengthFieldStraddlingTheEndIsRead) {
  for (int before : {1, 2, 3, 4, 5}) {
    P2PCECircularBuffer ring;
    ring.resetTo(P2PCECircularBuffer::kSize - before);
    const std::string payload = payloadOf(37, 'k');
    const std::string f = frame(payload);
    ASSERT_EQ(0, ring.write(f.data(), static_cast<int>(f.size()))) << before;
    char out[64];
    int count = 0;
    ASSERT_EQ(0, ring.readFrame(out, 5120, count)) << before;
    EXPECT_EQ(payload, std::string(out, static_cast<size_t>(count))) << before;
    EXPECT_EQ(1, ring.readFrame(out, 5120, count)) << before;
    EXPECT_EQ(0, count);
  }
}

TEST(CircularBufferTest, HoldsAtMost8191Bytes) {
  P2PCECircularBuffer ring;
  const std::string block(5120, '\0');  // length fields of 0: never a frame
  ASSERT_EQ(0, ring.write(block.data(), 5120));
  ASSERT_EQ(0, ring.write(block.data(), 3071));
  EXPECT_EQ(8191, ring.stored());
  EXPECT_EQ(1, ring.write(block.data(), 1));
  EXPECT_EQ(1, ring.write(block.data(), 5121));
  char out[16];
  int count = 7;
  EXPECT_EQ(-1, ring.readFrame(out, 8, count));  // length 0: refused, nothing consumed
  EXPECT_EQ(0, count);
  EXPECT_EQ(8191, ring.stored());
}

TEST(CircularBufferTest, FullRingDropsItsOldestFramesForNewBytes) {
  P2PCECircularBuffer ring;
  const std::string f = frame(payloadOf(2000, 'm'));
  for (int i = 0; i < 4; ++i) ASSERT_EQ(0, ring.write(f.data(), static_cast<int>(f.size())));
  EXPECT_EQ(8016, ring.stored());
  // 175 bytes free: a 104-byte frame fits beside the others, a 504-byte one
  // only when the old frames go.
  const std::string g = frame(payloadOf(100, 'n'));
  ASSERT_EQ(0, ring.write(g.data(), static_cast<int>(g.size())));
  EXPECT_EQ(8120, ring.stored());
  const std::string h = frame(payloadOf(500, 'p'));
  ASSERT_EQ(0, ring.write(h.data(), static_cast<int>(h.size())));
  EXPECT_EQ(static_cast<int>(h.size()), ring.stored());
  char out[5200];
  int count = 0;
  ASSERT_EQ(0, ring.readFrame(out, 5120, count));
  EXPECT_EQ(payloadOf(500, 'p'), std::string(out, static_cast<size_t>(count)));
  // A frame above the reader's capacity is refused and stays.
  const std::string big = frame(payloadOf(600, 'o'));
  ASSERT_EQ(0, ring.write(big.data(), static_cast<int>(big.size())));
  EXPECT_EQ(-1, ring.readFrame(out, 500, count));
  EXPECT_EQ(static_cast<int>(big.size()), ring.stored());
}

}  // namespace

namespace {

// Random stream bytes cut at random places: every frame arrives whole and in
// order, whatever the cuts, also when a frame's start waits in the ring.
TEST_F(RelayTcpMediaTest, RandomCutsDeliverEveryFrameInOrder) {
  media.setFlowing();
  std::mt19937 random(99);
  std::vector<std::string> sent;
  std::string stream;
  for (int i = 0; i < 400; ++i) {
    sent.push_back(payloadOf(1 + random() % 5116, static_cast<char>(i)));
    stream += frame(sent.back());
  }
  for (size_t at = 0; at < stream.size();) {
    const size_t n = std::min<size_t>(1 + random() % 5120, stream.size() - at);
    media.feed(stream.substr(at, n));
    at += n;
  }
  EXPECT_EQ(sent, owner.packets());
  EXPECT_TRUE(owner.codes().empty());
}

}  // namespace
