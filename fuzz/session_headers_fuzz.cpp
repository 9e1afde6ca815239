// libFuzzer entry: header values a peer or its server sends that a call
// reads: the billing and release reason of "K-PSTN-Info", the update type
// of "K-Invite-Type", a forwarding target, the carrier and call zone, and
// the client version in a user-agent text (and whether it takes custom
// data). Input: header values separated by newlines, in that order.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "kmsdk/outgoing_system.h"
#include "kmsdk/session_system.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> values;
  while (values.size() < 4) {
    const size_t line = text.find('\n');
    values.emplace_back(text.substr(0, line));
    if (line == std::string_view::npos) {
      text = {};
      break;
    }
    text.remove_prefix(line + 1);
  }
  values.resize(4);
  const std::string agent(text);

  korvi_extension_helper headers;
  headers.set_param(values[0], "K-PSTN-Info", "");
  headers.set_param(values[1], "K-Invite-Type", "");
  headers.set_param(values[2], "K-Call-Forward", "");

  kmsdk::pstn_billing billing;
  if (kmsdk::read_pstn_billing_info(headers, billing)) {
    if (billing.has_rate != (billing.rate_x1000 != 0 ? 1 : 0)) std::abort();
  } else if (billing.minutes || billing.rate_x1000 || billing.expiry || billing.has_rate) {
    std::abort();
  }

  kmsdk::fsm::event::notify_session_state state;
  state.end_kind = 4;
  state.release_reason = 4;
  state.headers = headers;
  for (int status : {403, 404}) {
    state.sip_status = status;
    const int32_t reason = kmsdk::end_reason_of(state, status == 404);
    if (reason < 0 || reason > 24) std::abort();
  }

  for (bool local : {true, false}) {
    kmsdk::media_update_block block;
    block.local = local;
    block.update.headers = headers;
    const int32_t kind = kmsdk::update_kind_of(&block);
    if (kind < 1 || kind > 6 || (kind == 1 || kind == 2 || kind == 5) != local) std::abort();
  }
  // What an outgoing call reads of the answer and the allocation: the
  // forward destination, the carrier and call zone, and whether the peer's
  // client takes the application's data.
  std::string value;
  (void)headers.get_param(value, "K-Call-Forward", "dest");
  (void)headers.get_param(value, "K-PSTN-Info", "carrier");
  (void)headers.get_param(value, "K-PSTN-Info", "callzone");
  (void)kmsdk::out::peer_version_at_least(agent, 1, 8);
  (void)kmsdk::is_pre_invite_type_peer(agent);
  (void)kmsdk::is_pre_invite_type_peer(values[3]);
  return 0;
}
