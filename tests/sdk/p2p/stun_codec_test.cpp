// The STUN codec: request layouts byte for byte, round trips, the parser's
// refusals with their diagnostic lines, the request checker's answers and
// server texts.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "knet/socket.h"
#include "p2p/stun_message.h"

using namespace p2p;

namespace {

using Bytes = std::vector<uint8_t>;

// Collects the parser's diagnostic lines while alive.
class Diagnostics {
 public:
  // The sink lambda keeps a pointer to this object, so the object must stay where it was made for
  // as long as the sink is installed. Nested collectors work because each one remembers the sink
  // it replaced.
  Diagnostics() {
    previous_ = setStunDiagnosticSink([this](const std::string& l) { lines.push_back(l); });
  }
  // Putting the old sink back ends the use of the captured pointer before lines is destroyed;
  // otherwise the next refused message would write into a dead vector.
  ~Diagnostics() { setStunDiagnosticSink(previous_); }
  // Tests compare this whole vector, so the wording, the order and the number of lines all count.
  std::vector<std::string> lines;

 private:
  StunDiagnosticSink previous_;
};

// High byte first, the network order of STUN: 0x8001 becomes 80 01.
void put16(Bytes& b, uint16_t v) {
  b.push_back(static_cast<uint8_t>(v >> 8));
  b.push_back(static_cast<uint8_t>(v));
}

// A message of `type` with a fixed id (bytes 4-7 = 01 02 03 04) around the
// given attribute bytes.
Bytes message(uint16_t type, const Bytes& attributes) {
  Bytes b;
  put16(b, type);
  // The header length counts the attribute bytes alone, not the 20 header bytes. Rows that need a
  // wrong length patch byte 3 afterwards.
  put16(b, static_cast<uint16_t>(attributes.size()));
  // The 16 id bytes land at message bytes 4 to 19. Index 0 gives A0, indexes 4 to 7 give 01 to 04,
  // and index 15 gives AF. The xor expectations of the checker tests depend on those four low
  // values.
  for (int i = 0; i < 16; ++i) b.push_back(static_cast<uint8_t>(i >= 4 && i <= 7 ? i - 3 : 0xA0 + i));
  b.insert(b.end(), attributes.begin(), attributes.end());
  return b;
}

// The value follows its 4-byte header as given, with no padding, and the length field is its exact
// size. That lets the tables build odd lengths such as 5 or 259.
Bytes attr(uint16_t type, const Bytes& value) {
  Bytes b;
  put16(b, type);
  put16(b, static_cast<uint16_t>(value.size()));
  b.insert(b.end(), value.begin(), value.end());
  return b;
}

Bytes attrOfLength(uint16_t type, size_t n, uint8_t fill = 'a') { return attr(type, Bytes(n, fill)); }

// Lays out the 8-byte address value: a zero byte, the family, then port and address high byte
// first. Port 7000 is 0x1B58, so it is written as 1B 58. Family 1 is IPv4; the parser rows use 2
// and 'A' to provoke refusals.
Bytes addressValue(uint8_t family, uint16_t port, uint32_t addr) {
  return {0, family, uint8_t(port >> 8), uint8_t(port), uint8_t(addr >> 24), uint8_t(addr >> 16), uint8_t(addr >> 8),
          uint8_t(addr)};
}

// Encodes into a roomy buffer and cuts it to the returned length. A refusal returns 0 and so shows
// up as an empty vector, which the size assertions catch. An empty password leaves the integrity
// attribute out.
Bytes encode(const StunRecord& r, const StunTextValue& password = {}) {
  Bytes out(2048);
  out.resize(encodeStunRecord(r, out.data(), out.size(), password));
  return out;
}

}  // namespace

// The sizes add up as 20 header bytes plus 8 for the change request, then 24 more for integrity: a
// 4-byte attribute header and a 20-byte value.
TEST(StunCodec, TaggedBindingRequestIs28BytesAnd52WithIntegrity) {
  StunRecord r = buildBindingRequest({}, false, false, 10);
  Bytes plain = encode(r);
  ASSERT_EQ(plain.size(), 28u);
  EXPECT_EQ(plain[0], 0x00);
  EXPECT_EQ(plain[1], 0x01);
  EXPECT_EQ(plain[2], 0x00);
  EXPECT_EQ(plain[3], 0x08);
  EXPECT_EQ(plain[4], 0x0A);  // the tag in id byte 0
  // The change request attribute is written even when both flags are off: type 3, length 4, value
  // 0.
  EXPECT_EQ(Bytes(plain.begin() + 20, plain.end()), (Bytes{0, 3, 0, 4, 0, 0, 0, 0}));

  Bytes withIntegrity = encode(r, makeStunText("anything"));
  ASSERT_EQ(withIntegrity.size(), 52u);
  // The header length covers the integrity attribute as well: 8 + 24 = 32.
  EXPECT_EQ(withIntegrity[3], 32);
  Bytes tail(withIntegrity.end() - 24, withIntegrity.end());
  Bytes expected{0x00, 0x08, 0x00, 0x14};
  expected.insert(expected.end(), kStunIntegrityValue, kStunIntegrityValue + 20);
  EXPECT_EQ(tail, expected);
}

