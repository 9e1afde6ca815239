// Random and truncated input for the relay decoder and the TCP media's frame
// reader (the fuzz targets' bodies), 20,000 inputs each: under the sanitizers
// any out-of-bounds access or undefined behaviour fails the run.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "../../../fuzz/relay_fuzz_targets.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Valid-looking relay messages, cut or flipped at random, and plain noise.
Bytes randomInput(std::mt19937& random) {
  std::uniform_int_distribution<int> byte(0, 255);
  Bytes b;
  // The default branch takes two of the three values, so about two thirds of the inputs are built
  // messages and the rest is noise of 0 to 599 bytes.
  switch (random() % 3) {
    case 0: {
      const size_t n = random() % 600;
      for (size_t i = 0; i < n; ++i) b.push_back(static_cast<uint8_t>(byte(random)));
      break;
    }
    default: {
      static const uint16_t kTypes[] = {0x0001, 0x0009, 0x000A, 0x0011, 0x0013, 0x1000, 0x1002,
                                        0x1004, 0x1008, 0x100A, 0x100B, 0x8001, 0x0123};
      const int messages = 1 + static_cast<int>(random() % 3);
      for (int m = 0; m < messages; ++m) {
        Bytes body;
        const int attributes = static_cast<int>(random() % 5);
        for (int a = 0; a < attributes; ++a) {
          const uint16_t type = kTypes[random() % std::size(kTypes)];
          // Half the attributes are shorter than 24 bytes, the others can reach 599. Four of the
          // longest make a body of 4 * (4 + 599) = 2412 bytes, which fits the 16-bit length field
          // below.
          const size_t length = random() % 2 ? random() % 24 : random() % 600;
          body.push_back(static_cast<uint8_t>(type >> 8));
          body.push_back(static_cast<uint8_t>(type));
          body.push_back(static_cast<uint8_t>(length >> 8));
          body.push_back(static_cast<uint8_t>(length));
          for (size_t i = 0; i < length; ++i) body.push_back(static_cast<uint8_t>(byte(random)));
        }
        b.push_back(0x01);
        b.push_back(0x03);
        // The length counts the body only, without the 20 header bytes: two fixed, two of length
        // and 16 zeros.
        b.push_back(static_cast<uint8_t>(body.size() >> 8));
        b.push_back(static_cast<uint8_t>(body.size()));
        b.insert(b.end(), 16, 0);
        b.insert(b.end(), body.begin(), body.end());
      }
      // The cut removes at least one byte and may leave none, so the next line has to test for
      // empty again before its modulo.
      if (!b.empty() && random() % 2) b.resize(random() % b.size());
      // The mask is between 1 and 255, never 0, so the chosen byte really changes.
      if (!b.empty() && random() % 3 == 0) b[random() % b.size()] ^= static_cast<uint8_t>(1 + random() % 255);
    }
  }
  return b;
}

// Framed stream bytes (length fields mostly sane, sometimes 0 or huge).
Bytes randomStream(std::mt19937& random) {
  // One random byte stands in front of the first length field, and it is the whole input when no
  // frame follows.
  Bytes b{static_cast<uint8_t>(random())};
  const int frames = static_cast<int>(random() % 6);
  for (int f = 0; f < frames; ++f) {
    uint32_t length = static_cast<uint32_t>(1 + random() % 1200);
    if (random() % 10 == 0) length = random() % 2 ? 0 : static_cast<uint32_t>(random());
    for (int s = 24; s >= 0; s -= 8) b.push_back(static_cast<uint8_t>(length >> s));
    // At most 1500 payload bytes are written, so a huge length field promises more than the stream
    // holds.
    const size_t n = std::min<size_t>(length, 1500);
    for (size_t i = 0; i < n; ++i) b.push_back(static_cast<uint8_t>(random()));
  }
  // The cut keeps at least the leading byte. The size test also prevents a modulo by zero.
  if (b.size() > 1 && random() % 2) b.resize(1 + random() % (b.size() - 1));
  return b;
}

TEST(RelayRandomInputTest, DecoderSurvivesTwentyThousandInputs) {
  // The fixed seed repeats the same inputs on every run with the same standard library, so a
  // failure can be reproduced.
  std::mt19937 random(20240);
  for (int i = 0; i < 20000; ++i) {
    const Bytes input = randomInput(random);
    // Nothing is asserted: the test passes when every call returns. Empty inputs occur too.
    relayfuzz::decodeMessages(input.data(), input.size());
  }
}

TEST(RelayRandomInputTest, RingFrameReaderSurvivesTwentyThousandInputs) {
  std::mt19937 random(4711);
  for (int i = 0; i < 20000; ++i) {
    // Odd rounds feed framed streams, even rounds relay messages or noise, whose bytes land where
    // the reader expects lengths.
    const Bytes input = i % 2 ? randomStream(random) : randomInput(random);
    relayfuzz::ringFrames(input.data(), input.size());
  }
}

}  // namespace
