// libFuzzer entry: texts a peer sends that the media lines read: the format
// parameters of a codec (with the parameter name on the first line), the
// token reader over them, and the client version in a user-agent text.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "kcl/text.h"
#include "kmsdk/audio_stream.h"
#include "kmsdk/helpers.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  std::string name = "annexb";
  if (size_t line = text.find('\n'); line != std::string_view::npos) {
    name = std::string(text.substr(0, line));
    text.remove_prefix(line + 1);
  }
  const std::string fmtp(text);
  (void)kmsdk::is_fmtp_param_enabled(fmtp, name);

  std::string token;
  int pos = 0;
  int steps = 0;
  while ((pos = kcl::next_token(token, fmtp, pos, ", :=")) != -1) {
    if (token.size() > fmtp.size() || ++steps > static_cast<int>(fmtp.size()) + 1) std::abort();
  }

  int major = 0;
  int minor = 0;
  kmsdk::parse_peer_version(major, minor, fmtp);
  (void)kmsdk::is_old_peer_version(fmtp);
  return 0;
}
