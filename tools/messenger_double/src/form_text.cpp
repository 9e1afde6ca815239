// Form decoding of query fields and path segments.
#include "form_text.h"

namespace messenger_double {

namespace {
// Gives 0 to 15 for a hex digit of either case and -1 for other characters, so formDecode can tell
// a real escape from a stray "%".
int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
}  // namespace

std::string formDecode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '+') {
      out.push_back(' ');
    } else if (c == '%' && i + 2 < text.size() && hexValue(text[i + 1]) >= 0 && hexValue(text[i + 2]) >= 0) {
      // Both digits were checked above: "%2F" gives 2 * 16 + 15 = 47, a "/". The extra step of two
      // skips the digits, and the result is not decoded again, so "%2541" becomes "%41".
      out.push_back(static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2])));
      i += 2;
    } else {
      out.push_back(c);
    }
  }
  return out;
}

QueryFields parseQuery(std::string_view query) {
  QueryFields fields;
  size_t start = 0;
  while (start < query.size()) {
    size_t end = query.find('&', start);
    if (end == std::string_view::npos) end = query.size();
    std::string_view field = query.substr(start, end - start);
    if (!field.empty()) {
      // Splitting at "&" and "=" comes before decoding, so an escaped "%26" or "%3D" stays part of
      // its name or value. Only the first "=" divides: "a=b=c" gives a and "b=c".
      size_t eq = field.find('=');
      if (eq == std::string_view::npos) {
        fields.emplace_back(formDecode(field), "");
      } else {
        fields.emplace_back(formDecode(field.substr(0, eq)), formDecode(field.substr(eq + 1)));
      }
    }
    start = end + 1;
  }
  return fields;
}

std::string queryValue(const QueryFields& fields, std::string_view key) {
  for (const auto& [name, value] : fields) {
    if (name == key) return value;
  }
  return {};
}

bool hasQueryField(const QueryFields& fields, std::string_view key) {
  for (const auto& field : fields) {
    if (field.first == key) return true;
  }
  return false;
}

std::vector<std::string> queryValues(const QueryFields& fields, std::string_view key) {
  std::vector<std::string> values;
  for (const auto& [name, value] : fields) {
    if (name == key) values.push_back(value);
  }
  return values;
}

std::vector<std::string> pathSegments(std::string_view rawPath) {
  std::vector<std::string> segments;
  size_t start = rawPath.empty() || rawPath[0] != '/' ? 0 : 1;
  while (start <= rawPath.size()) {
    size_t end = rawPath.find('/', start);
    if (end == std::string_view::npos) end = rawPath.size();
    segments.push_back(formDecode(rawPath.substr(start, end - start)));
    start = end + 1;
  }
  // Only one empty segment at the end is dropped: "/a/" gives just a, and "/" gives nothing, while
  // "/a//b" keeps the empty segment in the middle.
  if (!segments.empty() && segments.back().empty()) segments.pop_back();
  return segments;
}

std::string cookieValue(std::string_view header, std::string_view name) {
  size_t start = 0;
  while (start < header.size()) {
    size_t end = header.find(';', start);
    if (end == std::string_view::npos) end = header.size();
    std::string_view part = header.substr(start, end - start);
    while (!part.empty() && part.front() == ' ') part.remove_prefix(1);
    // The "=" must follow the name directly, so a search for K does not match "KT=x". The value is
    // returned as it stands, without form-decoding.
    if (part.size() > name.size() && part.substr(0, name.size()) == name && part[name.size()] == '=')
      return std::string(part.substr(name.size() + 1));
    start = end + 1;
  }
  return {};
}

}  // namespace messenger_double
