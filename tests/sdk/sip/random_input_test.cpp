// Random and truncated input through the framer and the parser: nothing may
// crash, leak or read out of bounds (the binary runs under ASan).
#include <gtest/gtest.h>

#include <random>

#include "sip/sip.h"
#include "support/sip_samples.h"

namespace {

// Derives inputs from well-formed messages by cutting, overwriting or inserting, or replaces them
// with noise, then feeds each in pieces to a fresh framer. Whatever the framer cuts out goes to
// the parser, and the accessors run only on what parsed. The generator alone carries state between
// rounds.
std::vector<std::string> seeds() {
  return {siptest::register_200("x", "K-Keepalive: min=1;max=2\r\nWWW-Authenticate: Digest realm=\"r\", nonce=\"n\"\r\n"),
          siptest::info_request("Session-Expires: 90;refresher=uac\r\nContact: <sip:a@b>;msgr\r\n", "v=0\r\n"),
          "INVITE sip:bob@srv SIP/2.0\r\nVia: SIP/2.0/TCP h;branch=z9hG4bK1\r\nFrom: <sip:a@b>;tag=1\r\n"
          "To: <sip:b@c>\r\nCall-ID: q\r\nCSeq: 1 INVITE\r\nContent-Type: multipart/mixed;boundary=zz\r\n"
          "Content-Length: 60\r\n\r\n--zz\r\nContent-Type: application/sdp\r\n\r\nv=0\r\n--zz--\r\n"};
}

TEST(RandomInput, FramerAndParserSurviveTwentyThousandInputs) {
  // The fixed seed makes a failing round repeatable.
  std::mt19937 rng(12345);
  auto corpus = seeds();
  size_t parsed = 0;
  for (int i = 0; i < 20000; ++i) {
    std::string input = corpus[rng() % corpus.size()];
    switch (i % 4) {
      // The length runs from 0 to the full size, so empty and uncut inputs both occur.
      case 0: input.resize(rng() % (input.size() + 1)); break;  // truncated
      case 1:
        for (int k = 0; k < 8; ++k) input[rng() % input.size()] = static_cast<char>(rng());
        break;
      case 2: {
        input.assign(rng() % 300, '\0');
        for (auto& ch : input) ch = static_cast<char>(rng());
        break;
      }
      default:
        input.insert(rng() % input.size(), std::string(rng() % 40, static_cast<char>("\r\n:;<>\" ,"[rng() % 9])));
    }
    sip::StreamFramer framer([&](std::string_view one) {
      auto msg = sip::Message::parse(one);
      if (!msg) return;
      ++parsed;
      (void)msg->to_string();
      (void)msg->extension_headers();
      (void)sip::body_parts(*msg);
      (void)sip::digest_challenge(*msg);
    }, 2048);
    // Step and piece length are separate draws: a 10-byte piece followed by a step of 30 leaves 20
    // bytes unfed, and a longer piece repeats some.
    for (size_t at = 0; at < input.size(); at += 1 + rng() % 64) {
      framer.feed(std::string_view(input).substr(at, 1 + rng() % 64));
    }
  }
  // Guards against a run in which nothing ever reached the accessors.
  EXPECT_GT(parsed, 0u);
}

}  // namespace
