// The voice account's view of the process locale: conventions by language and
// country from small built-in tables (the system's locale data may not be
// installed), the balance text and the voicemail language table.
#include "calls/kmedia_locale.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <vector>

namespace calls {

namespace {

struct KMediaCountryCurrency {
  const char* country;
  const char* symbol;
};

// The currency symbols of the countries the voice service is sold in.
constexpr KMediaCountryCurrency kKMediaCountryCurrencies[] = {
    {"US", "$"},    {"CA", "$"},   {"AU", "$"},    {"MX", "$"},   {"AR", "$"},   {"GB", "£"},
    {"IE", "€"},    {"DE", "€"},   {"FR", "€"},    {"ES", "€"},   {"IT", "€"},   {"NL", "€"},
    {"AT", "€"},    {"BE", "€"},   {"PT", "€"},    {"FI", "€"},   {"GR", "€"},   {"BR", "R$"},
    {"IN", "₹"},    {"JP", "¥"},   {"CN", "¥"},    {"HK", "HK$"}, {"TW", "NT$"}, {"KR", "₩"},
    {"PH", "₱"},    {"TH", "฿"},   {"VN", "₫"},    {"ID", "Rp"},  {"CH", "CHF"}, {"SG", "$"},
    {"NZ", "$"},    {"SE", "kr"},  {"NO", "kr"},   {"DK", "kr."}, {"PL", "zł"},  {"RU", "₽"},
};

struct KMediaLanguageNumbers {
  const char* language;
  const char* decimalSeparator;
  const char* groupingSeparator;
  bool symbolAfter;
};

// Languages that do not write numbers the English way.
constexpr KMediaLanguageNumbers kKMediaLanguageNumbers[] = {
    {"de", ",", ".", true},       {"es", ",", ".", true},       {"it", ",", ".", true},
    {"pt", ",", ".", false},      {"nl", ",", ".", false},      {"id", ",", ".", false},
    {"vi", ",", ".", true},       {"da", ",", ".", true},       {"fr", ",", "\u00a0", true},
    {"ru", ",", "\u00a0", true},  {"pl", ",", "\u00a0", true},  {"sv", ",", "\u00a0", true},
    {"fi", ",", "\u00a0", true},  {"nb", ",", "\u00a0", true},
};

std::string kmediaLocaleName() {
  // LC_ALL comes first because it overrides LANG. A variable set to empty text counts as unset,
  // and an empty result makes named() fall back to en_US.
  for (const char* variable : {"LC_ALL", "LANG"}) {
    const char* value = std::getenv(variable);
    if (value && *value) return value;
  }
  return {};
}

// Tells a script part such as "Hans" from a country: exactly four ASCII letters, the first a
// capital and the rest small. "HANS" does not pass.
bool kmediaLooksLikeScript(std::string_view part) {
  if (part.size() != 4 || part[0] < 'A' || part[0] > 'Z') return false;
  for (size_t i = 1; i < part.size(); ++i) {
    if (part[i] < 'a' || part[i] > 'z') return false;
  }
  return true;
}

// "1234567" -> "1,234,567" with the given separator.
std::string kmediaGrouped(const std::string& digits, const std::string& separator) {
  std::string out;
  for (size_t i = 0; i < digits.size(); ++i) {
    // A separator goes in wherever the digits still to come are a multiple of three: for "1234567"
    // that is before index 1 (six left) and index 4 (three left). The i > 0 test keeps "123" from
    // starting with one.
    if (i > 0 && (digits.size() - i) % 3 == 0) out += separator;
    out += digits[i];
  }
  return out;
}

}  // namespace

KMediaLocale KMediaLocale::current() { return named(kmediaLocaleName()); }

KMediaLocale KMediaLocale::named(const std::string& fullName) {
  // Cuts off the encoding and modifier, so "de_DE.UTF-8@euro" becomes "de_DE".
  std::string name = fullName.substr(0, fullName.find_first_of(".@"));
  if (name.empty() || name == "C" || name == "POSIX") name = "en_US";
  std::vector<std::string> parts;
  size_t start = 0;
  // The <= lets a name ending in a separator yield an empty last part; start then moves past the
  // size and the loop ends. The name is not empty here, so parts[0] always exists.
  while (start <= name.size()) {
    size_t end = name.find_first_of("_-", start);
    if (end == std::string::npos) end = name.size();
    parts.push_back(name.substr(start, end - start));
    start = end + 1;
  }
  KMediaLocale locale;
  locale.language = parts[0];
  // A script is joined to the language with an underscore and the first other part becomes the
  // country, so "zh-Hans-CN" gives "zh_Hans" and "CN". Further parts are ignored.
  for (size_t i = 1; i < parts.size(); ++i) {
    if (kmediaLooksLikeScript(parts[i])) {
      locale.language += "_" + parts[i];
    } else if (locale.country.empty()) {
      locale.country = parts[i];
    }
  }

  locale.currencySymbol = "¤";  // the sign of a currency not known here
  for (const auto& entry : kKMediaCountryCurrencies) {
    // The match is exact and case-sensitive; an empty or unlisted country keeps the general sign.
    if (locale.country == entry.country) locale.currencySymbol = entry.symbol;
  }
  locale.decimalSeparator = ".";
  locale.groupingSeparator = ",";
  // The number table lists bare languages, so the script is dropped for the lookup. A language not
  // found there keeps the English separators set just above.
  const std::string base = locale.language.substr(0, locale.language.find('_'));
  for (const auto& entry : kKMediaLanguageNumbers) {
    if (base != entry.language) continue;
    locale.decimalSeparator = entry.decimalSeparator;
    locale.groupingSeparator = entry.groupingSeparator;
    locale.symbolAfterAmount = entry.symbolAfter;
  }
  // Spanish as written in the Americas puts the symbol first and uses the
  // English separators in the United States and Mexico.
  if (base == "es" && locale.country != "ES" && !locale.country.empty()) {
    locale.symbolAfterAmount = false;
    if (locale.country == "US" || locale.country == "MX") {
      locale.decimalSeparator = ".";
      locale.groupingSeparator = ",";
    }
  }
  return locale;
}

// Works in whole cents and then joins the parts. For 1234.5 in de_DE, cents is 123450, split into
// 1234 and 50, which gives "1.234,50", a no-break space and the symbol. The symbol comes from the
// caller, not from the locale.
std::string formatBalance(double amount, const std::string& currencySymbol, const KMediaLocale& locale) {
  if (!std::isfinite(amount)) amount = 0;
  const bool negative = amount < 0;
  // Whole cents, rounded half away from zero as a currency formatter does.
  const double cents = std::round(std::fabs(amount) * 100.0);
  char buf[64];
  // From 1e17 cents on, a double can no longer hold single cents, so the fraction is fixed at 00
  // and the conversion to an integer is avoided.
  if (cents >= 1e17) {
    std::snprintf(buf, sizeof buf, "%.0f", std::floor(cents / 100.0));
  } else {
    std::snprintf(buf, sizeof buf, "%llu", static_cast<unsigned long long>(cents) / 100);
  }
  const unsigned fraction = cents >= 1e17 ? 0 : static_cast<unsigned>(static_cast<unsigned long long>(cents) % 100);
  char fractionText[8];
  // Padded to two digits, so that 5 cents reads "05" and not "5".
  std::snprintf(fractionText, sizeof fractionText, "%02u", fraction);
  std::string number = kmediaGrouped(buf, locale.groupingSeparator) + locale.decimalSeparator + fractionText;
  std::string text = locale.symbolAfterAmount ? number + "\u00a0" + currencySymbol : currencySymbol + number;
  // The sign depends on the rounded cents, so -0.004 shows as zero without a minus. The minus goes
  // in front of everything, including a leading symbol: "-$5.00".
  return negative && cents > 0 ? "-" + text : text;
}

// Checks the languages whose code varies by country first, then those with one fixed code. The
// codes are the service's own and not always country codes: en_GB gives "UK" and es_US gives "E1".
std::string bestVoicemailLanguageCode(const KMediaLocale& locale) {
  const std::string& language = locale.language;
  const std::string& country = locale.country;
  if (language == "en") {
    if (country == "AU" || country == "PH") return country;
    return country == "GB" ? "UK" : "US";
  }
  if (language == "es") {
    if (country == "AR" || country == "MX") return country;
    // Other Spanish-speaking countries, and Spanish with no country, fall back to "ES".
    return country == "US" ? "E1" : "ES";
  }
  // The script does not affect the choice, only the country does: "zh_Hant" without HK or TW still
  // gives "CN".
  if (language == "zh" || language == "zh_Hans" || language == "zh_Hant") {
    if (country == "HK" || country == "TW") return country;
    return "CN";
  }
  if (language == "fr") return country == "CA" ? "CF" : "FR";
  struct Fixed {
    const char* language;
    const char* code;
  };
  static constexpr Fixed kFixed[] = {{"pt", "BR"}, {"de", "DE"}, {"id", "ID"}, {"it", "IT"},
                                     {"ko", "KR"}, {"th", "TH"}, {"vi", "VN"}};
  // The country plays no part here, so pt_PT gives "BR" just as pt_BR does. The language must
  // match whole, and one not listed, such as "ja", ends up with "US".
  for (const auto& entry : kFixed) {
    if (language == entry.language) return entry.code;
  }
  return "US";
}

}  // namespace calls
