// Digest, query encoding, file-size texts, header lookups and folders.
#include "base/foundation_additions.h"

#include <cstdio>

#include "fnd/paths.h"
#include "fnd/text.h"

namespace base {

namespace {

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

std::string md5(std::string_view text) {
  // The digest covers the text as a C string: it ends at a zero byte.
  size_t end = text.find('\0');
  return fnd::md5Hex(text.substr(0, end));
}

std::string stringByURLEncodingAsStringParameter(std::string_view text) {
  return fnd::formEncode(text);
}

std::string fileSizeFromBytes(uint64_t bytes) {
  char buf[64];
  constexpr uint64_t kK = 1024, kM = kK * 1024, kG = kM * 1024;
  if (bytes >= kG) {
    std::snprintf(buf, sizeof buf, "%.1fGB", static_cast<double>(static_cast<float>(bytes) / static_cast<float>(kG)));
  } else if (bytes >= kM) {
    std::snprintf(buf, sizeof buf, "%.1fMB", static_cast<double>(static_cast<float>(bytes) / static_cast<float>(kM)));
  } else if (bytes >= kK) {
    std::snprintf(buf, sizeof buf, "%.1fK", static_cast<double>(static_cast<float>(bytes) / static_cast<float>(kK)));
  } else {
    std::snprintf(buf, sizeof buf, "%d bytes", static_cast<int>(bytes));
  }
  return buf;
}

size_t CaseInsensitiveHeaderFields::LowerHash::operator()(std::string_view s) const {
  std::string lowered(s.size(), '\0');
  for (size_t i = 0; i < s.size(); ++i) lowered[i] = lower(s[i]);
  return std::hash<std::string>()(lowered);
}

bool CaseInsensitiveHeaderFields::CaseInsensitiveEqual::operator()(std::string_view a, std::string_view b) const {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

CaseInsensitiveHeaderFields::CaseInsensitiveHeaderFields(
    const std::vector<std::pair<std::string, std::string>>& fields) {
  for (const auto& [name, value] : fields) {
    auto [it, inserted] = fields_.try_emplace(name, Field{name, value});
    if (inserted) {
      order_.push_back(name);
    } else {
      it->second.value += ", " + value;
    }
  }
}

std::optional<std::string> CaseInsensitiveHeaderFields::get(std::string_view name) const {
  auto it = fields_.find(std::string(name));
  if (it == fields_.end()) return std::nullopt;
  return it->second.value;
}

std::vector<std::pair<std::string, std::string>> CaseInsensitiveHeaderFields::entries() const {
  std::vector<std::pair<std::string, std::string>> out;
  out.reserve(order_.size());
  for (const auto& name : order_) {
    const Field& f = fields_.at(name);
    out.emplace_back(f.name, f.value);
  }
  return out;
}

CaseInsensitiveHeaderFields caseInsensitiveAllHeaderFields(
    const std::vector<std::pair<std::string, std::string>>& headerFields) {
  return CaseInsensitiveHeaderFields(headerFields);
}

std::filesystem::path documentsPath() { return fnd::Paths::documents(); }
std::filesystem::path cachesPath() { return fnd::Paths::caches(); }

}  // namespace base
