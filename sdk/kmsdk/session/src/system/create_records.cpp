// The creation records of outgoing, conference and incoming calls.
#include "kmsdk/create_records.h"

#include "kcl/text.h"

namespace kmsdk {
namespace {

bool record_is_anonymous(const std::string& text) { return kcl::to_lower(text) == "anonymous"; }

void record_fill_base(session_create_info& base, int32_t kind, int32_t direction, bool own_thread,
                      tag_service_handle* protocol, const settings* values, std::string local_address,
                      int32_t nat_type) {
  base.kind = kind;
  base.direction = direction;
  base.own_thread = own_thread;
  base.protocol = protocol;
  base.values = values ? *values : settings();
  base.local_ip = std::move(local_address);
  base.nat_type = nat_type;
}

}  // namespace

party_info party_info::computer(const std::string& id) { return party_info{1, id, id, {}}; }

party_info party_info::phone(const std::string& id, const std::string& caller_id) {
  if (record_is_anonymous(caller_id)) return party_info{0, id, "anonymous", {}};
  return party_info{0, id, caller_id, caller_id};
}

namespace out {

service_create_info::service_create_info(const party_info& local_party, const remote_party& remote_side,
                                         std::string custom, bool is_logged_in, const system_facts& facts)
    : local(local_party), remote(remote_side), custom_data(std::move(custom)), logged_in(is_logged_in ? 1 : 0) {
  record_fill_base(*this, 1, 1, facts.own_thread, facts.protocol, facts.values, facts.local_address,
                   facts.nat_type);
  local_user = local.identity;
  local_display = local.kind != 0 && local.second.empty() ? local.identity : local.second;
  remote_user = remote.remote_id;
  remote_display = remote.display_name;
}

}  // namespace out

namespace conf {

service_create_info::service_create_info(const party_info& local_party, const remote_party& remote_side,
                                         std::string custom, bool is_logged_in, const system_facts& facts,
                                         std::string code)
    : out::service_create_info(local_party, remote_side, std::move(custom), is_logged_in, facts),
      conference_code(std::move(code)) {
  kind = 2;
}

}  // namespace conf

namespace in {

service_create_info::service_create_info(tag_service_handle* protocol_handle, bool thread,
                                         const incoming_parties& who, void* signalling_session,
                                         const media_connection_list& peer_offer,
                                         const korvi_extension_helper& first_headers,
                                         const korvi_extension_helper& second_headers, std::string k_token,
                                         std::string k_server_info, std::string k_peer_user_agent, bool is_pstn,
                                         uint8_t refresher_flag, int32_t timer)
    : parties(who),
      session(signalling_session),
      offer(peer_offer),
      params(first_headers),
      headers(second_headers),
      token(std::move(k_token)),
      server_info(std::move(k_server_info)),
      peer_user_agent(std::move(k_peer_user_agent)),
      pstn(is_pstn ? 1 : 0),
      refresher(refresher_flag),
      session_timer(timer) {
  record_fill_base(*this, 0, 0, thread, protocol_handle, nullptr, {}, kNatTypeError);
  // The local party (the called one) leads; a phone caller calling as
  // "anonymous" shows no texts at all.
  local_user = parties.called_identity;
  local_display = parties.called_second;
  const bool hidden = parties.calling_kind == 0 && record_is_anonymous(parties.calling_second);
  remote_user = hidden ? std::string()
                       : (parties.calling_second.empty() ? parties.calling_identity : parties.calling_second);
  remote_display = hidden ? std::string() : parties.calling_second;
  const korvi_extension_helper second = headers;
  conference_id = second.get_conf_id();
  conference = conference_id.empty() ? 0 : 1;
}

}  // namespace in

}  // namespace kmsdk
