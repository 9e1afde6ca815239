// Names copied into the fixed text fields of the device records.
#pragma once

#include <cstddef>
#include <cstring>
#include <string>

namespace kmdm {

// Copies at most size-1 bytes of `text` and terminates (size must not be 0).
inline void copy_terminated(char* out, size_t size, const std::string& text) {
  const size_t n = text.size() < size - 1 ? text.size() : size - 1;
  std::memcpy(out, text.data(), n);
  std::memset(out + n, 0, size - n);
}

}  // namespace kmdm
