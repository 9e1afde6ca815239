// Text helpers: UTF-16 lengths and ranges, UUIDs, MD5 and percent encoding.
#include "fnd/text.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <regex>
#include <set>

namespace fnd {
namespace {

// "a", e-acute (2 bytes), grinning face (4 bytes, a surrogate pair), "e" plus
// combining acute (1 + 2 bytes), euro sign (3 bytes).
const std::string kMixed =
    "a\xc3\xa9\xf0\x9f\x98\x80"
    "e\xcc\x81\xe2\x82\xac";

// Checks the text helpers mostly through tables of inputs whose byte, code point and UTF-16 counts
// differ. The recurring sample, kMixed, has 13 bytes, 6 code points and 7 units. Malformed UTF-8
// is expected to count as one unit per bad byte, and the length, decoding, range and substring
// tests all lean on that rule. Encoders are also checked by decoding their output again.
TEST(Text, Utf16Length) {
  struct Case {
    const char* name;
    std::string text;
    // Each byte that belongs to no valid sequence adds one unit. "ab" followed by three bytes of a
    // cut-off emoji gives 2 + 3 = 5.
    size_t units;
  } cases[] = {
      {"empty", "", 0},
      {"ascii", "hello", 5},
      {"mixed", kMixed, 7},
      {"flag is two pairs", "\xf0\x9f\x87\xab\xf0\x9f\x87\xb7", 4},
      {"lone continuation", "\x80", 1},
      {"truncated pair at end", "ab\xf0\x9f\x98", 5},
      {"overlong slash", "\xc0\xaf", 2},
      {"encoded surrogate", "\xed\xa0\x80", 3},
      {"past U+10FFFF", "\xf4\x90\x80\x80", 4},
      {"bad lead byte",
       "\xff"
       "a",
       2},
      {"nul inside", std::string("a\0b", 3), 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(utf16Length(c.text), c.units);
  }
}

TEST(Text, DecodesCodePointsAndRefusesMalformedSequences) {
  struct Case {
    std::string bytes;
    char32_t value;
    // A malformed sequence uses up one byte only, so decoding resumes at the very next one. That
    // is how the three bytes of an encoded surrogate come to 3 units in the length test.
    size_t length, units;
    bool valid;
  };
  const Case cases[] = {
      {"A", U'A', 1, 1, true},
      {"\xc3\xa9", U'\u00e9', 2, 1, true},
      {"\xe2\x82\xac", U'\u20ac', 3, 1, true},
      {"\xf0\x9f\x98\x80", U'\U0001F600', 4, 2, true},
      {"\x80", 0xFFFD, 1, 1, false},              // stray continuation byte
      {"\xc3", 0xFFFD, 1, 1, false},              // truncated
      {"\xc0\xaf", 0xFFFD, 1, 1, false},          // overlong "/"
      {"\xed\xa0\x80", 0xFFFD, 1, 1, false},      // encoded surrogate
      {"\xf4\x90\x80\x80", 0xFFFD, 1, 1, false},  // past U+10FFFF
  };
  for (const Case& c : cases) {
    Utf8CodePoint cp = decodeUtf8At(c.bytes, 0);
    EXPECT_EQ(cp.value, c.value) << c.bytes;
    EXPECT_EQ(cp.bytes, c.length) << c.bytes;
    EXPECT_EQ(cp.units, c.units) << c.bytes;
    EXPECT_EQ(cp.valid, c.valid) << c.bytes;
    EXPECT_EQ(isValidUtf8(c.bytes), c.valid) << c.bytes;
    // Only valid rows can make the round trip: a bad byte decodes to U+FFFD, which would be
    // written back as three different bytes.
    if (c.valid) {
      std::string again;
      appendUtf8(again, cp.value);
      EXPECT_EQ(again, c.bytes);
    }
  }
  EXPECT_TRUE(isValidUtf8(kMixed));
  EXPECT_FALSE(isValidUtf8(kMixed + "\xff"));
}

// In kMixed, units 0, 1, 2, 4, 5 and 6 start at bytes 0, 1, 3, 7, 8 and 10, and the text ends at
// byte 13. Unit 3 is the second half of the emoji and has no byte position of its own.
TEST(Text, Utf16RangeToBytes) {
  struct Case {
    const char* name;
    size_t location, length;
    // Offset and length in bytes. A start inside a pair moves forward and an end inside one moves
    // back: units 3 to 5 begin at byte 7, after the emoji, and cover just the "e", giving {7, 1}.
    // If that leaves the end before the start, the length is 0.
    ByteRange bytes;
  } cases[] = {
      {"first letter", 0, 1, {0, 1}},
      {"two-byte letter", 1, 1, {1, 2}},
      {"whole pair", 2, 2, {3, 4}},
      {"end inside pair drops it", 0, 3, {0, 3}},
      {"start inside pair skips it", 3, 2, {7, 1}},
      {"only half a pair", 3, 0, {7, 0}},
      {"combining mark alone", 5, 1, {8, 2}},
      {"to the end", 4, 100, {7, 6}},
      {"huge length saturates", 1, SIZE_MAX, {1, 12}},
      {"past the end", 50, 3, {13, 0}},
      {"everything", 0, 7, {0, 13}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // With SIZE_MAX from unit 1, location plus length would wrap around. The expected result is
    // the rest of the text, 13 - 1 = 12 bytes.
    EXPECT_EQ(utf8RangeForUtf16Range(kMixed, c.location, c.length), c.bytes);
  }
}

TEST(Text, Utf16RoundTripAndLoneSurrogates) {
  const std::u16string units = toUtf16(kMixed);
  EXPECT_EQ(units.size(), utf16Length(kMixed));
  EXPECT_EQ(toUtf8(units), kMixed);
  // Half of the emoji's pair, as a range can cut it, reads as U+FFFD.
  EXPECT_EQ(toUtf8(units.substr(0, 3)), "a\xc3\xa9\xef\xbf\xbd");
  EXPECT_EQ(toUtf16("\xff"), u"\xfffd");
}

TEST(Text, SubstringNeverSplitsACodePoint) {
  EXPECT_EQ(substringUtf16(kMixed, 2, 2), "\xf0\x9f\x98\x80");
  EXPECT_EQ(substringUtf16(kMixed, 4, 2), "e\xcc\x81");
  EXPECT_EQ(substringUtf16(kMixed, 0, 3), "a\xc3\xa9");
  EXPECT_EQ(substringUtf16("", 0, 5), "");
  // Every prefix of every length is whole UTF-8.
  for (size_t n = 0; n <= utf16Length(kMixed) + 1; ++n) {
    std::string prefix = substringUtf16(kMixed, 0, n);
    // The prefix may be shorter than asked: at n = 3 the emoji does not fit, and 2 units remain.
    EXPECT_LE(utf16Length(prefix), n);
    EXPECT_EQ(kMixed.compare(0, prefix.size(), prefix), 0);
    // A cut inside a code point would leave stray bytes on both sides, each counted as a unit, and
    // push the sum above 7. At n = 3 it is 2 + 5.
    EXPECT_EQ(utf16Length(prefix) + utf16Length(kMixed.substr(prefix.size())), utf16Length(kMixed));
  }
  // Invalid bytes are single units and come back as they were.
  EXPECT_EQ(substringUtf16("a\xff\xfe"
                           "b",
                           1, 2),
            "\xff\xfe");
  EXPECT_EQ(substringUtf16("ab\xf0\x9f", 2, 5), "\xf0\x9f");
}

TEST(Text, UuidStringIsUpperCaseVersion4) {
  // The fixed 4 is the version digit, and 8, 9, A or B are the digits whose top two bits are the
  // variant bits 10.
  const std::regex shape("[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}");
  std::set<std::string> seen;
  for (int i = 0; i < 100; ++i) {
    std::string id = uuidString();
    ASSERT_EQ(id.size(), 36u);
    EXPECT_TRUE(std::regex_match(id, shape)) << id;
    seen.insert(id);
  }
  EXPECT_EQ(seen.size(), 100u);
}

// UUIDs come from a per-thread block of random bytes: a forked child must not
// repeat the ones its parent hands out next.
TEST(Text, UuidStringDiffersAcrossAFork) {
  uuidString();  // the parent now holds a partly used block
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // The child leaves through _exit, so it neither runs the remaining tests nor flushes stdio
  // buffers copied from the parent.
  if (child == 0) {
    std::string id = uuidString();
    ssize_t written = ::write(fds[1], id.data(), id.size());
    ::_exit(written == static_cast<ssize_t>(id.size()) ? 0 : 1);
  }
  ::close(fds[1]);
  std::string fromChild(36, '\0');
  // One read is enough, since a pipe write this small arrives whole. The parent has closed its own
  // write end, so a child that dies without writing gives 0 here and not an endless wait.
  ssize_t got = ::read(fds[0], fromChild.data(), fromChild.size());
  ::close(fds[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  ASSERT_EQ(got, 36);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  // Drawn after the fork, when the child has already used its inherited copy of the block. Handing
  // out the next bytes of that block in both processes would make the two equal.
  EXPECT_NE(uuidString(), fromChild);
}

TEST(Text, Md5Hex) {
  EXPECT_EQ(md5Hex(""), "d41d8cd98f00b204e9800998ecf8427e");
  EXPECT_EQ(md5Hex("abc"), "900150983cd24fb0d6963f7d28e17f72");
  EXPECT_EQ(md5Hex("The quick brown fox jumps over the lazy dog"), "9e107d9d372bb6826bd81d3542a419d6");
  EXPECT_EQ(md5Hex(Data{'a', 'b', 'c'}), "900150983cd24fb0d6963f7d28e17f72");
  // The explicit length keeps the leading NUL, at which a plain C string would end.
  EXPECT_EQ(md5Hex(std::string_view("\0\xff", 2)), md5Hex(Data{0, 0xff}));
}

TEST(Text, PercentEncoding) {
  struct Case {
    // The query form leaves only letters, digits and "-._~" bare, and the form encoding differs
    // from it just in writing a space as "+". The path encoding keeps "/" and well-formed escapes
    // such as %20, but turns the broken "%zz" into "%25zz". A segment escapes "/" and keeps "@".
    std::string in, query, form, path, segment;
  } cases[] = {
      {"plain-Text_1.2~", "plain-Text_1.2~", "plain-Text_1.2~", "plain-Text_1.2~", "plain-Text_1.2~"},
      {"a b", "a%20b", "a+b", "a%20b", "a%20b"},
      {"a&b=c+d", "a%26b%3Dc%2Bd", "a%26b%3Dc%2Bd", "a&b=c+d", "a%26b%3Dc%2Bd"},
      {"!*'();:@&=+$,/?%#[]", "%21%2A%27%28%29%3B%3A%40%26%3D%2B%24%2C%2F%3F%25%23%5B%5D",
       "%21%2A%27%28%29%3B%3A%40%26%3D%2B%24%2C%2F%3F%25%23%5B%5D", "!*'();:@&=+$,/%3F%25%23%5B%5D",
       "%21%2A%27%28%29%3B%3A@%26%3D%2B%24%2C%2F%3F%25%23%5B%5D"},
      {"caf\xc3\xa9 \xe2\x82\xac", "caf%C3%A9%20%E2%82%AC", "caf%C3%A9+%E2%82%AC", "caf%C3%A9%20%E2%82%AC",
       "caf%C3%A9%20%E2%82%AC"},
      {"<\"\\^`{|}>", "%3C%22%5C%5E%60%7B%7C%7D%3E", "%3C%22%5C%5E%60%7B%7C%7D%3E", "%3C%22%5C%5E%60%7B%7C%7D%3E",
       "%3C%22%5C%5E%60%7B%7C%7D%3E"},
      {"/files/my doc%20x.txt", "%2Ffiles%2Fmy%20doc%2520x.txt", "%2Ffiles%2Fmy+doc%2520x.txt",
       "/files/my%20doc%20x.txt", "%2Ffiles%2Fmy%20doc%2520x.txt"},
      {"100%", "100%25", "100%25", "100%25", "100%25"},
      {"%zz%4", "%25zz%254", "%25zz%254", "%25zz%254", "%25zz%254"},
      {std::string("nul\0", 4), "nul%00", "nul%00", "nul%00", "nul%00"},
      {"\t\n", "%09%0A", "%09%0A", "%09%0A", "%09%0A"},
      {"ann@example.org", "ann%40example.org", "ann%40example.org", "ann@example.org", "ann@example.org"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(percentEncodeQueryValue(c.in), c.query);
    EXPECT_EQ(formEncode(c.in), c.form);
    EXPECT_EQ(percentEncodePath(c.in), c.path);
    EXPECT_EQ(percentEncodePathSegment(c.in), c.segment);
    // The path encoding has no such check because it cannot be undone: in "my doc%20x" the space
    // and the escape already there both end up as %20.
    EXPECT_EQ(percentDecode(c.query), c.in);
    EXPECT_EQ(formDecode(c.form), c.in);
    EXPECT_EQ(percentDecode(c.segment), c.in);
  }
}

TEST(Text, PercentDecoding) {
  struct Case {
    const char* in;
    // The two results differ only where the input has a bare "+", which becomes a space in form
    // decoding alone. Incomplete or non-hex escapes pass through unchanged.
    std::string decoded, formDecoded;
  } cases[] = {
      {"a%2fb%2FC", "a/b/C", "a/b/C"},
      {"a+b%20c", "a+b c", "a b c"},
      {"%", "%", "%"},
      {"%4", "%4", "%4"},
      {"%G1x", "%G1x", "%G1x"},
      {"%2B+", "++", "+ "},
      {"%E2%82%AC", "\xe2\x82\xac", "\xe2\x82\xac"},
      {"%ff", "\xff", "\xff"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(percentDecode(c.in), c.decoded);
    // The "%2B+" row fixes the order of work: replacing plus signs after unescaping would also
    // turn the decoded "+" into a space.
    EXPECT_EQ(formDecode(c.in), c.formDecoded);
  }
}

// Addresses as printf writes them, after text already there.
TEST(Text, PointerTextMatchesPrintf) {
  // Includes zero, the largest address, and 0xf beside 0x10, where the text grows by a digit.
  const uintptr_t addresses[] = {0, 1, 0xf, 0x10, 0xdeadbeef, 0x7ffc12345678, UINTPTR_MAX};
  for (const uintptr_t a : addresses) {
    const void* p = reinterpret_cast<const void*>(a);
    char expected[40];
    // The expected text comes from the C library because the form of %p is implementation-defined,
    // for null pointers too.
    std::snprintf(expected, sizeof expected, "<%p", p);
    std::string out = "<";
    appendPointerText(out, p);
    EXPECT_EQ(out, expected) << a;
  }
}

}  // namespace
}  // namespace fnd
