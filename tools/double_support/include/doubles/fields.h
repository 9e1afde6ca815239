// Looking up recorded header and parameter fields: the first value of a name,
// header names compared without regard to case.
#pragma once

#include <cctype>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace doubles {

using Fields = std::vector<std::pair<std::string, std::string>>;

inline bool equalsIgnoringCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

// The first value under `name`; nothing when absent.
inline std::optional<std::string> findField(const Fields& fields, const std::string& name, bool ignoreCase) {
  for (const auto& [key, value] : fields) {
    if (ignoreCase ? equalsIgnoringCase(key, name) : key == name) return value;
  }
  return std::nullopt;
}

}  // namespace doubles
