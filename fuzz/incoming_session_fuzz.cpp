// libFuzzer entry: what the registration service reports about a login and
// a new incoming call, through the registration owner's handler into the
// events and the incoming call's creation record. Input lines: the
// "K-Keepalive" value, the called party's two texts, the caller's two texts,
// then "name:value" extension headers of the call.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "kcl/text.h"
#include "kmsdk/incoming_session.h"
#include "kmsdk/signalling_wrappers.h"
#include "kmsdk/system_events.h"

namespace {

tag_pod_string fuzz_pod(const std::string& s) { return kcl::to_pod(s); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 4096) return 0;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> lines;
  // A trailing newline adds no empty line, because the loop ends once nothing is left: "a\n" gives
  // one line, "a\n\nb" gives three with the middle one empty. Input past the fortieth line is
  // dropped.
  while (!text.empty() && lines.size() < 40) {
    const size_t end = text.find('\n');
    lines.emplace_back(text.substr(0, end));
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
  }
  // Pads to five lines so that lines[0] to lines[4] can be read on short input; a longer list
  // keeps its size. Two lines of input leave the last three values empty.
  lines.resize(std::max<size_t>(lines.size(), 5));

  kcl::smx::event_queue queue;
  const std::string keepalive_name = "K-Keepalive";
  std::vector<tag_st_pair> login_headers = {{fuzz_pod(keepalive_name), fuzz_pod(lines[0])}};
  st_reg_login_ok_info login{};
  login.custom.headers = {1, sizeof(tag_st_pair), login_headers.data()};
  kmsdk::st_reg::post_report(queue, nullptr, {}, st_reg_logged_in, &login);

  std::vector<std::string> names, values;
  for (size_t i = 5; i < lines.size(); ++i) {
    // Splits at the first colon only: "a:b:c" becomes the name "a" and the value "b:c". Without a
    // colon the whole line is the name and the value is empty.
    const size_t colon = lines[i].find(':');
    names.push_back(lines[i].substr(0, colon));
    values.push_back(colon == std::string::npos ? std::string() : lines[i].substr(colon + 1));
  }
  std::vector<tag_st_pair> headers;
  // Runs after both vectors have stopped growing, since growth moves the strings and a pointer
  // taken earlier into one could be left dangling.
  for (size_t i = 0; i < names.size(); ++i) headers.push_back({fuzz_pod(names[i]), fuzz_pod(values[i])});
  st_reg_incoming_session_info incoming{};
  incoming.params.local_user = fuzz_pod(lines[1]);
  incoming.params.local_name = fuzz_pod(lines[2]);
  incoming.params.remote_user = fuzz_pod(lines[3]);
  incoming.params.remote_name = fuzz_pod(lines[4]);
  incoming.params.custom.headers = {static_cast<uint32_t>(headers.size()), sizeof(tag_st_pair),
                                    headers.empty() ? nullptr : headers.data()};
  // The same array serves as headers and contents, so one input goes through both lists.
  incoming.params.custom.contents = incoming.params.custom.headers;
  kmsdk::st_reg::post_report(queue, nullptr, {}, st_reg_incoming_session, &incoming);  // no service made

  bool closed = false;
  auto first = queue.pop(closed);
  auto second = queue.pop(closed);
  // The login was posted before the call, so its event must come out first. The ids are checked
  // here because the static_casts below do not check the type themselves.
  if (!first || first->id() != 2004 || !second || second->id() != 2005) std::abort();
  const auto& ok = static_cast<const kmsdk::fsm::event::streg::login_ok&>(first->held());
  // 58 must stand unless the value holds "min=", and 598 unless it holds "max=". With "max=100"
  // the minimum still has to be 58; once a key is present its result is left unchecked.
  if (ok.keepalive_min != 58 && lines[0].find("min=") == std::string::npos) std::abort();
  if (ok.keepalive_max != 598 && lines[0].find("max=") == std::string::npos) std::abort();
  const auto& record = *static_cast<const kmsdk::fsm::event::streg::new_incoming_session&>(second->held()).info;
  if (record.callee.id != lines[1] || record.direction != 0 || record.caller.id != lines[3]) std::abort();
  const bool hidden = record.caller.kind == 0 && kcl::to_lower(lines[4]) == "anonymous";
  if (hidden && !record.caller_name().empty()) std::abort();
  if (record.has_conf_id != !record.conf_id.empty()) std::abort();
  return 0;
}
