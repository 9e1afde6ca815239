// The registration service's C interface: logs the SDK in to the SIP servers
// through the signalling service, keeps the registration alive (refresh and
// pinhole keep-alive) and takes it down again. Every function posts an event
// to the service's machine; outcomes come back through the registered
// callback as the codes below, on the machine's thread.
//
// Order of calls: st_reg_create, st_reg_register_callback, st_reg_start,
// st_reg_login; st_reg_auth_response after each code 3; st_reg_logout;
// st_reg_stop before st_reg_destroy. A logout may be challenged too: its
// code 3 is answered the same way, within the logout's 500 ms, or the logout
// ends with code 6. Log category "st_reg".
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "kcl/sf/service.h"
#include "st_reg/cs_server.h"
#include "st_protocol/st_protocol_records.h"

struct tag_st_reg_create_info {
  int32_t thread = 1;  // nonzero: a machine thread of its own
  int32_t major = 1;
  int32_t minor = 0;
  tag_service_handle* protocol = nullptr;  // a created signalling service
  uint8_t reserved = 0;
  tag_service_handle* callstat = nullptr;  // registration statistics go here
};

struct st_reg_login_info {
  tag_pod_string user;
  tag_pod_string alias;
  tag_pod_string password;
  st_custom_params custom;  // sent with every REGISTER of the login
};

enum st_reg_callback_code : int32_t {
  st_reg_logged_in = 1,           // st_reg_login_ok_info
  st_reg_login_failed = 2,        // st_reg_login_fail_info
  st_reg_authenticating = 3,      // tag_pod_string: the challenge
  st_reg_network_error_code = 4,  // int32_t: st_reg_network_error
  st_reg_logged_out = 5,          // null
  st_reg_logged_out_cleanup = 6,  // null
  st_reg_incoming_session = 7,    // st_reg_incoming_session_info
};

enum st_reg_login_fail_reason : int32_t {
  st_reg_fail_connection = 0,
  st_reg_fail_unavailable = 1,
  st_reg_fail_auth = 2,
  st_reg_fail_timeout = 3,
  st_reg_fail_forbidden = 4,
  st_reg_fail_no_answer = 5,
  st_reg_fail_no_server = 6,
  st_reg_fail_other = 7,
};

enum st_reg_network_error : int32_t {
  st_reg_net_refresh_refused = 4,
  st_reg_net_other = 5,
};

struct st_reg_login_ok_info {
  tag_pod_string local_address;
  uint16_t server_port = 0;
  st_custom_params custom;
};

struct st_reg_login_fail_info {
  int32_t reason = st_reg_fail_other;
  int32_t retry_after = 0;
};

struct st_reg_incoming_session_info {
  tag_service_handle* service = nullptr;
  void* session = nullptr;
  st_session_params params;
  uint8_t refresher = 0;
  int32_t session_timer = 0;
};

bool st_reg_get_version(tag_service_version* version);
tag_service_handle* st_reg_create(const tag_st_reg_create_info* info);
kcl::cbitem<kcl::sf::callback_fn>* st_reg_register_callback(tag_service_handle* handle, kcl::sf::callback_fn fn,
                                                             void* context);
bool st_reg_unregister_callback(tag_service_handle* handle, const kcl::cbitem<kcl::sf::callback_fn>* registration);
void st_reg_start(tag_service_handle* handle);
void st_reg_login(tag_service_handle* handle, const st_reg_login_info* login);
void st_reg_auth_response(tag_service_handle* handle, const st_auth_response* auth);
void st_reg_logout(tag_service_handle* handle);
// Waits until the machine is back in its idle state (also when it is there already).
void st_reg_stop(tag_service_handle* handle);
bool st_reg_destroy(tag_service_handle* handle);

namespace st_reg {

class signalling;

// Measures how long the NAT keeps an idle mapping open. Releasing the
// detector ends a detection still running.
class pinhole_detector {
 public:
  virtual ~pinhole_detector() = default;
};

struct pinhole_request {
  uint16_t port = 0;           // the registered server port
  std::string local_address;
  uint32_t minimum = 0;        // seconds
  uint32_t maximum = 0;
  uint32_t step = 60;
  bool tcp = true;
  std::string server;          // "CsPinholeServer"
};

// The result arrives once, on any thread: (seconds, success).
using pinhole_result_fn = std::function<void(uint32_t seconds, bool success)>;
using pinhole_factory =
    std::function<std::unique_ptr<pinhole_detector>(const pinhole_request& request, pinhole_result_fn result)>;

// What the service is built over; the defaults are the real ones.
struct config {
  signalling* protocol = nullptr;   // null: c_signalling()
  pinhole_factory make_detector;    // empty: the connection engine's STUN client
  uint32_t seed = 0;                // 0: a random seed for the server-list shuffle
  CsServer::LookupFactory make_lookup;  // empty: knet::dns::resolver
};

// st_reg_create with a configuration (tests script signalling and detection).
tag_service_handle* create(const tag_st_reg_create_info& info, const config& cfg);

// The connection engine's pinhole detection.
std::unique_ptr<pinhole_detector> make_stun_pinhole_detector(const pinhole_request& request, pinhole_result_fn result);

}  // namespace st_reg
