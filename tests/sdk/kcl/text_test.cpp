// Text helpers: path parts, URL encoding, tokens, bounded copies.
#include <gtest/gtest.h>

#include <cstring>

#include "kcl/text.h"

namespace {

// Checks the text helpers with literal inputs and exact results, so each expectation also
// documents an edge case. The helpers are called directly, and the only state carried from call to
// call is the position the tokenizer returns, which the caller passes back in.
TEST(Text, PathParts) {
  struct Row {
    const char* path;
    const char* extension;
    const char* directory;
    const char* base;
  };
  const Row rows[] = {
      {"voice.log", ".log", "voice.log", "voice.log"},
      {"voice", "", "voice", "voice"},
      {"/a/b/voice.log", ".log", "/a/b/", "voice"},
      {"/a/b/voice.x.log", ".log", "/a/b/", "voice.x"},
      {"/a.d/voice", "", "/a.d/", "voice"},
      {".profile", "", ".profile", ".profile"},
      {"clip.mp3", ".mp3", "clip.mp3", "clip.mp3"},
  };
  // Without a slash, directory and base both give the whole text, extension included. With one, a
  // dot counts only after the last slash, so "/a.d/voice" has no extension; a leading dot, as in
  // ".profile", starts none either.
  for (const auto& r : rows) {
    SCOPED_TRACE(r.path);
    EXPECT_EQ(kcl::get_file_extension(r.path), r.extension);
    EXPECT_EQ(kcl::get_directory(r.path), r.directory);
    EXPECT_EQ(kcl::get_file_base(r.path), r.base);
  }
}

TEST(Text, UrlEncodeKeepsUnreservedAndEscapesTheRest) {
  EXPECT_EQ(kcl::url_encode("a b&c_d"), "a%20b%26c_d");
  EXPECT_EQ(kcl::url_encode("\"#$%+,;<=>?@[]\\^`{}|"),
            "%22%23%24%25%2b%2c%3b%3c%3d%3e%3f%40%5b%5d%5c%5e%60%7b%7d%7c");
  // Bytes above 0x7f are escaped one by one, so a two-byte UTF-8 character becomes two escapes, in
  // lower-case hex.
  EXPECT_EQ(kcl::url_encode("\n\x7f\xc3\xa9"), "%0a%7f%c3%a9");
  EXPECT_EQ(kcl::url_encode("AZaz09-._~!*'()/:"), "AZaz09-._~!*'()/:");
}

TEST(Text, UrlDecode) {
  EXPECT_EQ(kcl::url_decode("a%2Fb%2fc"), "a/b/c");
  EXPECT_EQ(kcl::url_decode("x%2"), "x");  // an incomplete escape ends the text
  EXPECT_EQ(kcl::url_decode("100%"), "100");
  // A plus sign is not turned into a space, and an escape with non-hex digits stays as it is.
  EXPECT_EQ(kcl::url_decode("a+b%zz"), "a+b%zz");
  EXPECT_EQ(kcl::url_decode(kcl::url_encode("k=v&w; x")), "k=v&w; x");
}

TEST(Text, NextTokenWalksDelimitedText) {
  std::string token;
  std::string_view text = " ,a,,bc ";
  // Leading delimiters are skipped: "a" sits at 2, the comma at 3 ends it, and 4 is returned. The
  // next call skips 4, reads "bc" and returns 8, the length; from there nothing is left, so -1.
  int pos = kcl::next_token(token, text, 0, " ,");
  EXPECT_EQ(token, "a");
  EXPECT_EQ(pos, 4);  // after the delimiter that ended it
  pos = kcl::next_token(token, text, pos, " ,");
  EXPECT_EQ(token, "bc");
  EXPECT_EQ(pos, 8);
  pos = kcl::next_token(token, text, pos, " ,");
  EXPECT_EQ(pos, -1);
  EXPECT_EQ(token, "");
  EXPECT_EQ(kcl::next_token(token, "end", 0, ","), 3);
  EXPECT_EQ(token, "end");
}

TEST(Text, BoundedCopyFormatAndCase) {
  char buf[6];
  std::memset(buf, 'x', sizeof buf);
  kcl::string_ncopy(buf, "ab", sizeof buf);
  EXPECT_EQ(std::string(buf, sizeof buf), std::string("ab\0\0\0\0", 6));
  kcl::string_ncopy(buf, "abcdefgh", 3);
  // A source longer than the size fills it completely and gets no terminator.
  EXPECT_EQ(std::string(buf, 3), "abc");
  char out[8];
  // The result is the full length, 3 + 9 = 12, though only 7 characters and the terminator fit.
  EXPECT_EQ(kcl::format_string(out, sizeof out, "%d-%s", 42, "long text"), 12);
  EXPECT_STREQ(out, "42-long");
  EXPECT_EQ(kcl::to_lower("AbC"), "abc");
  EXPECT_EQ(kcl::to_upper("AbC"), "ABC");
}

}  // namespace