// Changing the port contributes 2 and changing the address 4, so both give 6. Each request takes
// 20 + 8 + 8 = 36 bytes, the last 8 being the user name's attribute header and its four
// characters.
TEST(StunCodec, ChangeFlagsAndUserNameGoIntoTheRequest) {
  struct Row {
    bool changePort, changeIp;
    uint32_t flags;
  } rows[] = {{false, false, 0}, {true, false, 2}, {false, true, 4}, {true, true, 6}};
  for (const auto& row : rows) {
    StunRecord r = buildBindingRequest(makeStunText("user"), row.changePort, row.changeIp, 0);
    Bytes b = encode(r);
    ASSERT_EQ(b.size(), 36u);
    auto parsed = parseStunRecord(b.data(), b.size());
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->changeRequest, row.flags);
    EXPECT_STREQ(parsed->username.value, "user");
    EXPECT_EQ(std::memcmp(parsed->id, r.id, 16), 0);
  }
}

// Every address gets its own port and its own last address byte, so an encoder or parser that
// mixed up two address attributes would fail here.
TEST(StunCodec, EveryWrittenAttributeSurvivesARoundTrip) {
  StunRecord r;
  r.msgType = kStunBindingResponse;
  for (int i = 0; i < 16; ++i) r.id[i] = static_cast<uint8_t>(i * 7);
  auto addr = [](uint16_t port, uint32_t ip) { return StunAddressValue{0, 1, {port, ip}}; };
  r.hasMappedAddress = true, r.mappedAddress = addr(1, 0x7F000001);
  r.hasResponseAddress = true, r.responseAddress = addr(2, 0x7F000002);
  r.hasChangeRequest = true, r.changeRequest = 6;
  r.hasSourceAddress = true, r.sourceAddress = addr(3, 0x7F000003);
  r.hasChangedAddress = true, r.changedAddress = addr(4, 0x7F000004);
  // The text lengths here and below are multiples of four, since the parser refuses others, as the
  // rows with 5 and 6 characters show.
  r.hasUsername = true, r.username = makeStunText("abcd");
  r.hasPassword = true, r.password = makeStunText("12345678");
  r.hasErrorCode = true, r.errorCode.errorClass = 4, r.errorCode.number = 32;
  // Four characters are copied without a terminator, and reasonLength carries the size. The string
  // comparison after parsing therefore also checks that the parser terminates the reason.
  std::memcpy(r.errorCode.reason, "why?", 4), r.errorCode.reasonLength = 4;
  r.hasReflectedFrom = true, r.reflectedFrom = addr(5, 0x7F000005);
  r.hasXorMappedAddress = true, r.xorMappedAddress = addr(6, 0x7F000006);
  r.hasServerName = true, r.serverName = makeStunText("srv1");
  r.hasSecondaryAddress = true, r.secondaryAddress = addr(7, 0x7F000007);
  Bytes b = encode(r, makeStunText("pw"));
  auto p = parseStunRecord(b.data(), b.size());
  ASSERT_TRUE(p);
  EXPECT_EQ(p->msgLength, b.size() - 20);
  EXPECT_EQ(p->mappedAddress.endpoint, (StunEndpoint{1, 0x7F000001}));
  EXPECT_EQ(p->responseAddress.endpoint, (StunEndpoint{2, 0x7F000002}));
  EXPECT_EQ(p->changeRequest, 6u);
  EXPECT_EQ(p->sourceAddress.endpoint, (StunEndpoint{3, 0x7F000003}));
  EXPECT_EQ(p->changedAddress.endpoint, (StunEndpoint{4, 0x7F000004}));
  EXPECT_STREQ(p->username.value, "abcd");
  EXPECT_STREQ(p->password.value, "12345678");
  EXPECT_EQ(p->errorCode.errorClass * 100 + p->errorCode.number, 432);
  EXPECT_STREQ(p->errorCode.reason, "why?");
  EXPECT_EQ(p->reflectedFrom.endpoint, (StunEndpoint{5, 0x7F000005}));
  EXPECT_EQ(p->xorMappedAddress.endpoint, (StunEndpoint{6, 0x7F000006}));
  EXPECT_STREQ(p->serverName.value, "srv1");
  EXPECT_EQ(p->secondaryAddress.endpoint, (StunEndpoint{7, 0x7F000007}));
  // Nothing in the record asked for integrity; the password passed to encode made the encoder
  // append it.
  EXPECT_TRUE(p->hasMessageIntegrity);
  EXPECT_EQ(std::memcmp(p->messageIntegrity, kStunIntegrityValue, 20), 0);
}

