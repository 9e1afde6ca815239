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
// ends with code 6. Log category "st_reg". Compiles as C; C++ callers find the
// creation over a scripted signalling service in st_reg/config.h.
#pragma once

#include "kcl/c_interface.h"
#include "st_protocol/st_protocol_records.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct tag_st_reg_create_info {
  int32_t thread KCL_C_DEFAULT(1);  // nonzero: a machine thread of its own
  int32_t major KCL_C_DEFAULT(1);
  int32_t minor KCL_C_DEFAULT(0);
  tag_service_handle* protocol KCL_C_DEFAULT(nullptr);  // a created signalling service
  uint8_t reserved KCL_C_DEFAULT(0);
  tag_service_handle* callstat KCL_C_DEFAULT(nullptr);  // registration statistics go here
} tag_st_reg_create_info;

typedef struct st_reg_login_info {
  tag_pod_string user;
  tag_pod_string alias;
  tag_pod_string password;
  st_custom_params custom;  // sent with every REGISTER of the login
} st_reg_login_info;

enum st_reg_callback_code KCL_C_ENUM_BASE(int32_t) {
  st_reg_logged_in = 1,           // st_reg_login_ok_info
  st_reg_login_failed = 2,        // st_reg_login_fail_info
  st_reg_authenticating = 3,      // tag_pod_string: the challenge
  st_reg_network_error_code = 4,  // int32_t: st_reg_network_error
  st_reg_logged_out = 5,          // null
  st_reg_logged_out_cleanup = 6,  // null
  st_reg_incoming_session = 7,    // st_reg_incoming_session_info
};
typedef enum st_reg_callback_code st_reg_callback_code;

enum st_reg_login_fail_reason KCL_C_ENUM_BASE(int32_t) {
  st_reg_fail_connection = 0,
  st_reg_fail_unavailable = 1,
  st_reg_fail_auth = 2,
  st_reg_fail_timeout = 3,
  st_reg_fail_forbidden = 4,
  st_reg_fail_no_answer = 5,
  st_reg_fail_no_server = 6,
  st_reg_fail_other = 7,
};
typedef enum st_reg_login_fail_reason st_reg_login_fail_reason;

enum st_reg_network_error KCL_C_ENUM_BASE(int32_t) {
  st_reg_net_refresh_refused = 4,
  st_reg_net_other = 5,
};
typedef enum st_reg_network_error st_reg_network_error;

typedef struct st_reg_login_ok_info {
  tag_pod_string local_address;
  uint16_t server_port KCL_C_DEFAULT(0);
  st_custom_params custom;
} st_reg_login_ok_info;

typedef struct st_reg_login_fail_info {
  int32_t reason KCL_C_DEFAULT(st_reg_fail_other);
  int32_t retry_after KCL_C_DEFAULT(0);
} st_reg_login_fail_info;

typedef struct st_reg_incoming_session_info {
  tag_service_handle* service KCL_C_DEFAULT(nullptr);
  void* session KCL_C_DEFAULT(nullptr);
  st_session_params params;
  uint8_t refresher KCL_C_DEFAULT(0);
  int32_t session_timer KCL_C_DEFAULT(0);
} st_reg_incoming_session_info;

bool st_reg_get_version(tag_service_version* version);
tag_service_handle* st_reg_create(const tag_st_reg_create_info* info);
tag_service_registration* st_reg_register_callback(tag_service_handle* handle, tag_service_callback fn,
                                                   void* context);
bool st_reg_unregister_callback(tag_service_handle* handle, const tag_service_registration* registration);
void st_reg_start(tag_service_handle* handle);
void st_reg_login(tag_service_handle* handle, const st_reg_login_info* login);
void st_reg_auth_response(tag_service_handle* handle, const st_auth_response* auth);
void st_reg_logout(tag_service_handle* handle);
// Waits until the machine is back in its idle state (also when it is there already).
void st_reg_stop(tag_service_handle* handle);
bool st_reg_destroy(tag_service_handle* handle);

#ifdef __cplusplus
}
#endif
