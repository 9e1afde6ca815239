// Small non-visual helpers shared by the messaging core and the screens: text
// digests, query-value encoding, case-insensitive response headers, file-size
// texts and the application's documents and caches folders.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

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
// "%d bytes"; the fractions are computed in single precision. Any thread.
std::string fileSizeFromBytes(uint64_t bytes);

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
