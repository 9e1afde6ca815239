// libFuzzer entry: the Set-Cookie parser. The first line is the request URL,
// the rest the header value.
#include <cstdint>
#include <string_view>

#include "fnd/cookie_store.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  std::string_view url = "https://www.example.com/path/page";
  if (size_t line = text.find('\n'); line != std::string_view::npos) {
    url = text.substr(0, line);
    text.remove_prefix(line + 1);
  }
  (void)fnd::CookieStore::parseSetCookie(text, url);
  return 0;
}
