// The SDK's text type and the conversions between counted texts and C++
// strings; the plain C records themselves are in kcl/c_interface.h.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "kcl/c_interface.h"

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
