// libFuzzer entry: the URL parser and the link finder over a text.
#include <cstdint>
#include <string_view>

#include "model/url.h"
#include "model/vl_urls_parser.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto url = model::Url::parse(text)) (void)model::Url::parse(url->absoluteString());
  (void)model::VLURLsParser::identifyURL(text);
  (void)model::VLURLsParser::rangesOfURLsInText(text);
  return 0;
}
