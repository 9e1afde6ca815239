// Counted SDK texts and the voice-account cookie header.
#include "calls/kmedia_additions.h"

#include "fnd/text.h"

namespace calls {

// Malformed UTF-8 is refused for either encoding, and one code point above 0xFF refuses the whole
// Latin-1 text; both return before `ok_` is set. An empty text succeeds.
KPODString::KPODString(std::string_view utf8, KPODEncoding encoding) {
  if (!fnd::isValidUtf8(utf8)) return;
  if (encoding == KPODEncoding::UTF8) {
    bytes_.assign(utf8);
  } else {
    bytes_.reserve(utf8.size());
    for (size_t i = 0; i < utf8.size();) {
      const fnd::Utf8CodePoint cp = fnd::decodeUtf8At(utf8, i);
      if (cp.value > 0xFF) {
        bytes_.clear();
        return;
      }
      // The UTF-8 pair C3 A9 decodes to 0xE9 and becomes one byte here, so the output cannot
      // outgrow the reserved input size.
      bytes_.push_back(static_cast<char>(cp.value));
      i += cp.bytes;
    }
  }
  ok_ = true;
}

// The pod borrows this object's bytes and must not outlive it; a failed or empty text gives a null
// pointer with length 0.
tag_pod_string KPODString::pod() const {
  tag_pod_string pod{};
  if (ok_ && !bytes_.empty()) {
    pod.length = static_cast<uint32_t>(bytes_.size());
    pod.chars = bytes_.data();
  }
  return pod;
}

// No text at all gives an empty string; `nullopt` means malformed UTF-8 only, so a Latin-1 read
// cannot fail.
std::optional<std::string> stringWithKPODString(const tag_pod_string& pod, KPODEncoding encoding) {
  if (!pod.chars || pod.length == 0) return std::string();
  const std::string_view bytes(pod.chars, pod.length);
  if (encoding == KPODEncoding::UTF8) {
    if (!fnd::isValidUtf8(bytes)) return std::nullopt;
    return std::string(bytes);
  }
  std::string out;
  out.reserve(bytes.size());
  for (const char c : bytes) fnd::appendUtf8(out, static_cast<unsigned char>(c));
  return out;
}

void configureKorviMediaCookiesFromDictionary(fnd::HttpRequest& request, const fnd::Dict& credentials) {
  request.handleCookies = false;
  // Both login cookies or none: a half header would only be refused.
  const std::string* k = credentials.get("kCookie").asString();
  const std::string* t = credentials.get("tCookie").asString();
  if (k && t) request.headers.emplace_back("Cookie", "K=" + *k + "; T=" + *t);
}

}  // namespace calls
