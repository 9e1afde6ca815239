// Digests, query-value encoding, file-size texts (locale separators), Base64
// text, header lookups, folders and the phone-home hook.
#include "base/foundation_additions.h"

#include <gtest/gtest.h>

#include <clocale>
#include <locale>

#include "base/phone_home.h"
#include "fnd/paths.h"

namespace base {
namespace {

// Checks the free helper functions mostly through tables of input and expected text, each row run
// in one loop that names the failing row. The file-size tests also change process-wide locale
// settings, and the phone-home test installs a process-wide channel, so each of them puts the
// earlier or empty state back before it ends. Base64 rows run in both directions, which ties the
// encoder's line breaks to the decoder's skipping of them.
TEST(FoundationAdditions, Md5IsLowerCaseHexOfTheTextUpToItsFirstZeroByte) {
  struct Row {
    // A std::string with an explicit length, so that the last row can carry a zero byte in its
    // middle. All seven bytes are passed in, yet the digest equals that of abc.
    std::string text;
    const char* digest;
  } rows[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"The quick brown fox jumps over the lazy dog", "9e107d9d372bb6826bd81d3542a419d6"},
      {std::string("abc\0def", 7), "900150983cd24fb0d6963f7d28e17f72"},
  };
  for (const auto& row : rows) EXPECT_EQ(md5(row.text), row.digest) << row.text;
}

// Since a blank becomes a plus, a literal plus has to become %2B to stay distinguishable. Text
// beyond ASCII is escaped byte by byte: the two UTF-8 bytes C3 A9 give %C3%A9.
TEST(FoundationAdditions, QueryValueEncodingEscapesReservedCharactersAndTurnsBlanksIntoPlus) {
  struct Row {
    const char* text;
    const char* encoded;
  } rows[] = {
      {"a b&c+d", "a+b%26c%2Bd"},
      {"!*'();:@&=+$,/?%#[]", "%21%2A%27%28%29%3B%3A%40%26%3D%2B%24%2C%2F%3F%25%23%5B%5D"},
      {"AZaz09-._~", "AZaz09-._~"},
      {"caf\xC3\xA9 <\"x\">", "caf%C3%A9+%3C%22x%22%3E"},
      {"", ""},
  };
  for (const auto& row : rows) EXPECT_EQ(stringByURLEncodingAsStringParameter(row.text), row.encoded) << row.text;
}

// The unit is chosen from the byte count before rounding. 1048575 bytes is just under 1024 K, so
// it stays in K and rounds up to 1024.0K instead of becoming 1.0MB. GB is the largest unit, so 5 *
// 2^40 bytes reads 5120.0GB.
TEST(FoundationAdditions, FileSizeTextPicksTheUnitAtEachPowerOfTwo) {
  struct Row {
    uint64_t bytes;
    const char* text;
  } rows[] = {
      {0, "0 bytes"},           {1023, "1023 bytes"},        {1024, "1.0K"},
      {1536, "1.5K"},           {1048575, "1024.0K"},        {1048576, "1.0MB"},
      {1572864, "1.5MB"},       {1073741823, "1024.0MB"},    {1073741824, "1.0GB"},
      {5497558138880, "5120.0GB"},
  };
  for (const auto& row : rows) EXPECT_EQ(fileSizeFromBytes(row.bytes), row.text) << row.bytes;
}

// The integer -1 wraps to nearly 2^64, and 2^64 / 2^30 = 2^34 = 17179869184. A negative fraction
// does not wrap but counts as zero, as do text and an empty value.
TEST(FoundationAdditions, FileSizeStringUsesTheNumbersUnsignedValue) {
  struct Row {
    fnd::Value number;
    const char* text;
  } rows[] = {
      {fnd::Value(1536), "1.5K"},
      {fnd::Value(1048576.9), "1.0MB"},
      {fnd::Value(-1), "17179869184.0GB"},  // 2^64 - 1 bytes, as an unsigned count
      {fnd::Value(-2.5), "0 bytes"},
      {fnd::Value("2048"), "0 bytes"},
      {fnd::Value(), "0 bytes"},
  };
  for (const auto& row : rows) EXPECT_EQ(fileSizeString(row.number), row.text) << row.text;
}

// A decimal comma without needing any system locale: a global C++ locale
// with its own separator.
struct CommaDecimal : std::numpunct<char> {
  char do_decimal_point() const override { return ','; }
};

class GlobalLocale {
 public:
  // std::locale::global returns the locale it replaces, so one call both switches and saves. The
  // destructor restores it on every way out of the scope.
  explicit GlobalLocale(const std::locale& locale) : previous_(std::locale::global(locale)) {}
  ~GlobalLocale() { std::locale::global(previous_); }

