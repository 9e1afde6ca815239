// Filling a localised "%@" format with texts, in order; a "%@" beyond the
// texts stays as it is. Linear in the format and the texts.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

namespace chat {

inline std::string fillObjectFormat(std::string_view format, std::initializer_list<std::string_view> texts) {
  std::string out;
  auto next = texts.begin();
  for (size_t i = 0; i < format.size(); ++i) {
    if (next != texts.end() && format.compare(i, 2, "%@") == 0) {
      out += *next++;
      ++i;
    } else {
      out += format[i];
    }
  }
  return out;
}

}  // namespace chat
