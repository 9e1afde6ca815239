// The gateway's frames as the device reads them (a token, pushes, answers to
// pings), a byte at a time too; what makes a frame bad, and that the reader
// then stops and holds nothing.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pushsvc/push_frames.h"

namespace {

using pushsvc::encodeFrame;
using pushsvc::kPushFrame;
using pushsvc::kTokenFrame;

std::vector<pushsvc::Frame> feedAll(pushsvc::FrameReader& reader, const std::string& bytes, bool byteByByte) {
  std::vector<pushsvc::Frame> frames;
  const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
  for (size_t at = 0; at < bytes.size();) {
    const size_t step = byteByByte ? 1 : bytes.size();
    for (auto& frame : reader.feed(data + at, step)) frames.push_back(std::move(frame));
    at += step;
  }
  return frames;
}

TEST(PushFrames, ATokenThenPushesAreReadWholeOrByteByByte) {
  const std::string bytes = encodeFrame(kTokenFrame, std::string("\x0a\xff", 2)) +
                            encodeFrame(kPushFrame, R"({"u":"ann"})") + encodeFrame(pushsvc::kPongFrame, "") +
                            encodeFrame(kPushFrame, R"({"u":"bob"})");
  for (bool byteByByte : {false, true}) {
    pushsvc::FrameReader reader;
    const auto frames = feedAll(reader, bytes, byteByByte);
    ASSERT_EQ(frames.size(), 4u) << byteByByte;
    EXPECT_EQ(std::get<pushsvc::TokenFrame>(frames[0]).token, (fnd::Data{0x0a, 0xff}));
    EXPECT_EQ(std::get<pushsvc::PushFrame>(frames[1]).payload.get("u").toString(), "ann");
    EXPECT_TRUE(std::holds_alternative<pushsvc::PongFrame>(frames[2]));
    EXPECT_EQ(std::get<pushsvc::PushFrame>(frames[3]).payload.get("u").toString(), "bob");
    EXPECT_FALSE(reader.failed());
  }
}

TEST(PushFrames, ABadFrameStopsTheReader) {
  const std::string token = encodeFrame(kTokenFrame, "t");
  const struct {
    const char* what;
    std::string bytes;
  } kCases[] = {
      {"over the cap", token + encodeFrame(kPushFrame, std::string(100, ' ') + "{}")},
      {"a length over the cap, its bytes never sent", token + std::string("\x7f\xff\xff\xff", 4)},
      {"a length of zero", token + std::string(4, '\0')},
      {"an unknown kind", token + encodeFrame('X', "{}")},
      {"an empty token", encodeFrame(kTokenFrame, "")},
      {"a token over its limit", encodeFrame(kTokenFrame, std::string(pushsvc::kMaxTokenBytes + 1, 't'))},
      {"a second token", token + token},
      {"a push before the token", encodeFrame(kPushFrame, "{}")},
      {"an answer to a ping before the token", encodeFrame(pushsvc::kPongFrame, "")},
      {"a payload that is not JSON", token + encodeFrame(kPushFrame, "{\"u\":")},
      {"a payload that is no object", token + encodeFrame(kPushFrame, "\"ann\"")},
  };
  // Judged as soon as the bad part is read, also when the read ends with it.
  for (const auto& c : kCases)
    for (bool endsTheRead : {false, true}) {
      pushsvc::FrameReader reader(64);
      const auto frames = feedAll(reader, endsTheRead ? c.bytes : c.bytes + encodeFrame(kPushFrame, "{}"), false);
      EXPECT_TRUE(reader.failed()) << c.what << (endsTheRead ? ", ending the read" : "");
      // Nothing after the bad frame is read, also when more comes.
      const std::string more = encodeFrame(kPushFrame, "{}");
      EXPECT_TRUE(reader.feed(reinterpret_cast<const uint8_t*>(more.data()), more.size()).empty()) << c.what;
      for (const auto& frame : frames) EXPECT_TRUE(std::holds_alternative<pushsvc::TokenFrame>(frame)) << c.what;
    }
}

}  // namespace
