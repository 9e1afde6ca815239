// Splits a fuzz input into a fixed number of lines: each target reads its
// first values one per line and keeps the rest of the input as it is.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace fuzzlines {

// Takes `count` lines off the front of `text` (missing ones are empty);
// `text` keeps what follows the last line taken.
inline std::vector<std::string> take_lines(std::string_view& text, size_t count) {
  std::vector<std::string> values;
  while (values.size() < count) {
    const size_t line = text.find('\n');
    values.emplace_back(text.substr(0, line));
    if (line == std::string_view::npos) {
      text = {};
      break;
    }
    text.remove_prefix(line + 1);
  }
  values.resize(count);
  return values;
}

}  // namespace fuzzlines
