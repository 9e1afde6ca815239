// Small non-visual helpers shared by the messaging core and the screens: text
// digests, query-value encoding, case-insensitive response headers, file-size
// texts, Base64 text and the application's documents and caches folders. The
// stopwatch, the trace printer and the phone-home hook have headers of their
// own (mach_timer.h, prof_tracer.h, phone_home.h).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "fnd/value.h"

namespace base {

// MD5 of the text's bytes up to the first zero byte, as 32 lower-case hex
// digits. Any thread.
std::string md5(std::string_view text);

// The text percent-encoded (UTF-8, upper-case hex) for use as a query value:
// everything but letters, digits and "-._~" becomes %XX, the reserved
// characters !*'();:@&=+$,/?%#[] included, except blanks, which become "+".
// Any thread.
std::string stringByURLEncodingAsStringParameter(std::string_view text);

// "%.1fGB" from 2^30 bytes, "%.1fMB" from 2^20, "%.1fK" from 1024, otherwise
// "%d bytes"; the fractions are computed in single precision and written with
// the current locale's decimal separator (that of the global C++ locale, else
// that of the C library's numeric locale). Any thread.
std::string fileSizeFromBytes(uint64_t bytes);
// fileSizeFromBytes of a number's unsigned value (0 for a value that is no number).
std::string fileSizeString(const fnd::Value& number);

// Standard Base64 text (RFC 4648 alphabet, "=" as filler) of the bytes; with
// wrapping, "\r\n" follows every 72 characters of output. Any thread.
std::string encodeAsBase64WithLineWrap(std::span<const uint8_t> data, bool wrap);
// The bytes of Base64 text, leniently: characters outside the alphabet (line
// breaks, blanks) are skipped and decoding stops at the first "=". None when
// the characters read cannot come from any bytes (a lone final character).
// Linear in the text. Any thread.
std::optional<fnd::Data> decodeBase64(std::string_view text);

// A copy of response header fields whose lookups ignore letter case (ASCII).
// Values are kept unchanged; the first spelling of a name is kept. Fields
// that repeat a name are joined with ", " in arrival order, as a response's
// header dictionary holds them.
class CaseInsensitiveHeaderFields {
 public:
  CaseInsensitiveHeaderFields() = default;
  explicit CaseInsensitiveHeaderFields(const std::vector<std::pair<std::string, std::string>>& fields);

  std::optional<std::string> get(std::string_view name) const;
  bool contains(std::string_view name) const { return get(name).has_value(); }
  size_t size() const { return fields_.size(); }
  // Each name as first spelled, with its value.
  std::vector<std::pair<std::string, std::string>> entries() const;

 private:
  struct Field {
    std::string name;
    std::string value;
  };
  struct LowerHash {
    size_t operator()(std::string_view s) const;
  };
  struct CaseInsensitiveEqual {
    bool operator()(std::string_view a, std::string_view b) const;
  };
  std::unordered_map<std::string, Field, LowerHash, CaseInsensitiveEqual> fields_;
  std::vector<std::string> order_;
};

// The response's header fields with case-insensitive lookups.
CaseInsensitiveHeaderFields caseInsensitiveAllHeaderFields(
    const std::vector<std::pair<std::string, std::string>>& headerFields);

// The application's Documents and Caches folders, created with any missing
// parents when absent.
std::filesystem::path documentsPath();
std::filesystem::path cachesPath();

}  // namespace base
