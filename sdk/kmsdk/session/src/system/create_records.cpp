// The creation records of outgoing and conference calls.
#include "kmsdk/create_records.h"

#include "kcl/text.h"

namespace kmsdk {
namespace {

// Compares in lower case, so "Anonymous" and "ANONYMOUS" match too.
bool record_is_anonymous(const std::string& text) { return kcl::to_lower(text) == "anonymous"; }

void record_fill_base(session_create_info& base, int32_t kind, int32_t direction, bool own_thread,
                      tag_service_handle* protocol, const settings* values, std::string local_address,
                      int32_t nat_type) {
  base.kind = kind;
  base.direction = direction;
  base.own_thread = own_thread;
  base.protocol = protocol;
  // The settings are copied into the record, with defaults standing in for a null pointer.
  base.values = values ? *values : settings();
  base.local_ip = std::move(local_address);
  base.nat_type = nat_type;
}

}  // namespace

party_info party_info::computer(const std::string& id) { return party_info{1, id, id, {}}; }

// An anonymous caller id in any letter case is stored as lower-case "anonymous" and the last field
// stays empty; any other id fills both fields.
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
  // The identity replaces an empty display name only when the party's kind isn't 0. A party of
  // kind 0 keeps the empty name, so the identity isn't shown in its place.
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
  // The base constructor has already filled the whole record as an outgoing call with kind 1, so
  // this must come after it. Apart from the kind and the conference code, the two records are
  // built alike.
  kind = 2;
}

}  // namespace conf

}  // namespace kmsdk
