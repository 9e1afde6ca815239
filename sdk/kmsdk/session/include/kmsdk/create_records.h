// The creation records of outgoing and conference calls (an incoming call's
// is kmsdk::in::service_create_info, filled by the registration owner). Each
// fills the session layer's session_create_info (direction, thread flag,
// signalling service, settings copy, the system's address and NAT type, and
// the four party texts the call signals with) and keeps what its kind adds.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "kmsdk/session_system.h"
#include "kmsdk/settings.h"

namespace kmsdk {

// The NAT type of a record whose system has not detected one yet.
inline constexpr int32_t kNatTypeError = 7;

// One party of an outgoing or conference call: kind 1 computer, 0 phone.
struct party_info {
  int32_t kind = 1;
  std::string identity;
  std::string second;
  std::string third;

  // Kind 1; identity and second text both `id`.
  static party_info computer(const std::string& id);
  // Kind 0; second and third text the caller id, except that a caller id
  // "anonymous" (any case) gives second "anonymous" and no third text.
  static party_info phone(const std::string& id, const std::string& caller_id);
};

// The called party of an outgoing or conference call as the request names
// it: call kind 0 phone, 1 computer, 2 conference.
struct remote_party {
  int32_t call_kind = 1;
  std::string remote_id;
  std::string display_name;
};

// What the system gives every call it creates itself.
struct system_facts {
  bool own_thread = false;
  tag_service_handle* protocol = nullptr;
  const settings* values = nullptr;  // copied; defaults when null
  std::string local_address;
  int32_t nat_type = kNatTypeError;
};

namespace out {

struct service_create_info : session_create_info {
  service_create_info(const party_info& local, const remote_party& remote, std::string custom_data,
                      bool logged_in, const system_facts& facts);

  party_info local;
  remote_party remote;
  std::string custom_data;
  uint8_t logged_in = 0;

  const std::string& calling_identity() const { return local_user; }
  const std::string& calling_second() const { return local_display; }
  const std::string& called_identity() const { return remote_user; }
  const std::string& called_second() const { return remote_display; }
};

}  // namespace out

namespace conf {

struct service_create_info : out::service_create_info {
  service_create_info(const party_info& local, const remote_party& remote, std::string custom_data,
                      bool logged_in, const system_facts& facts, std::string conference_code);

  std::string conference_code;  // six digits, handed to the conference
};

}  // namespace conf

}  // namespace kmsdk
