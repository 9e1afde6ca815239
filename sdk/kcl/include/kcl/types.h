// The plain records of the SDK's C interfaces: counted texts, name/value lists
// and the opaque service handle.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// The opaque handle of every SDK service (and of a call-statistics store).
// Callers only store and pass it; it is never dereferenced as this type.
struct tag_service_handle;

// A counted text: length in bytes and the characters, not NUL-terminated.
// An empty text is length 0 with a null pointer.
struct tag_pod_string {
  uint32_t length = 0;
  const char* chars = nullptr;
};

// One entry of a name/value list: the name, then its value.
struct tag_st_pair {
  tag_pod_string name;
  tag_pod_string value;
};

// A C list: entry count, size of one entry in bytes, and the first entry.
struct tag_st_list {
  uint32_t count = 0;
  uint32_t element_size = 0;
  const tag_st_pair* entries = nullptr;
};

namespace kcl {

// The SDK's text type.
using string = std::string;

// A counted text as a view (empty for length 0 or a null pointer).
inline std::string_view to_view(const tag_pod_string& s) {
  return s.length == 0 || s.chars == nullptr ? std::string_view() : std::string_view(s.chars, s.length);
}

// A counted text pointing into `s` (length 0 and null pointer when empty).
inline tag_pod_string to_pod(const std::string& s) {
  return s.empty() ? tag_pod_string{} : tag_pod_string{static_cast<uint32_t>(s.size()), s.data()};
}

}  // namespace kcl
