#include "sip/framer.h"

#include <gtest/gtest.h>

#include "support/sip_samples.h"

namespace {

struct Collect {
  std::vector<std::string> messages;
  sip::StreamFramer framer;
  explicit Collect(size_t cap = sip::StreamFramer::kDefaultMaxMessage)
      : framer([this](std::string_view m) { messages.emplace_back(m); }, cap) {}
};

std::string stream_of_three() {
  std::string big(5000, 'x');  // a body over 4095 bytes is kept whole
  return siptest::register_200("a") + "\r\n\r\n" + siptest::info_request({}, big) + "\r\n" +
         siptest::register_200("c");
}

class FramerChunks : public ::testing::TestWithParam<size_t> {};

TEST_P(FramerChunks, GivesEveryMessageWholeWhateverTheChunkSize) {
  std::string stream = stream_of_three();
  Collect c;
  for (size_t at = 0; at < stream.size(); at += GetParam()) {
    ASSERT_EQ(c.framer.feed(std::string_view(stream).substr(at, GetParam())), sip::StreamFramer::Status::ok);
  }
  ASSERT_EQ(c.messages.size(), 3u);
  EXPECT_EQ(c.messages[0], siptest::register_200("a"));
  EXPECT_EQ(c.messages[1], siptest::info_request({}, std::string(5000, 'x')));
  EXPECT_EQ(c.messages[2], siptest::register_200("c"));
  EXPECT_EQ(c.framer.buffered(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Chunks, FramerChunks, ::testing::Values(1, 7, 4096));

TEST(Framer, CompactLengthAndCaseOfTheName) {
  struct Case { const char* header; size_t body; };
  for (auto c : {Case{"l: 5", 5}, Case{"CONTENT-LENGTH:5", 5}, Case{"content-length :  3", 3}}) {
    Collect col;
    std::string msg = std::string("SIP/2.0 200 OK\r\nCall-ID: x\r\n") + c.header + "\r\n\r\n" + "abcdefgh";
    col.framer.feed(msg);
    ASSERT_EQ(col.messages.size(), 1u) << c.header;
    EXPECT_EQ(col.messages[0].substr(col.messages[0].size() - c.body), std::string("abcdefgh").substr(0, c.body));
  }
}

TEST(Framer, MissingLengthMeansNoBody) {
  Collect c;
  c.framer.feed("OPTIONS sip:a SIP/2.0\r\nCall-ID: 1\r\n\r\nOPTIONS sip:b SIP/2.0\r\nCall-ID: 2\r\n\r\n");
  EXPECT_EQ(c.messages.size(), 2u);
}

struct CollectOversized {
  std::vector<std::string> messages, heads;
  sip::StreamFramer framer;
  explicit CollectOversized(size_t cap)
      : framer([this](std::string_view m) { messages.emplace_back(m); }, cap,
               [this](std::string_view h) { heads.emplace_back(h); }) {}
};

// A message past the cap whose header block ends within it keeps the
// framing: its header block is handed on, its body read past without being
// kept, and the message after it comes whole, whatever the chunks.
class FramerOversized : public ::testing::TestWithParam<size_t> {};

TEST_P(FramerOversized, ReadsPastTheBodyAndTakesTheNextMessage) {
  const size_t cap = 1024;
  const std::string big = siptest::info_request({}, std::string(100 * cap, 'y'));
  const std::string head = big.substr(0, big.find("\r\n\r\n") + 4);
  const std::string stream = big + siptest::register_200("after");
  CollectOversized c(cap);
  size_t most = 0;
  for (size_t at = 0; at < stream.size(); at += GetParam()) {
    ASSERT_EQ(c.framer.feed(std::string_view(stream).substr(at, GetParam())), sip::StreamFramer::Status::ok);
    most = std::max(most, c.framer.buffered());
  }
  ASSERT_EQ(c.heads.size(), 1u);
  EXPECT_EQ(c.heads[0], head);
  ASSERT_EQ(c.messages.size(), 1u);
  EXPECT_EQ(c.messages[0], siptest::register_200("after"));
  EXPECT_EQ(c.framer.skipping(), 0u);
  EXPECT_EQ(c.framer.buffered(), 0u);
  EXPECT_LE(most, 2 * cap) << "the oversized body was kept";
}

INSTANTIATE_TEST_SUITE_P(Chunks, FramerOversized, ::testing::Values(1, 500, 4096, 1 << 20));

TEST(Framer, OversizedWithoutAReaderIsDroppedAlone) {
  Collect c(1024);
  EXPECT_EQ(c.framer.feed(siptest::info_request({}, std::string(2000, 'y')) + siptest::register_200()),
            sip::StreamFramer::Status::ok);
  ASSERT_EQ(c.messages.size(), 1u);
  EXPECT_EQ(c.messages[0], siptest::register_200());
}

TEST(Framer, EndlessHeaderOrUnreadableOrAbsurdLengthFailsTheStream) {
  {
    Collect c(1024);
    std::string endless = "INVITE sip:a SIP/2.0\r\n";
    while (endless.size() < 1100) endless += "X-Pad: 0123456789\r\n";
    EXPECT_EQ(c.framer.feed(endless), sip::StreamFramer::Status::failed);
    EXPECT_EQ(c.framer.feed(siptest::register_200()), sip::StreamFramer::Status::failed);  // stays failed
    EXPECT_TRUE(c.messages.empty());
  }
  {
    Collect c;
    EXPECT_EQ(c.framer.feed("SIP/2.0 200 OK\r\nContent-Length: -4\r\n\r\n"), sip::StreamFramer::Status::failed);
  }
  {
    Collect c;
    EXPECT_EQ(c.framer.feed("SIP/2.0 200 OK\r\nl: 99999999999999999999999\r\n\r\n"),
              sip::StreamFramer::Status::failed);
  }
  {
    // A length that reads, but no peer sends: the stream is not read past for ever.
    Collect c;
    const std::string length = std::to_string(sip::StreamFramer::kMaxSkippedBody + 1);
    EXPECT_EQ(c.framer.feed("SIP/2.0 200 OK\r\nContent-Length: " + length + "\r\n\r\n"),
              sip::StreamFramer::Status::failed);
    Collect most;
    EXPECT_EQ(most.framer.feed("SIP/2.0 200 OK\r\nContent-Length: " +
                               std::to_string(sip::StreamFramer::kMaxSkippedBody) + "\r\n\r\n"),
              sip::StreamFramer::Status::ok);
  }
}

TEST(Framer, BodyUpToTheCapIsKept) {
  std::string head = "SIP/2.0 200 OK\r\nContent-Length: ";
  size_t cap = 8192;
  size_t body = cap - (head.size() + 4 + 4);  // "NNNN" and the blank line
  std::string msg = head + std::to_string(body) + "\r\n\r\n" + std::string(body, 'b');
  ASSERT_EQ(msg.size(), cap);
  Collect c(cap);
  EXPECT_EQ(c.framer.feed(msg), sip::StreamFramer::Status::ok);
  ASSERT_EQ(c.messages.size(), 1u);
  EXPECT_EQ(c.messages[0].size(), cap);
}

}  // namespace
