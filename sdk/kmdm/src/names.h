// Names copied into the fixed text fields of the device records.
#pragma once

#include <cstddef>
#include <cstring>
#include <string>

namespace kmdm {

// Copies at most size-1 of the `length` bytes at `text` and terminates,
// zero-filling the rest (size must not be 0).
inline void copy_terminated(char* out, size_t size, const char* text, size_t length) {
  const size_t n = length < size - 1 ? length : size - 1;
  std::memcpy(out, text, n);
  std::memset(out + n, 0, size - n);
}

inline void copy_terminated(char* out, size_t size, const std::string& text) {
  copy_terminated(out, size, text.data(), text.size());
}

}  // namespace kmdm