// The request needs 28 bytes. One byte less must yield 0 rather than a shortened message, while an
// exact fit must succeed.
TEST(StunCodec, EncoderRefusesABufferThatIsTooSmall) {
  StunRecord r = buildBindingRequest({}, false, false, 1);
  uint8_t small[27];
  EXPECT_EQ(encodeStunRecord(r, small, sizeof small, {}), 0u);
  uint8_t exact[28];
  EXPECT_EQ(encodeStunRecord(r, exact, sizeof exact, {}), 28u);
}

// Each row: a message, whether it parses, and the diagnostic lines.
TEST(StunCodec, ParserAcceptsAndRefusesByTheLengthRules) {
  struct Row {
    const char* what;
    Bytes bytes;
    bool accepted;
    std::vector<std::string> lines;
  };
  // Byte 3 is the low byte of the header length, so a bare 20-byte header now claims four
  // attribute bytes. The diagnostic prints the claimed length and then the full message size.
  Bytes headerSaysFour = message(1, {});
  headerSaysFour[3] = 4;
  // The header length of 2 matches the body, so the length check passes and the attribute walk
  // starts. The two bytes hold a type but no length; 0x8001 is printed in decimal as 32769.
  Bytes trailingTwo = message(1, {0x80, 0x01});
  // The outer header stays consistent with its 12 attribute bytes (4 + 8), so only the attribute's
  // own claim of 12 value bytes is wrong.
  Bytes pastTheEnd = attr(kStunMappedAddress, Bytes(8, 0));
  pastTheEnd[3] = 12;  // claims 12 bytes, holds 8
  // Neighbouring rows pin the limits. User names of 252 and 256 are both multiples of four, so
  // only size separates them. An error code value has 4 fixed bytes and at most 255 of reason, so
  // 259 passes and 260 fails. Unknown attribute lists pass at 16 bytes and fail at 20 and at 6.
  // When a known attribute is refused, the detailed line comes first and the "problem parsing"
  // line last; the unknown mandatory type is refused with no line at all.
  std::vector<Row> rows = {
      {"19 bytes", Bytes(19, 0), false, {"Bad message"}},
      {"header length 4 on 20 bytes", headerSaysFour, false, {"Message header length doesn't match message size: 4 - 20"}},
      {"attribute past the end", message(1, pastTheEnd), false,
       {"claims attribute is larger than size of message (attribute type=1)"}},
      {"two trailing bytes", trailingTwo, false, {"claims attribute is larger than size of message (attribute type=32769)"}},
      {"optional 0x8001 skipped", message(1, attrOfLength(0x8001, 5)), true, {}},
      {"mandatory 0x0030 refused", message(1, attrOfLength(0x0030, 4)), false, {}},
      {"user name of 6", message(1, attrOfLength(kStunUsername, 6)), false, {"Bad length string 6", "problem parsing Username"}},
      {"user name of 252", message(1, attrOfLength(kStunUsername, 252)), true, {}},
      {"user name of 256", message(1, attrOfLength(kStunUsername, 256)), false, {"String is too large", "problem parsing Username"}},
      {"server name of 5", message(1, attrOfLength(kStunServerName, 5)), false, {"Bad length string 5", "problem parsing ServerName"}},
      {"xor-only with a value", message(1, attrOfLength(kStunXorOnly, 4)), true, {}},
      {"error code of 259", message(0x111, attrOfLength(kStunErrorCode, 259)), true, {}},
      {"error code of 260", message(0x111, attrOfLength(kStunErrorCode, 260)), false, {"head on Error too large", "problem parsing ErrorCode"}},
      {"error code of 3", message(0x111, attrOfLength(kStunErrorCode, 3)), false, {"head on Error too small", "problem parsing ErrorCode"}},
      {"error code of 0", message(0x111, attrOfLength(kStunErrorCode, 0)), false, {"head on Error too small", "problem parsing ErrorCode"}},
      {"address of 7", message(0x101, attrOfLength(kStunMappedAddress, 7)), false, {"hdrLen wrong for Address", "problem parsing MappedAddress"}},
      {"ipv6 address", message(0x101, attr(kStunChangedAddress, addressValue(2, 1, 1))), false, {"ipv6 not supported", "problem parsing ChangedAddress"}},
      {"family 0x41", message(0x101, attr(kStunXorMappedAddress, addressValue('A', 1, 1))), false, {"bad address family: A", "problem parsing XorMappedAddress"}},
      {"change request of 8", message(1, attrOfLength(kStunChangeRequest, 8, 0)), false, {"hdr length = 8 expecting 4", "Incorrect size for ChangeRequest", "problem parsing ChangeRequest"}},
      {"integrity of 16", message(1, attrOfLength(kStunMessageIntegrity, 16)), false, {"MessageIntegrity must be 20 bytes", "problem parsing MessageIntegrity"}},
      {"unknown list of 20", message(0x111, attrOfLength(kStunUnknownAttributes, 20)), false, {"problem parsing UnknownAttribute"}},
      {"unknown list of 6", message(0x111, attrOfLength(kStunUnknownAttributes, 6)), false, {"problem parsing UnknownAttribute"}},
      {"unknown list of 16", message(0x111, attrOfLength(kStunUnknownAttributes, 16, 1)), true, {}},
  };
  for (const auto& row : rows) {
    // A new collector for each row keeps one row's lines out of the next comparison. Accepted rows
    // expect an empty list, so the parser must also stay silent on success.
    Diagnostics d;
    auto p = parseStunRecord(row.bytes.data(), row.bytes.size());
    EXPECT_EQ(p.has_value(), row.accepted) << row.what;
    EXPECT_EQ(d.lines, row.lines) << row.what;
  }
}

