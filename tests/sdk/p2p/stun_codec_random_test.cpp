// The STUN parser and request checker against thousands of random,
// truncated and corrupted inputs. Each input sits in a heap block of exactly
// its size, so the address sanitizer reports any read past its end.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "p2p/stun_message.h"

using namespace p2p;

namespace {

class QuietParser {
 public:
  QuietParser() { previous_ = setStunDiagnosticSink([](const std::string&) {}); }
  ~QuietParser() { setStunDiagnosticSink(previous_); }

 private:
  StunDiagnosticSink previous_;
};

// Parses and checks a copy of bytes[0..n) held in an exact-size block.
int exercise(const uint8_t* bytes, size_t n) {
  auto block = std::make_unique<uint8_t[]>(n ? n : 1);
  if (n) std::memcpy(block.get(), bytes, n);
  int accepted = parseStunRecord(block.get(), n) ? 1 : 0;
  checkStunRequest(block.get(), n, {1000, 0x7F000001}, {2000, 0x7F000001}, {}, {});
  return accepted;
}

// A valid message with many attributes, as a base for mutations.
std::vector<uint8_t> richMessage() {
  StunRecord r = buildBindingRequest(makeStunText("abcdefgh"), true, true, 3);
  r.hasMappedAddress = true;
  r.mappedAddress.endpoint = {1234, 0x7F000001};
  r.hasErrorCode = true;
  r.errorCode.errorClass = 4;
  std::memcpy(r.errorCode.reason, "too late", 8);
  r.errorCode.reasonLength = 8;
  r.hasServerName = true;
  r.serverName = makeStunText("name");
  r.hasSecondaryAddress = true;
  std::vector<uint8_t> b(2048);
  b.resize(encodeStunRecord(r, b.data(), b.size(), makeStunText("pw")));
  return b;
}

}  // namespace

TEST(StunCodecRandom, RandomBuffersNeverReadPastTheirEnd) {
  QuietParser quiet;
  std::mt19937 random(12345);
  std::vector<uint8_t> buf(700);
  for (int i = 0; i < 20000; ++i) {
    size_t n = random() % buf.size();
    for (size_t j = 0; j < n; ++j) buf[j] = static_cast<uint8_t>(random());
    if (n >= 4 && random() % 2) {
      // A consistent header length, so the attribute walk is reached.
      buf[2] = static_cast<uint8_t>((n - 20) >> 8);
      buf[3] = static_cast<uint8_t>(n - 20);
    }
    exercise(buf.data(), n);
  }
}

TEST(StunCodecRandom, EveryTruncationAndCorruptionOfAValidMessageIsSafe) {
  QuietParser quiet;
  const auto base = richMessage();
  ASSERT_GT(base.size(), 60u);
  EXPECT_EQ(exercise(base.data(), base.size()), 1);
  for (size_t n = 0; n < base.size(); ++n) {
    EXPECT_EQ(exercise(base.data(), n), 0) << "prefix of " << n;
  }
  std::mt19937 random(99);
  for (int i = 0; i < 20000; ++i) {
    auto b = base;
    int flips = 1 + static_cast<int>(random() % 4);
    for (int f = 0; f < flips; ++f) b[random() % b.size()] = static_cast<uint8_t>(random());
    size_t n = random() % 3 == 0 ? random() % b.size() : b.size();
    exercise(b.data(), n);
  }
}
