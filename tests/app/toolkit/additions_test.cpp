/*
 * Checks the toolkit's string and request helpers by comparing their output with exact expected
 * text. The string half covers escaping, decoding, trimming, character sets and splitting text for
 * line breaks; the request half covers POST bodies, common headers, the text encoding of a reply
 * and trace lines. Several tests run a table of cases through one loop and print the input on
 * failure. The helpers are called directly and no request is sent. The header test overrides the
 * bundle's information, which is shared by the process, and has to reset it before it ends.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "fnd/bundle.h"
#include "toolkit/request_additions.h"
#include "toolkit/string_additions.h"

using namespace toolkit;

// The escapers share one signature, so a row can name its function and the rows for different
// functions stand side by side.
TEST(StringAdditions, EscapingTable) {
  struct Case {
    std::string (*escape)(std::string_view);
    std::string in, out;
  };
  // The functions differ in what they leave alone. The first escapes "+", "$" and "~";
  // stringByAddingPercentEscapes keeps "+" and "$"; form encoding keeps "~" but escapes "+".
  // stringByEscapingUnsafeURLCharacters takes a whole URL, so it keeps "?", "&" and "#" and does
  // not escape an existing "%20" again. The XML escaper drops the control character \x1b.
  const Case cases[] = {
      {stringByEncodingIllegalURLCharacters, "a b,;:/?@&$=|^~`{}[]", "a%20b%2C%3B%3A%2F%3F%40%26%24%3D%7C%5E%7E%60%7B%7D%5B%5D"},
      {stringByEncodingIllegalURLCharacters, "C++ #1 100%", "C%2B%2B%20%231%20100%25"},
      {stringByEncodingIllegalURLCharacters, "\xC3\xA9-._!*'()", "%C3%A9-._!*'()"},
      {stringByAddingPercentEscapes, "a&b=c/d:e+f$", "a%26b%3Dc%2Fd%3Ae+f$"},
      {stringByEscapingUnsafeURLCharacters, "a b<\xC3\xA9>?x=1&y=%20#f", "a%20b%3C%C3%A9%3E?x=1&y=%20#f"},
      {stringByFormEncoding, "a&b=c+d e~", "a%26b%3Dc%2Bd%20e~"},
      {escapedXMLString, "a&<b>\"\x1b", "a&amp;&lt;b&gt;&quot;"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.escape(c.in), c.out) << c.in;
}

TEST(StringAdditions, QueryValuesRoundTripThroughDecoding) {
  // The last text is not ASCII: each UTF-8 byte gets its own escape, and decoding has to join the
  // bytes again before it checks them.
  for (std::string text : {"C++", "+1 555 0100", "100% #1", "a&b=c", "\xC3\xA9t\xC3\xA9"})
    EXPECT_EQ(stringByURLDecoding(stringByEncodingIllegalURLCharacters(text)), text);
  // A bare "+" stands for a space and "%2B" for a plus, so a plus survives only if it was escaped.
  EXPECT_EQ(stringByURLDecoding("a+b%2Bc"), "a b+c");
  EXPECT_EQ(stringByURLDecoding("%zz"), std::nullopt);
  // An escape needs two digits, and here the text ends after one. The whole string is refused, not
  // just the broken end.
  EXPECT_EQ(stringByURLDecoding("abc%4"), std::nullopt);
  EXPECT_EQ(stringByURLDecoding("%FF"), std::nullopt);  // not UTF-8
}

TEST(StringAdditions, TrailingSpacesAndSets) {
  std::string_view plain = "abc";
  // Comparing the data pointers shows that the result refers to the caller's own characters and
  // not to a copy, so it must not outlive them.
  EXPECT_EQ(stringWithoutTrailingSpaces(plain).data(), plain.data());
  EXPECT_EQ(stringWithoutTrailingSpaces(plain).size(), 3u);
  EXPECT_EQ(stringWithoutTrailingSpaces("   "), "");
  EXPECT_EQ(stringWithoutTrailingSpaces("a "), "a");
  // The newline, the tab and the no-break space (C2 A0) count as trailing blanks too; the space
  // between the letters stays.
  EXPECT_EQ(stringWithoutTrailingSpaces("a b\n\t\xC2\xA0"), "a b");
  EXPECT_EQ(stringWithoutTrailingSpaces(""), "");
  auto vowels = CharacterSet::withCharacters("ae\xC3\xA9");
  // The set holds characters and not bytes: both bytes of the accented letter go together, and "t"
  // is left between the two removals.
  EXPECT_EQ(stringByRemovingCharactersInSet("b\xC3\xA9te", vowels), "bt");
  // An empty string has no character outside the set, so it counts as a member.
  EXPECT_TRUE(isMemberOfSet("", vowels));
  EXPECT_TRUE(isMemberOfSet("a\xC3\xA9", vowels));
  EXPECT_FALSE(isMemberOfSet("ab", vowels));
}

TEST(StringAdditions, LineBreakComponents) {
  struct Case {
    std::string in;
    bool afterBlank;
    std::vector<std::string> out;
  };
  // A piece ends after punctuation or after a blank, and keeps both, as in "one. ". A run of
  // blanks shrinks to one, and a leading run vanishes when the text before it already ended in a
  // blank. An apostrophe does not split a word, and neither do dots that lead one.
  const Case cases[] = {
      {"a,b", false, {"a,", "b"}},
      {"hello   world", false, {"hello ", "world"}},
      {"  lead", false, {" lead"}},
      {"  lead", true, {"lead"}},
      {"one. two", false, {"one. ", "two"}},
      {"end.", false, {"end."}},
      {"(paren)x", false, {"(paren)", "x"}},
      {"it's", false, {"it's"}},
      {"...dots and", false, {"...dots ", "and"}},
      {"a.b.c", false, {"a.", "b.", "c"}},
      {"", false, {}},
  };
  for (const auto& c : cases) {
    // The flag goes in as "the previous text ended in a blank" and comes out as the same fact
    // about this text, so that calls can be chained. No input here ends in a blank, hence false
    // each time.
    bool flag = c.afterBlank;
    EXPECT_EQ(componentsByCollapsingSpaces(c.in, &flag), c.out) << c.in;
    EXPECT_FALSE(flag);
  }
}

TEST(RequestAdditions, MultipartBodyByteForByte) {
  fnd::HttpRequest request;
  // The return value is an error, so an empty one means success.
  ASSERT_FALSE(setHTTPPOSTDictionary(request, {{"a", std::string("1")}}, true));
  EXPECT_EQ(request.method, "POST");
  // The body opens with a line break before the first boundary, and the last boundary ends in two
  // more dashes. Content-Length counts the bytes of the value alone.
  EXPECT_EQ(request.body,
            "\r\n--0xKhTmLbOuNdArY\r\n"
            "Content-Disposition: form-data; name=\"a\"\r\n"
            "Content-Type: text/plain; charset=\"utf-8\"\r\n"
            "Content-Length: 1\r\n\r\n"
            "1"
            "\r\n--0xKhTmLbOuNdArY--\r\n");
  ASSERT_EQ(request.headers.size(), 1u);
  // The header names the boundary without the two leading dashes that the body puts before it.
  EXPECT_EQ(request.headers[0].second, "multipart/form-data; boundary=0xKhTmLbOuNdArY");
}

TEST(RequestAdditions, MultipartFileAndUnreadableFile) {
  // The quote in the file name would end the quoted filename in the part's header, so it must come
  // out as %22.
  auto path = std::filesystem::temp_directory_path() / "toolkit_up\"load.bin";
  { std::ofstream(path, std::ios::binary) << std::string("x\0y", 3); }
  fnd::HttpRequest request;
  ASSERT_FALSE(setHTTPPOSTDictionary(request, {{"f", PostFile{path}}}, true));
  // The file can go now, because its bytes were already copied into the body.
  std::filesystem::remove(path);
  // The length 3 is given because the content has a zero byte in the middle, which would otherwise
  // end the string after "x".
  EXPECT_NE(request.body.find("name=\"f\"; filename=\"toolkit_up%22load.bin\"\r\n"
                              "Content-Type: application/octet-stream\r\nContent-Length: 3\r\n\r\n" +
                              std::string("x\0y", 3) + "\r\n--"),
            std::string::npos);

  fnd::HttpRequest untouched;
  // When a file cannot be read, the request keeps its method and its empty body, so no half-built
  // POST is left behind.
  auto error = setHTTPPOSTDictionary(untouched, {{"f", PostFile{"/nonexistent/file"}}}, true);
  EXPECT_TRUE(error);
  EXPECT_EQ(untouched.method, "GET");
  EXPECT_TRUE(untouched.body.empty());
}

TEST(RequestAdditions, FormEncodedBodies) {
  fnd::HttpRequest request;
  // A list gives one pair for each element under the same key, and the pairs keep the order given.
  // Keys are escaped like values: "a&b" becomes "a%26b".
  setHTTPPOSTDictionary(request,
                        {{"list", std::vector<std::string>{"x", "y"}}, {"a&b", std::string("c=d+e f")}}, false);
  EXPECT_EQ(request.body, "list=x&list=y&a%26b=c%3Dd%2Be%20f");
  EXPECT_EQ(request.headers[0].second, "application/x-www-form-urlencoded; charset=\"utf-8\"");
  fnd::HttpRequest empty;
  setHTTPPOSTDictionary(empty, {}, false);
  EXPECT_EQ(empty.body, "");
}

TEST(RequestAdditions, CommonHeadersReplaceAndAgentIsBuiltOnce) {
  fnd::HttpRequest request;
  request.headers = {{"user-agent", "old"}, {"Accept", "*/*"}};
  setCommonHeaders(request);
  // The second call must replace what the first one set. Four headers remain: Accept, which was
  // there before, and the three common ones. The old "user-agent" is replaced although its case
  // differs.
  setCommonHeaders(request);
  ASSERT_EQ(request.headers.size(), 4u);
  std::map<std::string, std::string> headers(request.headers.begin(), request.headers.end());
  EXPECT_EQ(headers["X-Client-Info"], "vendor=\"Korvi!\"; model=\"iPhone Renderer\"");
  EXPECT_EQ(headers["X-Application-Id"], "iPhone-Zevavorad");
  const std::string& agent = userAgentString();
  EXPECT_EQ(headers["User-Agent"], agent);
  EXPECT_EQ(agent.rfind("Messenger/1.0 (iPhone Zevavorad; ", 0), 0u);
  EXPECT_NE(agent.find(") (6693; Apple; "), std::string::npos);
  // Built once: a later bundle change does not alter it.
  fnd::Bundle::setInfo("CFBundleVersion", fnd::Value("999"));
  // Equal addresses show that both calls return the same stored string. The version string, read
  // below, does follow the changed bundle.
  EXPECT_EQ(&userAgentString(), &agent);
  EXPECT_EQ(userAgentString(), headers["User-Agent"]);
  EXPECT_NE(userAgentVersionString().find("999"), std::string::npos);
  // The override is shared by the process and would reach later tests.
  fnd::Bundle::resetOverrides();
}

TEST(RequestAdditions, TextEncodingAndTraceLines) {
  fnd::HttpResponse response;
  EXPECT_EQ(textEncoding(response), "UTF-8");
  // The parameter name is found in any case, the quotes are removed and the value is put in upper
  // case. Without the header the answer is UTF-8.
  response.headers.set("Content-Type", "text/html; Charset=\"iso-8859-1\"");
  EXPECT_EQ(textEncoding(response), "ISO-8859-1");
  EXPECT_EQ(statusTraceLine(200, "http://h/a"), "200 : http://h/a\n");
  EXPECT_EQ(redirectTraceLine(302, "http://h/b"), "302 : http://h/b\n");
  fnd::HttpRequest request;
  request.url = "http://h/c";
  request.body = "x=1";
  // The loader line joins URL and body with nothing between them and has no line end, unlike the
  // status and redirect lines.
  EXPECT_EQ(loaderTraceLine(request), "http://h/cx=1");
}