TEST(StunCodec, ParsedValuesKeepTheirDetails) {
  // 259 bytes is the largest accepted error value: four fixed bytes, with class 4 and number 32 in
  // the last two, then 255 reason characters.
  Bytes value(259, 'r');
  value[0] = 0, value[1] = 0, value[2] = 4, value[3] = 32;
  Bytes err = message(0x111, attr(kStunErrorCode, value));
  auto e = parseStunRecord(err.data(), err.size());
  ASSERT_TRUE(e);
  EXPECT_EQ(e->errorCode.reasonLength, 255);
  // With 255 characters stored, the terminator sits at index 255, so the reason buffer must hold
  // at least 256 bytes.
  EXPECT_EQ(e->errorCode.reason[255], 0);

  // Eight bytes make four 16-bit types, high byte first; the third pair, 80 00, reads as 0x8000.
  Bytes unknown = message(0x111, attr(kStunUnknownAttributes, {0x00, 0x30, 0x00, 0x31, 0x80, 0x00, 0x00, 0x02}));
  auto u = parseStunRecord(unknown.data(), unknown.size());
  ASSERT_TRUE(u);
  EXPECT_EQ(u->unknownAttributes.numAttributes, 4);
  EXPECT_EQ(u->unknownAttributes.attrType[2], 0x8000);

  Bytes xorOnly = message(1, attrOfLength(kStunXorOnly, 4));
  auto x = parseStunRecord(xorOnly.data(), xorOnly.size());
  ASSERT_TRUE(x);
  EXPECT_TRUE(x->xorOnly);
}

// ---- the request checker ----

TEST(StunCheck, BindingAnswerCarriesMappedAndXorMappedAddresses) {
  // The value 6 is 2 + 4, asking for both another port and another address. The checker reports
  // the two wishes separately.
  Bytes req = message(1, attr(kStunChangeRequest, {0, 0, 0, 6}));
  StunEndpoint from{5000, 0x0A000001}, local{6000, 0x7F000001};
  auto r = checkStunRequest(req.data(), req.size(), from, local, {}, {});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->answer.msgType, kStunBindingResponse);
  EXPECT_EQ(std::memcmp(r->answer.id, req.data() + 4, 16), 0);
  EXPECT_EQ(r->answer.mappedAddress.endpoint, from);
  // The xor key is id bytes 4 to 7 read as 0x04030201. The port uses its upper half: 5000 is
  // 0x1388, and 0x1388 ^ 0x0403 = 0x178B, which is 6027. The address gives 0x0A000001 ^ 0x04030201
  // = 0x0E030200.
  EXPECT_EQ(r->answer.xorMappedAddress.endpoint, (StunEndpoint{6027, 0x0E030200}));
  EXPECT_EQ(r->answer.sourceAddress.endpoint, local);
  // With the last two arguments left empty, the changed address is the local one, just like the
  // source address.
  EXPECT_EQ(r->answer.changedAddress.endpoint, local);
  EXPECT_FALSE(r->answer.hasServerName || r->answer.hasSecondaryAddress || r->answer.hasPassword);
  EXPECT_EQ(r->destination, from);
  EXPECT_TRUE(r->changeIp);
  EXPECT_TRUE(r->changePort);
}

