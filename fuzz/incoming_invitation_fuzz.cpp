// libFuzzer entry: what an incoming call reads of the invitation: the
// phone flag and the caller's carrier and zone in "K-PSTN-Info", the
// conference id of "K-Conf-Info", and the caller's name from its kind and
// display name. Input: the first byte is the caller's kind (its low bit),
// then the two header values and the display name separated by newlines.
#include <strings.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "kmsdk/incoming_session.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const int kind = data[0] & 1;
  std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  std::vector<std::string> values;
  while (values.size() < 2) {
    const size_t line = text.find('\n');
    values.emplace_back(text.substr(0, line));
    if (line == std::string_view::npos) {
      text = {};
      break;
    }
    text.remove_prefix(line + 1);
  }
  values.resize(2);

  kmsdk::in::service_create_info info;
  info.headers.set_param(values[0], "K-PSTN-Info", "");
  info.headers.set_param(values[1], "K-Conf-Info", "");
  info.caller = {kind, "caller", std::string(text)};
  info.read_invitation();

  if (info.has_conf_id != !info.conf_id.empty()) std::abort();
  const bool anonymous = kind == 0 && strcasecmp(std::string(text).c_str(), "anonymous") == 0;
  const std::string name = info.caller_name();
  if (anonymous && (!name.empty() || !info.caller_display_name().empty())) std::abort();
  if (!anonymous && name.empty()) std::abort();  // the id stands in for a missing display name
  if (info.local_user != "caller" || info.local_display != info.caller_display_name()) std::abort();
  return 0;
}
