// SIP extension-header sets.
#include "kcl/extension_helper.h"

#include <cctype>
#include <cstdlib>

namespace kcl {
namespace {

bool equals_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    // The casts matter because tolower is undefined for negative values, which a plain char above
    // 127 can have.
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

// Whether position `pos` of `value` starts a parameter: the start of the
// value, or after a ';' and any blanks.
bool starts_parameter(std::string_view value, size_t pos) {
  // In "a=1; b=2" position 5 steps back over the blank to the ';' and counts as a start. In
  // "xconf-id=7" position 1 has 'x' before it and does not.
  size_t i = pos;
  while (i > 0 && (value[i - 1] == ' ' || value[i - 1] == '\t')) --i;
  return i == 0 || value[i - 1] == ';';
}

}  // namespace

korvi_extension_helper::korvi_extension_helper(const tag_st_list& list) { import_list(list); }

korvi_extension_helper& korvi_extension_helper::operator=(const korvi_extension_helper& other) {
  if (this != &other) {
    headers_ = other.headers_;
    // The exported entries were built from the headers just replaced, so they are dropped and not
    // copied from the other object. A list filled earlier by export_list must not be read after
    // this.
    exported_.clear();
  }
  return *this;
}

// Replaces the present headers. A null entries pointer gives an empty set, whatever count says.
void korvi_extension_helper::import_list(const tag_st_list& list) {
  headers_.clear();
  if (!list.entries) return;
  for (uint32_t i = 0; i < list.count; ++i) {
    headers_.emplace(std::string(to_view(list.entries[i].name)), std::string(to_view(list.entries[i].value)));
  }
}

// The list only borrows the array held in exported_, so the caller must not free it. It stays
// usable until the next export of a non-empty set, an assignment to this helper or its
// destruction.
void korvi_extension_helper::export_list(tag_st_list& list) {
  list.count = static_cast<uint32_t>(headers_.size());
  list.element_size = sizeof(tag_st_pair);
  if (headers_.empty()) {
    list.entries = nullptr;
    return;
  }
  std::vector<tag_st_pair> entries;
  entries.reserve(headers_.size());
  for (const auto& [name, value] : headers_) entries.push_back({to_pod(name), to_pod(value)});
  exported_ = std::move(entries);
  list.entries = exported_.data();
}

// An empty param returns the whole header text. For "conf-id=42; x=1" and "conf-id" the value
// begins at 8 and the ';' is found at 10, giving "42"; without a further ';' the value runs to the
// end. The param name is matched case-sensitively, and value is left alone on failure.
bool korvi_extension_helper::get_param(std::string& value, std::string_view header, std::string_view param) const {
  auto it = headers_.find(std::string(header));
  if (it == headers_.end()) return false;
  std::string_view text = it->second;
  if (param.empty()) {
    value = it->second;
    return true;
  }
  std::string key = std::string(param) + "=";
  for (size_t pos = text.find(key); pos != std::string_view::npos; pos = text.find(key, pos + 1)) {
    if (!starts_parameter(text, pos)) continue;
    size_t begin = pos + key.size();
    size_t end = text.find(';', begin);
    value = std::string(text.substr(begin, end == std::string_view::npos ? std::string_view::npos : end - begin));
    return true;
  }
  return false;
}

bool korvi_extension_helper::get_int_param(std::string_view header, std::string_view param, int& value) const {
  std::string text;
  if (!get_param(text, header, param)) return false;
  // Text that is not a number reads as 0 and still returns true, so the result says only that the
  // parameter was present.
  value = std::atoi(text.c_str());
  return true;
}

// A param is added at the end of an existing header and never replaces one of the same name:
// setting a to 2 on "a=1" gives "a=1; a=2", from which get_param still reads 1.
bool korvi_extension_helper::set_text(std::string value, std::string_view header, std::string_view param) {
  if (header.empty()) return false;
  if (param.empty()) {
    // A further header of that name, after those already there.
    headers_.emplace(std::string(header), std::move(value));
    return true;
  }
  std::string entry = std::string(param) + "=" + value;
  auto it = headers_.find(std::string(header));
  if (it != headers_.end()) {
    it->second += "; " + entry;
  } else {
    headers_.emplace(std::string(header), std::move(entry));
  }
  return true;
}

std::string korvi_extension_helper::get_conf_id() const {
  std::string id;
  get_param(id, "K-Conf-Info", "conf-id");
  return id;
}

bool korvi_extension_helper::is_pstn() const {
  std::string value;
  // When "pstn" is present its value decides alone; "pstn-handling" is consulted only if it is
  // missing.
  if (get_param(value, "K-PSTN-Info", "pstn")) return equals_ignoring_case(value, "yes");
  if (get_param(value, "K-PSTN-Info", "pstn-handling")) return equals_ignoring_case(value, "yes");
  return false;
}

korvi_extension_helper& korvi_extension_helper::append(const korvi_extension_helper& other) {
  if (&other == this) {
    // Walking headers_ itself while set_text inserts into it would also meet the new entries, so
    // appending to oneself works from a copy.
    auto copy = other.headers_;
    for (const auto& [name, value] : copy) set_text(value, name, "");
    return *this;
  }
  for (const auto& [name, value] : other.headers_) set_text(value, name, "");
  return *this;
}

}  // namespace kcl