TEST(StunCheck, RequestAddressesOverrideTheSenderAndXorOnlyDropsMapped) {
  Bytes attrs = attr(kStunMappedAddress, addressValue(1, 7000, 0x7F000009));
  Bytes resp = attr(kStunResponseAddress, addressValue(1, 7001, 0x7F00000A));
  attrs.insert(attrs.end(), resp.begin(), resp.end());
  // The attribute's presence is enough; here it has no value, while the parser tests give it four
  // bytes.
  Bytes xo = attrOfLength(kStunXorOnly, 0);
  attrs.insert(attrs.end(), xo.begin(), xo.end());
  Bytes req = message(1, attrs);
  auto r = checkStunRequest(req.data(), req.size(), {5000, 0x0A000001}, {}, {}, {});
  ASSERT_TRUE(r);
  EXPECT_FALSE(r->answer.hasMappedAddress);
  // The mapped address sent in the request replaces the sender's before the xor, so the port is
  // 7000 ^ 0x0403 = 8027 and not the 6027 that port 5000 would give.
  EXPECT_EQ(r->answer.xorMappedAddress.endpoint.port, 7000 ^ 0x0403);
  EXPECT_EQ(r->destination, (StunEndpoint{7001, 0x7F00000A}));
}

TEST(StunCheck, IntegrityWithoutUserNameGets432) {
  Bytes req = message(1, attrOfLength(kStunMessageIntegrity, 20));
  auto r = checkStunRequest(req.data(), req.size(), {5000, 0x0A000001}, {}, {}, {});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->answer.msgType, kStunBindingErrorResponse);
  EXPECT_EQ(std::memcmp(r->answer.id, req.data() + 4, 16), 0);
  Bytes encoded = encode(r->answer);
  ASSERT_EQ(encoded.size(), 28u);
  // The error code attribute is the whole body: type 9, length 4, then class 4 and number 32 for
  // 432, with an empty reason and no addresses.
  EXPECT_EQ(Bytes(encoded.begin() + 20, encoded.end()), (Bytes{0, 9, 0, 4, 0, 0, 4, 32}));
}

TEST(StunCheck, TestUserPassesOnlyWithTheFixedIntegrityValue) {
  Bytes good = attr(kStunUsername, {'t', 'e', 's', 't'});
  // The copy must be taken while the vector holds just the user name; after the next insert it
  // would already contain the matching integrity attribute.
  Bytes bad = good;
  Bytes integrity(kStunIntegrityValue, kStunIntegrityValue + 20);
  Bytes goodAttr = attr(kStunMessageIntegrity, integrity);
  good.insert(good.end(), goodAttr.begin(), goodAttr.end());
  // This value has the required 20 bytes, so the message still parses and the refusal comes from
  // the checker, as an error answer instead of no answer.
  Bytes badAttr = attrOfLength(kStunMessageIntegrity, 20, '0');
  bad.insert(bad.end(), badAttr.begin(), badAttr.end());
  Bytes g = message(1, good), b = message(1, bad);
  auto rg = checkStunRequest(g.data(), g.size(), {1, 1}, {}, {}, {});
  auto rb = checkStunRequest(b.data(), b.size(), {1, 1}, {}, {}, {});
  ASSERT_TRUE(rg && rb);
  EXPECT_EQ(rg->answer.msgType, kStunBindingResponse);
  EXPECT_STREQ(rg->answer.username.value, "test");
  EXPECT_EQ(rb->answer.msgType, kStunBindingErrorResponse);
  EXPECT_EQ(rb->answer.errorCode.errorClass * 100 + rb->answer.errorCode.number, 403);
}

