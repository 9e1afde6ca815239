// The voice account's locale: names read, balance texts and voicemail
// language codes.
#include "calls/kmedia_locale.h"

#include <gtest/gtest.h>

#include <limits>

namespace {

using calls::KMediaLocale;

TEST(KMediaLocaleTest, NamesGiveLanguageCountryAndConventions) {
  struct Case {
    const char* name;
    const char* language;
    const char* country;
    const char* symbol;
  };
  // "C" and the empty name fall back to US English. Anything from a dot or at sign on is dropped.
  // The part after the last underscore is the country, so "zh_Hant_TW" keeps its script in the
  // language. Without a country the generic currency sign is used.
  const Case cases[] = {{"en_US.UTF-8", "en", "US", "$"}, {"C", "en", "US", "$"},
                        {"", "en", "US", "$"},            {"zh_Hant_TW.UTF-8", "zh_Hant", "TW", "NT$"},
                        {"de_DE@euro", "de", "DE", "€"},  {"fr", "fr", "", "¤"}};
  for (const Case& c : cases) {
    KMediaLocale locale = KMediaLocale::named(c.name);
    EXPECT_EQ(locale.language, c.language) << c.name;
    EXPECT_EQ(locale.country, c.country) << c.name;
    EXPECT_EQ(locale.currencySymbol, c.symbol) << c.name;
  }
}

TEST(KMediaLocaleTest, BalancesHaveTwoDecimalsAndTheLocalesSeparators) {
  struct Case {
    double amount;
    const char* symbol;
    const char* locale;
    const char* text;
  };
  // The minus goes before the symbol, and an amount that rounds to zero loses it: -0.001 gives
  // "$0.00". The country can outweigh the language, since es_US groups like en_US while es_ES puts
  // the symbol last, after a no-break space.
  const Case cases[] = {
      {12.5, "$", "en_US", "$12.50"},
      {0, "$", "en_US", "$0.00"},
      {1234567.891, "$", "en_US", "$1,234,567.89"},
      {-3.456, "£", "en_GB", "-£3.46"},
      {-0.001, "$", "en_US", "$0.00"},
      {1234.5, "€", "de_DE", "1.234,50\u00a0€"},
      {1234.5, "€", "fr_FR", "1\u00a0234,50\u00a0€"},
      {1234.5, "$", "es_US", "$1,234.50"},
      {1234.5, "€", "es_ES", "1.234,50\u00a0€"},
      {0.005, "$", "en_US", "$0.01"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(calls::formatBalance(c.amount, c.symbol, KMediaLocale::named(c.locale)), c.text) << c.amount;
  }
  // Huge amounts keep the shape, without overflow.
  std::string huge = calls::formatBalance(1e30, "$", KMediaLocale::named("en_US"));
  // Only both ends are compared, because a double cannot hold 1e30 exactly and its lower digits
  // are not all zeros.
  EXPECT_EQ(huge.substr(0, 3), "$1,");
  EXPECT_EQ(huge.substr(huge.size() - 3), ".00");
  // Not-a-number is shown as a zero balance, so no "nan" reaches the text.
  EXPECT_EQ(calls::formatBalance(std::numeric_limits<double>::quiet_NaN(), "$", KMediaLocale::named("en_US")),
            "$0.00");
}

TEST(KMediaLocaleTest, VoicemailLanguageCodesFollowLanguageAndCountry) {
  struct Case {
    const char* locale;
    const char* code;
  };
  // The codes are not simply countries: en_GB gives "UK", es_US "E1" and fr_CA "CF". A country
  // without its own code falls back by language, as es_CO does to "ES" and de_AT to "DE". A
  // language without an entry, such as Japanese, ends at "US".
  const Case cases[] = {{"en_AU", "AU"}, {"en_PH", "PH"}, {"en_GB", "UK"}, {"en_IE", "US"},   {"es_AR", "AR"},
                        {"es_US", "E1"}, {"es_MX", "MX"}, {"es_ES", "ES"}, {"es_CO", "ES"},   {"zh_HK", "HK"},
                        {"zh_Hant_TW", "TW"}, {"zh_Hans_CN", "CN"}, {"zh_SG", "CN"}, {"fr_CA", "CF"}, {"fr_BE", "FR"},
                        {"pt_PT", "BR"}, {"de_AT", "DE"}, {"id_ID", "ID"}, {"it_IT", "IT"},   {"ko_KR", "KR"},
                        {"th_TH", "TH"}, {"vi_VN", "VN"}, {"ja_JP", "US"}, {"C", "US"}};
  for (const Case& c : cases) {
    EXPECT_EQ(calls::bestVoicemailLanguageCode(KMediaLocale::named(c.locale)), c.code) << c.locale;
  }
}

}  // namespace
