// The registration machine's events (ids 2-26; 0 and 1 are the framework's
// callback registration).
#pragma once

#include <memory>
#include <string>

#include "kcl/extension_helper.h"
#include "kcl/sf/events.h"
#include "kcl/smx/event.h"
#include "knet/dns.h"
#include "st_protocol/records.h"

namespace st_reg {

inline constexpr const char* kCategory = "st_reg";
inline constexpr const char* kLogName = "st_reg_log";

namespace fsm::event {

// An event without payload: named after its type, logged when built.
template <int Id>
struct plain : kcl::smx::event {
  // The ids identify the event types, so each number from 2 to 26 is used once in this header; a
  // new event needs a number of its own.
  static constexpr int id = Id;
  // The base cannot know which type derives from it, so each event passes its own name as text;
  // renaming a type means changing that text too.
  explicit plain(const char* name) : kcl::smx::event(kCategory, kLogName, name, true) {}
};

struct start : plain<2> { start() : plain("start") {} };

struct ev_login : plain<3> {
  // User, alias and password are adjacent parameters of one type, so swapped arguments would
  // compile without a warning. The values are taken by value and moved, which leaves the event
  // with its own copies, independent of the caller's login record.
  ev_login(rmp::custom_params params, std::string u, std::string a, std::string p)
      : plain("ev_login"), custom(std::move(params)), user(std::move(u)), alias(std::move(a)), password(std::move(p)) {}
  rmp::custom_params custom;
  std::string user, alias, password;
};

struct ev_auth_challenge : plain<4> {
  explicit ev_auth_challenge(std::string text) : plain("ev_auth_challenge"), challenge(std::move(text)) {}
  std::string challenge;
};

struct ev_auth_response : plain<5> {
  // The answer to a challenge travels as a parameter set, not as a single text like the challenge
  // itself.
  explicit ev_auth_response(rmp::custom_params params) : plain("ev_auth_response"), custom(std::move(params)) {}
  rmp::custom_params custom;
};

struct ev_register_ok : plain<6> {
  ev_register_ok() : plain("ev_register_ok") {}
  // The five interval defaults in this event repeat those of keepalive_values in reg_params.h.
  // They are separate literals, so a change to one place must be made in the other as well.
  int32_t ping_interval = 3600;
  int32_t in_call_ping_interval = 30;
  uint8_t registered = 1;
  uint32_t keepalive_min = 60;
  uint32_t keepalive_max = 600;
  uint32_t keepalive_expiry = 270;
  std::string local_address;
  uint16_t server_port = 0;
  korvi_extension_helper contents;
  korvi_extension_helper headers;
};

struct ev_register_fail : plain<7> {
  // Both values must be given when the event is built; there is no default that could hide a
  // forgotten reason.
  ev_register_fail(int32_t r, int32_t after) : plain("ev_register_fail"), reason(r), retry_after(after) {}
  int32_t reason;
  int32_t retry_after;
};

struct ev_register_timeout : plain<8> { ev_register_timeout() : plain("ev_register_timeout") {} };

struct ev_connection_fail : plain<9> {
  explicit ev_connection_fail(int32_t c) : plain("ev_connection_fail"), code(c) {}
  int32_t code;
};

struct ev_domain_fail : plain<10> { ev_domain_fail() : plain("ev_domain_fail") {} };
struct ev_re_login : plain<11> { ev_re_login() : plain("ev_re_login") {} };

struct ev_set_pinhole : plain<12> {
  explicit ev_set_pinhole(uint32_t d) : plain("ev_set_pinhole"), duration(d) {}
  uint32_t duration;
};

// An incoming call: owned by shared pointer, shared by the callback that
// posts it and the queued copy.
struct ev_incoming_session : plain<13> {
  ev_incoming_session() : plain("ev_incoming_session") {}
  // Created together with the event, so the pointer is set from the start, and copies of the
  // event's shared pointer lead to the same completion object.
  kcl::sf::complete_event_ptr completion = std::make_shared<kcl::sf::complete_event>();
  st_protocol::session_params params;
  // A plain pointer that the event does not release when it goes away; the signalling interface
  // has destroy_session_handle for that.
  void* session = nullptr;
  int32_t refresher = 0;
  int32_t session_timer = 0;
};
using ev_incoming_session_ptr = kcl::sf::synch_event_ptr<ev_incoming_session>;

// The events without fields carry their whole meaning in their type.
struct ev_refresh : plain<14> { ev_refresh() : plain("ev_refresh") {} };
struct ev_pinhole : plain<15> { ev_pinhole() : plain("ev_pinhole") {} };
struct ev_logout : plain<16> { ev_logout() : plain("ev_logout") {} };
struct ev_unregister_ok : plain<17> { ev_unregister_ok() : plain("ev_unregister_ok") {} };
struct ev_unregister_fail : plain<18> { ev_unregister_fail() : plain("ev_unregister_fail") {} };
struct ev_unregister_timeout : plain<19> { ev_unregister_timeout() : plain("ev_unregister_timeout") {} };
// Five cleanup events, this one to ev_network_error_cleanup_ok, hold no data. Their separate ids
// are what tells one finished cleanup from another, so they cannot be merged without losing that.
struct ev_unregister_cleanup_ok : plain<20> { ev_unregister_cleanup_ok() : plain("ev_unregister_cleanup_ok") {} };
struct ev_unregister_fail_cleanup_ok : plain<21> {
  ev_unregister_fail_cleanup_ok() : plain("ev_unregister_fail_cleanup_ok") {}
};
struct ev_logout_cleanup_ok : plain<22> { ev_logout_cleanup_ok() : plain("ev_logout_cleanup_ok") {} };
struct ev_register_stop_cleanup_ok : plain<23> {
  ev_register_stop_cleanup_ok() : plain("ev_register_stop_cleanup_ok") {}
};
struct ev_network_error_cleanup_ok : plain<24> {
  ev_network_error_cleanup_ok() : plain("ev_network_error_cleanup_ok") {}
};

// One lookup answer of the server list; `list_tag` names the list that asked.
struct domain_resolution : plain<25> {
  domain_resolution(uint32_t tag, std::shared_ptr<knet::dns::host_info> h, std::shared_ptr<knet::dns::error_info> e)
      : plain("domain_resolution"), list_tag(tag), hosts(std::move(h)), error(std::move(e)) {}
  // To be compared through CsServer::accepts before the answer is used, since a replaced list's
  // answer may still be in the queue.
  uint32_t list_tag;
  // The two pointers match the two AddDomainInfo overloads: host_info adds addresses, error_info
  // only counts the answer. Being shared, the records are not duplicated when the event is copied.
  std::shared_ptr<knet::dns::host_info> hosts;
  std::shared_ptr<knet::dns::error_info> error;
};

struct stop : plain<26> { stop() : plain("stop") {} };

}  // namespace fsm::event
}  // namespace st_reg
