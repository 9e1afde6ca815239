// Digests, query-value encoding, file-size texts, header lookups and folders.
#include "base/foundation_additions.h"

#include <gtest/gtest.h>

#include "fnd/paths.h"

namespace base {
namespace {

TEST(FoundationAdditions, Md5IsLowerCaseHexOfTheTextUpToItsFirstZeroByte) {
  struct Row {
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
