// The relay protocol codec: request layouts byte for byte, text padding and
// cutting, the decoder's acceptance rules, and taking messages off a buffer.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "p2p/relay_codec.h"

using namespace p2p;

namespace {

using Bytes = std::vector<uint8_t>;

// Writes the high byte first, as the protocol does: 5060 becomes 0x13, 0xC4.
void put16(Bytes& b, uint16_t v) {
  b.push_back(static_cast<uint8_t>(v >> 8));
  b.push_back(static_cast<uint8_t>(v));
}

// The header is 20 bytes: type, length and a 16-byte id, here zero. The length counts the
// attributes alone, so a 12-byte body makes a 32-byte message that says 12.
Bytes message(uint16_t type, const Bytes& attributes) {
  Bytes b;
  put16(b, type);
  put16(b, static_cast<uint16_t>(attributes.size()));
  b.insert(b.end(), 16, 0);
  b.insert(b.end(), attributes.begin(), attributes.end());
  return b;
}

// Writes the value exactly as given, with no padding, which lets the decoder tests build values of
// 3, 6 or 7 bytes.
Bytes attr(uint16_t type, const Bytes& value) {
  Bytes b;
  put16(b, type);
  put16(b, static_cast<uint16_t>(value.size()));
  b.insert(b.end(), value.begin(), value.end());
  return b;
}

Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// The attribute types of an encoded message, in order.
std::vector<uint16_t> attributeTypes(const uint8_t* m, int size) {
  std::vector<uint16_t> types;
  // Starts behind the 20-byte header and steps over each attribute by its 4-byte head plus its
  // length. For the 56-byte Allocate request the offsets are 20, 32, 40 and 48, and at 56 no head
  // fits any more. Padding needs no extra step, since the encoder includes it in the length.
  for (int at = 20; at + 4 <= size;) {
    types.push_back(static_cast<uint16_t>(m[at] << 8 | m[at + 1]));
    at += 4 + (m[at + 2] << 8 | m[at + 3]);
  }
  return types;
}

int decode(const Bytes& b, RelayMessage& m) { return KTurn::instance().decode(b.data(), b.size(), m); }

const P2PCETurnHelper& helper() { return P2PCETurnHelper::instance(); }

TEST(RelayCodecTest, AllocateIs56BytesWithItsAttributesInFixedOrder) {
  uint8_t buffer[2048];
  int length = 0;
  ASSERT_EQ(0, helper().buildAllocateRequest(buffer, sizeof buffer, &length, "abcde", 1, 0, 1, 0));
  // 20 bytes of header, 12 for the padded token and three times 8 for the numbers; the length
  // field holds the 36 that follow the header.
  ASSERT_EQ(56, length);
  EXPECT_EQ(0x00, buffer[0]);
  EXPECT_EQ(0x03, buffer[1]);
  EXPECT_EQ(36, buffer[2] << 8 | buffer[3]);
  for (int i = 4; i < 20; ++i) EXPECT_EQ(0, buffer[i]) << i;
  EXPECT_EQ((std::vector<uint16_t>{0x1002, 0x1003, 0x1001, 0x1000}), attributeTypes(buffer, length));
  // The 5-byte token travels as 8 bytes: the text and three NULs.
  EXPECT_EQ(0, std::memcmp(buffer + 20, "\x10\x02\x00\x08" "abcde\0\0\0", 12));
  // 0x1003 = 1, 0x1001 = 0, 0x1000 = 1.
  EXPECT_EQ(0, std::memcmp(buffer + 32, "\x10\x03\x00\x04\x00\x00\x00\x01\x10\x01\x00\x04\x00\x00\x00\x00"
                                        "\x10\x00\x00\x04\x00\x00\x00\x01", 24));
}

TEST(RelayCodecTest, TextAttributesArePaddedToFourAndCutAt512) {
  struct Case {
    size_t textLength;
    uint16_t valueLength;
  };
  // The value length is the text length, at most 512, rounded up to a multiple of four: 5 and 7
  // both give 8, 511 gives 512, and 600 is cut to 512.
  const Case cases[] = {{0, 0}, {4, 4}, {5, 8}, {7, 8}, {511, 512}, {512, 512}, {600, 512}};
  for (const Case& c : cases) {
    const std::string text(c.textLength, 'x');
    uint8_t buffer[2048];
    // Filling with a value other than zero shows that the padding is really written, and that the
    // byte behind the attribute is not.
    std::memset(buffer, 0xEE, sizeof buffer);
    uint8_t* end = KTurn::instance().putTextAttribute(buffer, 0x1002, text.data(), text.size());
    EXPECT_EQ(4 + c.valueLength, end - buffer) << c.textLength;
    EXPECT_EQ(c.valueLength, buffer[2] << 8 | buffer[3]) << c.textLength;
    const size_t kept = std::min<size_t>(c.textLength, 512);
    for (size_t i = kept; i < c.valueLength; ++i) EXPECT_EQ(0, buffer[4 + i]) << c.textLength;
    // Nothing beyond the attribute is touched.
    EXPECT_EQ(0xEE, buffer[4 + c.valueLength]) << c.textLength;
  }
}

TEST(RelayCodecTest, RequestsCarryTheirAttributes) {
  uint8_t buffer[2048];
  int length = 0;
  RelayMessage m;
  // Open session without a stream tag has no 0x1008.
  ASSERT_EQ(0, helper().buildOpenSessionRequest(buffer, sizeof buffer, &length, "tok1", 0, 0, 40000));
  EXPECT_EQ((std::vector<uint16_t>{0x1002, 0x1009}), attributeTypes(buffer, length));
  // The 3 is the stream tag; passing 0 in the call above left the attribute out, so a tag of zero
  // cannot be sent this way.
  ASSERT_EQ(0, helper().buildOpenSessionRequest(buffer, sizeof buffer, &length, "tok1", 3, 0, 40000));
  EXPECT_EQ((std::vector<uint16_t>{0x1002, 0x1008, 0x1009}), attributeTypes(buffer, length));
  EXPECT_EQ(0x9003, buffer[0] << 8 | buffer[1]);

  ASSERT_EQ(0, helper().buildAssociateRequest(buffer, sizeof buffer, &length, "tok1", "sid", 1, 0, 5000));
  EXPECT_EQ((std::vector<uint16_t>{0x1002, 0x1004, 0x1008, 0x1009}), attributeTypes(buffer, length));
  EXPECT_EQ(0x9006, buffer[0] << 8 | buffer[1]);

  ASSERT_EQ(0, helper().buildRemoteAssociateRequest(buffer, sizeof buffer, &length, "tok1", 5000, 0x0A000001, 5060,
                                                    "sid", 7, false));
  EXPECT_EQ((std::vector<uint16_t>{0x1002, 0x1004, 0x1009, 0x0011}), attributeTypes(buffer, length));
  EXPECT_EQ(0x9000, buffer[0] << 8 | buffer[1]);
  // The id is the exception to the high-byte-first order of the other fields: 7 lands in the first
  // of its 16 bytes.
  EXPECT_EQ(7, buffer[4]);  // the id, least significant byte first
  // Peer address: reserved 0, family 1, port, address.
  EXPECT_EQ(0, std::memcmp(buffer + length - 8, "\x00\x01\x13\xC4\x0A\x00\x00\x01", 8));

  // With the last argument true, the request goes out under type 0xFFFF and its 16 id bytes are
  // 0xFF, whatever id was passed.
  ASSERT_EQ(0, helper().buildRemoteAssociateRequest(buffer, sizeof buffer, &length, "tok1", 5000, 0x0A000001, 5060,
                                                    "sid", 0, true));
  EXPECT_EQ(0xFFFF, buffer[0] << 8 | buffer[1]);
  for (int i = 4; i < 20; ++i) EXPECT_EQ(0xFF, buffer[i]) << i;

  // The largest request fits the documented bound.
  const std::string big(600, 'q');
  // Each 600-byte text is cut to 512, which makes 516 with its head, so longer text cannot push a
  // request past kRelayMaxRequest. Raising the cut in the encoder means raising that constant too.
  ASSERT_EQ(0, helper().buildRemoteAssociateRequest(buffer, sizeof buffer, &length, big.c_str(), 1, 1, 1,
                                                    big.c_str(), 0, false));
  EXPECT_EQ(static_cast<int>(kRelayMaxRequest), length);
}

TEST(RelayCodecTest, BuildersRefuseNullArgumentsAndSmallBuffers) {
  uint8_t buffer[64];
  // A value no builder would produce, so the check after the three null cases can show that a
  // refused call leaves the length alone.
  int length = -7;
  EXPECT_EQ(-2, helper().buildAllocateRequest(nullptr, 64, &length, "t", 1, 0, 1, 0));
  EXPECT_EQ(-2, helper().buildAllocateRequest(buffer, 64, &length, nullptr, 1, 0, 1, 0));
  EXPECT_EQ(-2, helper().buildAssociateRequest(buffer, 64, &length, "t", nullptr, 0, 0, 1));
  EXPECT_EQ(-7, length);
  // The buffer holds 64 bytes, but the builder is told 40; "token" needs 56. A lack of room gives
  // -1, a null argument -2.
  EXPECT_EQ(-1, helper().buildAllocateRequest(buffer, 40, &length, "token", 1, 0, 1, 0));
}

TEST(RelayCodecTest, EncodeWritesAttributesInFixedOrderWhateverWasSet) {
  RelayMessage m;
  m.type = 0x1234;
  // The fields are filled in a different order from the one expected below, so the order can only
  // come from the encoder. The leading true marks a field as present; one without it is not
  // written.
  m.peerAddress = {true, 0, 1, 9, 0x01020304};
  m.sessionPort = {true, 77};
  m.value1000 = {true, 1};
  m.streamTag = {true, 2};
  std::strcpy(m.sessionId.text, "s");
  // Copying the text is not enough: the length and the present flag belong to the session id too
  // and have to be set by hand.
  m.sessionId.length = 1;
  m.sessionId.present = true;
  uint8_t buffer[256];
  const size_t size = KTurn::instance().encode(m, buffer, sizeof buffer);
  ASSERT_GT(size, 0u);
  EXPECT_EQ((std::vector<uint16_t>{0x1004, 0x1008, 0x1000, 0x1009, 0x0011}),
            attributeTypes(buffer, static_cast<int>(size)));
  // One byte too few yields 0 and not a shortened message, so callers can treat 0 as failure.
  EXPECT_EQ(0u, KTurn::instance().encode(m, buffer, size - 1));
}

TEST(RelayCodecTest, DecoderAcceptsAndRejectsByTheAttributeRules) {
  // An 8-byte address value: a reserved zero, the family, port 5060 and 10.0.0.1.
  auto address = [](uint8_t family) { return Bytes{0, family, 0x13, 0xC4, 10, 0, 0, 1}; };
  struct Case {
    const char* name;
    Bytes attributes;
    int result;
  };
  // The cases sit at the edges of the rules. A token may have 508 bytes here but not 512, although
  // the encoder writes up to 512. An error code needs its 4 fixed bytes and may carry 513 of
  // reason, so 517 passes and 518 does not. An unknown type passes with the high bit set, as in
  // 0x8123, and is refused without it, as in 0x0123. The overrunning attribute announces 8 bytes
  // where 4 are left.
  const Case cases[] = {
      {"mapped address family 1", attr(0x0001, address(1)), 0},
      {"mapped address family 2", attr(0x0001, address(2)), -1},
      {"mapped address of 7 bytes", attr(0x0001, Bytes(7, 1)), -1},
      {"token of 508 bytes", attr(0x1002, Bytes(508, 'a')), 0},
      {"token of 512 bytes", attr(0x1002, Bytes(512, 'a')), -1},
      {"token of 6 bytes", attr(0x1002, Bytes(6, 'a')), -1},
      {"session id of 8", attr(0x1004, Bytes(8, 'a')), 0},
      {"error code of 3 bytes", attr(0x0009, Bytes(3, 0)), -1},
      {"error code of 4 bytes", attr(0x0009, Bytes(4, 0)), 0},
      {"error code of 517 bytes", attr(0x0009, Bytes(517, 'r')), 0},
      {"error code of 518 bytes", attr(0x0009, Bytes(518, 'r')), -1},
      {"unknown attributes of 16", attr(0x000A, Bytes(16, 1)), 0},
      {"unknown attributes of 20", attr(0x000A, Bytes(20, 1)), -1},
      {"unknown attributes of 6", attr(0x000A, Bytes(6, 1)), -1},
      {"data of any length", attr(0x0013, Bytes(3, 9)), 0},
      {"stream tag of 4", attr(0x1008, Bytes(4, 0)), 0},
      {"stream tag of 2", attr(0x1008, Bytes(2, 0)), -1},
      {"time stamp of 8", attr(0x100A, Bytes(8, 0)), 0},
      {"time stamp of 4", attr(0x100B, Bytes(4, 0)), -1},
      {"peer address is the engine's own", attr(0x0011, address(1)), -1},
      {"session port is the engine's own", attr(0x1009, Bytes(4, 0)), -1},
      {"unknown optional type", attr(0x8123, Bytes(5, 0)), 0},
      {"unknown required type", attr(0x0123, Bytes(4, 0)), -1},
      {"attribute overrunning the body", Bytes{0x10, 0x08, 0x00, 0x08, 0, 0, 0, 0}, -1},
      {"a stray byte after the attributes", concat({attr(0x1008, Bytes(4, 0)), Bytes{1}}), -1},
  };
  for (const Case& c : cases) {
    // A new message for each case, so that nothing decoded earlier can influence the next result.
    RelayMessage m;
    EXPECT_EQ(c.result, decode(message(0x0103, c.attributes), m)) << c.name;
  }
}

TEST(RelayCodecTest, DecoderReadsValues) {
  RelayMessage m;
  // The error code's value is 10 bytes and the next attribute follows it directly, so the decoder
  // has to step by the stated length without rounding up to four.
  ASSERT_EQ(0, decode(message(0x0103, concat({attr(0x0001, Bytes{0, 1, 0x13, 0xC4, 10, 0, 0, 1}),
                                              attr(0x1004, Bytes{'a', 'b', 'c', 'd', 'e', 0, 0, 0}),
                                              attr(0x0009, Bytes{0, 0, 4, 1, 'r', 'e', 'a', 's', 'o', 'n'}),
                                              attr(0x100A, Bytes{0, 0, 0, 2, 0, 0, 0, 3})})),
                      m));
  EXPECT_TRUE(m.mappedAddress.present);
  EXPECT_EQ(5060, m.mappedAddress.port);
  EXPECT_EQ(0x0A000001u, m.mappedAddress.ip);
  EXPECT_STREQ("abcde", m.sessionId.text);
  // The value has 8 bytes; the three NULs of padding are not counted as text.
  EXPECT_EQ(5, m.sessionId.length);
  EXPECT_EQ(4, m.errorCode.errorClass);
  EXPECT_EQ(1, m.errorCode.number);
  EXPECT_EQ(6, m.errorCode.reasonLength);  // a 10-byte value has a 6-byte reason
  EXPECT_STREQ("reason", m.errorCode.reason);
  EXPECT_EQ(2u, m.timeStampA.seconds);
  EXPECT_EQ(3u, m.timeStampA.microseconds);

  // The longest ERROR-CODE keeps its whole 513-byte reason and its NUL.
  Bytes value(517, 'z');
  ASSERT_EQ(0, decode(message(0x0103, attr(0x0009, value)), m));
  EXPECT_EQ(513, m.errorCode.reasonLength);
  EXPECT_EQ(513u, std::strlen(m.errorCode.reason));
}

TEST(RelayCodecTest, DecodeNeedsExactlyOneMessage) {
  RelayMessage m;
  // An empty message is 20 bytes; told 19, the decoder does not even have a full header. The
  // temporary lives until the call has returned, so its data pointer is valid.
  EXPECT_EQ(-1, KTurn::instance().decode(message(1, {}).data(), 19, m));
  Bytes twelve = message(1, attr(0x1008, Bytes(8, 0)));  // header length 12
  // The header still announces 12 bytes, which makes a 32-byte message, but 2 of them are gone.
  twelve.resize(30);
  EXPECT_EQ(-1, decode(twelve, m));
  EXPECT_EQ(-2, KTurn::instance().bodyLength(twelve.data(), 19));
  // The header is enough to read the length from, even though the body behind it is incomplete.
  EXPECT_EQ(12, KTurn::instance().bodyLength(twelve.data(), 20));
}

TEST(RelayCodecTest, DecodeMessageTakesOneMessageAtATime) {
  const Bytes first = message(0x0103, attr(0x1008, Bytes{0, 0, 0, 1}));   // 28 bytes
  const Bytes second = message(0x0104, attr(0x1008, Bytes{0, 0, 0, 2}));  // 28 bytes
  const Bytes bad = message(0x0105, attr(0x0123, Bytes(4, 0)));          // 28 bytes, rejected
  RelayMessage m;

  // Incomplete: -2 and nothing consumed (30 bytes of a 32-byte message).
  const Bytes longer = message(0x0103, attr(0x1008, Bytes(8, 0)));
  const uint8_t* position = longer.data();
  size_t remaining = 30;
  // -2 asks for more input and leaves position and remaining as they were, so the caller can
  // append to its buffer and try again with the same start.
  EXPECT_EQ(-2, helper().decodeMessage(&position, &remaining, m));
  EXPECT_EQ(longer.data(), position);
  EXPECT_EQ(30u, remaining);

  // Two messages: the first decoded, the position at the second.
  const Bytes both = concat({first, second});
  position = both.data();
  remaining = both.size();
  ASSERT_EQ(0, helper().decodeMessage(&position, &remaining, m));
  EXPECT_EQ(1u, m.streamTag.value);
  EXPECT_EQ(both.data() + first.size(), position);
  EXPECT_EQ(second.size(), remaining);
  ASSERT_EQ(0, helper().decodeMessage(&position, &remaining, m));
  EXPECT_EQ(2u, m.streamTag.value);
  // When the buffer is used up, the position becomes null instead of pointing past the end, so a
  // caller has to look at remaining before it uses the pointer.
  EXPECT_EQ(nullptr, position);
  EXPECT_EQ(0u, remaining);

  // A message that does not decode is consumed too.
  const Bytes badFirst = concat({bad, first});
  position = badFirst.data();
  remaining = badFirst.size();
  // Unlike -2, the result -1 moves past the message. A reading loop can go on with the next one;
  // if the position stayed put, it would meet the same bad message again.
  EXPECT_EQ(-1, helper().decodeMessage(&position, &remaining, m));
  EXPECT_EQ(first.size(), remaining);
  EXPECT_EQ(0, helper().decodeMessage(&position, &remaining, m));
}

TEST(RelayCodecTest, UInt32PairAndDump) {
  // Two numbers, high byte first; the second is 0x000F4240, which is 1000000. The value has to be
  // 8 bytes long, and 7 are refused.
  const uint8_t value[8] = {0, 0, 0, 1, 0, 0x0F, 0x42, 0x40};
  uint32_t a = 0, b = 0;
  EXPECT_EQ(0, KTurn::instance().getUInt32Pair(value, 8, a, b));
  EXPECT_EQ(1u, a);
  EXPECT_EQ(1000000u, b);
  EXPECT_EQ(-1, KTurn::instance().getUInt32Pair(value, 7, a, b));
  const uint8_t bytes[] = {0x00, 0x03, 0x1f};
  // The dump writes lower-case hex without leading zeros and puts a space behind each byte, the
  // last one included.
  EXPECT_EQ("0 3 1f ", relayDump(bytes, 3));
}

// The relay token is a credential: its bytes never reach the dump, in a
// request alone, in the second of two messages read together, or in a message
// cut short; everything else is dumped as it stands.
TEST(RelayCodecTest, DumpMasksTheRelayToken) {
  const std::string token = "secret-token-xyz";  // 16 bytes, no padding
  uint8_t one[256];
  int length = 0;
  ASSERT_EQ(0, helper().buildAllocateRequest(one, sizeof one, &length, token.c_str(), 1, 0, 1, 0));
  // One request is 64 bytes: 20 of header, 20 for the token attribute and 24 for the numbers.
  // Doubled, the buffer has 128, and the cases below dump prefixes of it.
  std::vector<uint8_t> two(one, one + length);
  two.insert(two.end(), one, one + length);
  std::string tokenHex;
  // Dumping a single byte gives it no message around it, so it comes out unmasked, and the pieces
  // join into the form the token would have in a leaking dump.
  for (char c : token) tokenHex += relayDump(reinterpret_cast<const uint8_t*>(&c), 1);
  const auto masks = [](const std::string& dump) {
    size_t n = 0;
    // Steps 3 characters on after a match, the width of one masked byte, so the count equals the
    // number of bytes hidden.
    for (size_t at = dump.find("** "); at != std::string::npos; at = dump.find("** ", at + 3)) ++n;
    return n;
  };
  // The last case dumps 94 bytes: the first request and 30 bytes of the second. The header and the
  // token's attribute head take 24 of those, which leaves 6 token bytes to mask besides the first
  // 16.
  const struct {
    const char* what;
    size_t bytes;
    size_t masked;
  } cases[] = {{"one request", static_cast<size_t>(length), 16},
               {"two requests", two.size(), 32},
               {"cut inside the token", static_cast<size_t>(length) + 30, 16 + 6}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string dump = relayDump(two.data(), c.bytes);
    // Twelve characters are the first four token bytes, "73 65 63 72 ", so a dump that shows just
    // the start of the token fails as well.
    EXPECT_EQ(dump.find(tokenHex.substr(0, 12)), std::string::npos) << dump;
    EXPECT_EQ(masks(dump), c.masked) << dump;
    // The 20 header bytes must come out as they do when dumped alone, which shows that masking
    // does not reach beyond the token.
    EXPECT_TRUE(dump.starts_with(relayDump(one, kRelayHeaderSize))) << dump;
  }
}

}  // namespace
