// The process locale as the voice account sees it: its language and country
// (from LC_ALL, else LANG), the currency symbol and number separators of that
// locale, the balance text and the voicemail language code. Any thread.
#pragma once

#include <string>

namespace calls {

struct KMediaLocale {
  std::string language;  // "en", "es", "zh_Hans" ...
  std::string country;   // "US", "GB" ... or empty
  std::string currencySymbol;
  std::string decimalSeparator;
  std::string groupingSeparator;
  bool symbolAfterAmount = false;  // "12,50 €" rather than "$12.50"

  // The locale named by LC_ALL or LANG ("es_US.UTF-8", "fr_CA", "zh_Hant_TW");
  // "C", "POSIX" or nothing read as English in the United States.
  static KMediaLocale current();
  static KMediaLocale named(const std::string& name);
};

// The balance with two decimals, the locale's separators (thousands grouped
// by three) and the given currency symbol on the locale's side of it:
// 1234.5 with "$" in en_US reads "$1,234.50", in de_DE "1.234,50 $".
std::string formatBalance(double amount, const std::string& currencySymbol, const KMediaLocale& locale);

// The voicemail language code the web application takes for a locale:
// en_GB "UK", es_US "E1", fr_CA "CF", pt "BR", unknown languages "US".
std::string bestVoicemailLanguageCode(const KMediaLocale& locale);

}  // namespace calls