 private:
  std::locale previous_;
};

TEST(FoundationAdditions, FileSizeTextUsesTheLocalesDecimalSeparator) {
  // The locale takes ownership of the facet and deletes it with its last reference, so the bare
  // new needs no delete.
  GlobalLocale comma(std::locale(std::locale::classic(), new CommaDecimal));
  EXPECT_EQ(fileSizeFromBytes(1536), "1,5K");
  EXPECT_EQ(fileSizeFromBytes(1048576), "1,0MB");
  EXPECT_EQ(fileSizeFromBytes(1023), "1023 bytes");
}

// Here the comma comes from the C locale set by setlocale, while the previous test changes the
// global C++ locale. The size text has to follow either one.
TEST(FoundationAdditions, FileSizeTextFollowsAnInstalledCommaLocale) {
  const char* candidates[] = {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "fr_FR.utf8", "de_DE", "fr_FR",
                              "nl_NL.UTF-8", "es_ES.UTF-8", "it_IT.UTF-8", "ru_RU.UTF-8"};
  // Copied into a string because a later setlocale call may overwrite the text behind the returned
  // pointer.
  std::string saved = std::setlocale(LC_NUMERIC, nullptr);
  const char* found = nullptr;
  for (const char* name : candidates) {
    // setlocale returns null for a locale that is not installed. An installed one counts only if
    // its separator really is a comma.
    if (std::setlocale(LC_NUMERIC, name) && std::string(std::localeconv()->decimal_point) == ",") {
      found = name;
      break;
    }
  }
  if (!found) {
    // Needed even though nothing was found, since a candidate without a comma may have been left
    // active.
    std::setlocale(LC_NUMERIC, saved.c_str());
    GTEST_SKIP() << "no locale with a decimal comma on this machine (see locale -a)";
  }
  std::string text = fileSizeFromBytes(1536);
  // Restored before the check, so that the comparison and any failure report run under the
  // original locale.
  std::setlocale(LC_NUMERIC, saved.c_str());
  EXPECT_EQ(text, "1,5K") << found;
}

// 54 bytes make 54 / 3 * 4 = 72 characters, exactly one full line. With wrapping, each full line
// gets a CRLF even when nothing follows it, while a shorter last line gets none: the 55th byte
// adds only AA== at the end.
TEST(FoundationAdditions, Base64WrapsEveryLineOf72Characters) {
  struct Row {
    fnd::Data data;
    bool wrap;
    std::string text;
  } rows[] = {
      {{}, true, ""},
      {{'f'}, false, "Zg=="},
      {{'f', 'o'}, true, "Zm8="},
      {{'f', 'o', 'o'}, true, "Zm9v"},
      {{0xfb, 0xff, 0xbf}, false, "+/+/"},
      {fnd::Data(54, 0), false, std::string(72, 'A')},
      {fnd::Data(54, 0), true, std::string(72, 'A') + "\r\n"},
      {fnd::Data(55, 0), true, std::string(72, 'A') + "\r\nAA=="},
      {fnd::Data(108, 0), true, std::string(72, 'A') + "\r\n" + std::string(72, 'A') + "\r\n"},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(encodeAsBase64WithLineWrap(row.data, row.wrap), row.text) << row.data.size();
    EXPECT_EQ(decodeBase64(row.text), row.data) << row.text;
  }
}

// Each character carries 6 bits, so Zm8 holds 18 bits and yields two bytes, while the lone Y in
// Zm9vY leaves 6 bits, too few for a byte, and the whole result is nullopt. Input without any
// usable character is not a failure but gives empty data.
TEST(FoundationAdditions, Base64DecodingSkipsForeignCharactersAndStopsAtTheFiller) {
  struct Row {
    const char* text;
    std::optional<fnd::Data> bytes;
  } rows[] = {
      {"Zm9v", fnd::Data{'f', 'o', 'o'}},
      {" Zm\r\n9v\t", fnd::Data{'f', 'o', 'o'}},
      {"Z!m*9-v", fnd::Data{'f', 'o', 'o'}},
      {"Zm8=Zm9v", fnd::Data{'f', 'o'}},  // nothing after the first filler
      {"Zm8", fnd::Data{'f', 'o'}},       // fillers may be missing
      {"Zg", fnd::Data{'f'}},
      {"=Zm9v", fnd::Data{}},
      {"", fnd::Data{}},
      {"\xC3\xA9\xFF", fnd::Data{}},
      {"Zm9vY", std::nullopt},  // a lone final character carries no byte
      {"Z", std::nullopt},
  };
  for (const auto& row : rows) EXPECT_EQ(decodeBase64(row.text), row.bytes) << row.text;
}

// Stands in for the place a phone-home request would go.
class RecordingPhoneHome : public PhoneHomeChannel {
 public:
  void phoneHome() override { ++calls; }
  int calls = 0;
};

TEST(FoundationAdditions, PhoneHomeGoesToTheInstalledChannelOnly) {
  PhoneHome::phoneHomeNow();  // none installed: nothing happens
  // The test keeps its own reference, so the count can still be read after the channel is
  // uninstalled.
  auto channel = std::make_shared<RecordingPhoneHome>();
  PhoneHome::setChannel(channel);
  PhoneHome::phoneHomeNow();
  PhoneHome::phoneHomeNow();
  EXPECT_EQ(channel->calls, 2);
  PhoneHome::setChannel(nullptr);
  PhoneHome::phoneHomeNow();
  EXPECT_EQ(channel->calls, 2);
}

// Fields whose names differ only in case merge into one entry. X-Part and x-part become "one, two"
// in the order given, under the first spelling, which leaves three entries out of four.
TEST(FoundationAdditions, HeaderLookupsIgnoreLetterCase) {
  auto headers = caseInsensitiveAllHeaderFields({{"Content-Type", "image/png"},
                                                 {"Last-Modified", "Tue, 01 May 2012 10:00:00 GMT"},
                                                 {"X-Part", "one"},
                                                 {"x-part", "two"}});
  EXPECT_EQ(headers.get("content-type"), "image/png");
  EXPECT_EQ(headers.get("CONTENT-TYPE"), "image/png");
  EXPECT_EQ(headers.get("last-modified"), "Tue, 01 May 2012 10:00:00 GMT");
  EXPECT_EQ(headers.get("X-PART"), "one, two");
  EXPECT_FALSE(headers.get("Content-Length"));
  EXPECT_FALSE(headers.get("Content-Typ"));
  EXPECT_EQ(headers.size(), 3u);
  auto entries = headers.entries();
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0].first, "Content-Type");
  EXPECT_EQ(entries[2].first, "X-Part");
}

TEST(FoundationAdditions, FoldersAreTheHomesDocumentsAndCaches) {
  auto documents = documentsPath();
  EXPECT_EQ(documents, fnd::Paths::home() / "Documents");
  EXPECT_TRUE(std::filesystem::is_directory(documents));
  auto caches = cachesPath();
  EXPECT_EQ(caches, fnd::Paths::home() / "Library" / "Caches");
  EXPECT_TRUE(std::filesystem::is_directory(caches));
}

}  // namespace
}  // namespace base