// Both lengths are multiples of four, so the parser accepts them, and the two names differ only in
// how many x characters follow the prefix.
TEST(StunCheck, LongUserNameGivesReflectedFromItsHexPrefix) {
  struct Row {
    size_t length;
    bool reflected;
  } rows[] = {{68, true}, {64, false}};
  for (const auto& row : rows) {
    std::string name = "0a000001:";
    name.resize(row.length, 'x');
    Bytes value(name.begin(), name.end());
    Bytes req = message(1, attr(kStunUsername, value));
    auto r = checkStunRequest(req.data(), req.size(), {1, 1}, {}, {}, {});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->answer.username.length, row.length);
    EXPECT_EQ(r->answer.hasReflectedFrom, row.reflected) << row.length;
    if (row.reflected) {
      // The eight hex digits before the colon become the address and the port stays 0. The sender
      // is {1, 1}, so this address can only have come from the name.
      EXPECT_EQ(r->answer.reflectedFrom.endpoint, (StunEndpoint{0, 0x0A000001}));
    }
  }
}

// The user name opens with the sender's address in hex. Its 67 characters are not a multiple of
// four, which the parser's text rule refuses, while the password's 40 are.
TEST(StunCheck, SharedSecretAnswerHasA67CharacterUserThisParserRefuses) {
  Bytes req = message(kStunSharedSecretRequest, {});
  auto r = checkStunRequest(req.data(), req.size(), {5000, 0x0A000001}, {}, {}, {});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->answer.msgType, kStunSharedSecretResponse);
  EXPECT_EQ(r->answer.username.length, 67);
  EXPECT_EQ(std::string(r->answer.username.value, 9), "0a000001:");
  EXPECT_EQ(r->answer.password.length, 40);
  EXPECT_EQ(std::string(r->answer.password.value, 4), "3733");  // '7' '3' in hex
  Bytes encoded = encode(r->answer);
  // The collected lines are not compared here; the object keeps the expected refusal out of the
  // previous sink.
  Diagnostics quiet;
  EXPECT_FALSE(parseStunRecord(encoded.data(), encoded.size()));
}

// A well-formed response is not a request and gets no answer. A request whose bytes fail to parse
// gets none either, not even an error response.
TEST(StunCheck, OtherMessagesAndRefusedBytesGetNoAnswer) {
  Bytes answer = message(kStunBindingResponse, {});
  EXPECT_FALSE(checkStunRequest(answer.data(), answer.size(), {}, {}, {}, {}));
  Diagnostics quiet;
  Bytes broken = message(1, attrOfLength(kStunUsername, 6));
  EXPECT_FALSE(checkStunRequest(broken.data(), broken.size(), {}, {}, {}, {}));
}

// ---- server texts ----

TEST(StunServerText, HostAndPortAreReadTheAtoiWay) {
  auto previous = knet::socket::SetHostResolver([](const std::string& name) -> std::optional<knet::socket::HostEntry> {
    if (name == "stun.test") return knet::socket::HostEntry{name, {0x7F000002}, {}};
    return std::nullopt;
  });
  // Without a port the default is 3478, and text that is not a number reads as 0, as atoi does.
  // ADDR_ANY gives address 0. 65535 is the largest port accepted, and a host that does not resolve
  // yields no endpoint.
  struct Row {
    const char* text;
    bool found;
    StunEndpoint endpoint;
  } rows[] = {
      {"127.0.0.1", true, {3478, 0x7F000001}},   {"127.0.0.1:5000", true, {5000, 0x7F000001}},
      {"127.0.0.1:abc", true, {0, 0x7F000001}},  {"ADDR_ANY:1", true, {1, 0}},
      {"stun.test:3479", true, {3479, 0x7F000002}}, {"gone.test:3478", false, {}},
      {"127.0.0.1:65535", true, {65535, 0x7F000001}},
      // Ports that do not fit in 16 bits are refused, not wrapped (70000 was 4464).
      {"127.0.0.1:70000", false, {}},            {"127.0.0.1:65536", false, {}},
      {"127.0.0.1:-1", false, {}},               {"127.0.0.1:99999999999999999999", false, {}},
  };
  // The loop uses EXPECT and not ASSERT, because a failed ASSERT would return at once and leave
  // the test resolver installed for later tests.
  for (const auto& row : rows) {
    auto e = parseStunServer(row.text);
    EXPECT_EQ(e.has_value(), row.found) << row.text;
    if (e) {
      EXPECT_EQ(*e, row.endpoint) << row.text;
    }
  }
  knet::socket::SetHostResolver(previous);
}
