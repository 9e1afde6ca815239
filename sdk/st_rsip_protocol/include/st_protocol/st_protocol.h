// The signalling service's C interface. Every request checks the handle,
// copies its records, binds one operation of a message utility and posts it
// to the service's machine, which runs it on its own thread; outcomes come
// back through the registered callbacks as the codes below, on that thread.
//
// Posting requests return true once queued (false for a null handle);
// waiting requests (create_session_handle, create_subscription,
// destroy_register) block until the machine has run them and give null when
// the machine dropped them (not started, or stopped). Compiles as C.
#pragma once

#include "kcl/c_interface.h"
#include "st_protocol/st_protocol_records.h"

#ifdef __cplusplus
extern "C" {
#endif

enum st_protocol_callback_code KCL_C_ENUM_BASE(int32_t) {
  st_protocol_register_ok = 0,
  st_protocol_register_fail = 1,
  st_protocol_register_auhenticating = 2,
  st_protocol_register_connection_fail = 3,
  st_protocol_network_connected = 4,
  st_protocol_unregister_ok = 5,
  st_protocol_unregister_fail = 6,
  st_protocol_register_incoming_session = 7,
  st_protocol_subscribe_ok = 8,
  st_protocol_subscribe_fail = 9,
  st_protocol_subscribe_notification = 10,
  st_protocol_unsubscribe_ok = 11,
  st_protocol_allocation_ok = 12,
  st_protocol_allocation_fail = 13,
  st_protocol_session_trying = 14,
  st_protocol_session_ringing = 15,
  st_protocol_session_progress = 16,
  st_protocol_session_authenticating = 17,
  st_protocol_session_connected = 18,
  st_protocol_session_connect_fail = 19,
  st_protocol_session_acknowledge = 20,
  st_protocol_session_cancel = 21,
  st_protocol_session_terminate = 22,
  st_protocol_session_terminate_ok = 23,
  st_protocol_session_update = 24,
  st_protocol_session_update_acknowledge = 25,
  st_protocol_session_update_ok = 26,
  st_protocol_session_update_fail = 27,
  st_protocol_session_timer = 28,
  st_protocol_session_timer_ok = 29,
  st_protocol_session_timer_fail = 30,
  st_protocol_session_custom_msg_ok = 31,
  st_protocol_session_custom_msg_fail = 32,
  st_protocol_session_custom_msg = 33,
  // The service closed a signalling connection that had not failed: replaced
  // for a login that needs a new one (another server or user, or a connection
  // that went silent) or dropped with the registration. Every dialog it
  // carried is gone with it. No record (null data); a connection already
  // reported with code 3 is not reported again.
  st_protocol_connection_closed = 34,
};
typedef enum st_protocol_callback_code st_protocol_callback_code;

typedef tag_service_callback st_protocol_callback;
typedef tag_service_registration st_protocol_registration;

enum st_protocol_proxy_type KCL_C_ENUM_BASE(int32_t) {
  st_proxy_none = 0,
  st_proxy_socks_v4 = 1,
  st_proxy_socks_v5 = 2,
  st_proxy_https = 3,
};
typedef enum st_protocol_proxy_type st_protocol_proxy_type;

typedef struct tag_st_protocol_proxy {
  int32_t type KCL_C_DEFAULT(st_proxy_none);
  tag_pod_string address;
  uint16_t port KCL_C_DEFAULT(0);
  tag_pod_string user;
  tag_pod_string password;
} tag_st_protocol_proxy;

typedef struct tag_st_protocol_create_info {
  int32_t thread KCL_C_DEFAULT(1);  // nonzero: own machine thread; zero: the owner pumps
  int32_t major KCL_C_DEFAULT(1);
  int32_t minor KCL_C_DEFAULT(0);
  int32_t reserved KCL_C_DEFAULT(0);
  uint8_t detailed_log KCL_C_DEFAULT(0);
  tag_pod_string sip_domain;
  uint8_t tcp_signalling KCL_C_DEFAULT(1);
  st_item_list custom_content_names;          // tag_pod_string entries
  int32_t session_timer KCL_C_DEFAULT(-1);    // seconds; negative: 90 and 90
  int32_t min_session_timer KCL_C_DEFAULT(90);
  tag_st_protocol_proxy proxy;
  tag_service_handle* callstat KCL_C_DEFAULT(nullptr);
} tag_st_protocol_create_info;

// Service life.
bool st_protocol_get_version(tag_service_version* version);
tag_service_handle* st_protocol_create(const tag_st_protocol_create_info* info);
void st_protocol_start(tag_service_handle* handle);
void st_protocol_stop(tag_service_handle* handle);
bool st_protocol_destroy(tag_service_handle* handle);
void st_protocol_get_sip_domain(tag_service_handle* handle, char* buffer, int size);
// Runs queued events on the caller's thread (a service created with thread 0).
bool st_protocol_pump_messages(tag_service_handle* handle);

// Callbacks.
st_protocol_registration* st_protocol_register_callback(tag_service_handle* handle, st_protocol_callback fn,
                                                        void* context);
void st_protocol_unregister_callback(tag_service_handle* handle, const st_protocol_registration* registration);
// One notification callback (incoming sessions) per service: false when one is
// set already. A null `fn` clears the one set with `context`.
bool st_protocol_set_notification_callback(tag_service_handle* handle, st_protocol_callback fn, void* context);

// Registration.
void st_protocol_create_register(tag_service_handle* handle, const st_login_info* login, const st_custom_params* custom);
bool st_protocol_register(tag_service_handle* handle, const st_login_info* login, const st_custom_params* custom);
bool st_protocol_register_auth_response(tag_service_handle* handle, const st_auth_response* auth);
bool st_protocol_register_refresh(tag_service_handle* handle);
bool st_protocol_register_keepalive(tag_service_handle* handle);
bool st_protocol_unregister(tag_service_handle* handle);
void st_protocol_destroy_register(tag_service_handle* handle);

// Subscription.
void* st_protocol_create_subscription(tag_service_handle* handle, const st_subscribe_params* params);
bool st_protocol_subscribe(tag_service_handle* handle, void* subscription);
bool st_protocol_unsubscribe(tag_service_handle* handle, void* subscription);
void st_protocol_destroy_subscription(tag_service_handle* handle, void* subscription);

// Calls.
void* st_protocol_create_session_handle(tag_service_handle* handle);
bool st_protocol_get_allocation_info(tag_service_handle* handle, void* session, const st_session_params* params);
bool st_protocol_create_outgoing_session(tag_service_handle* handle, void* session, const st_session_params* params);
bool st_protocol_session_auth_response(tag_service_handle* handle, void* session, const st_session_params* params);
bool st_protocol_acknowledge_outgoing_session(tag_service_handle* handle, void* session);
bool st_protocol_alert_incoming_session(tag_service_handle* handle, void* session, const st_session_params* params,
                                        bool flag);
bool st_protocol_accept_incoming_session(tag_service_handle* handle, void* session, const st_session_params* params);
bool st_protocol_reject_incoming_session(tag_service_handle* handle, void* session, short status);
bool st_protocol_update_session_media(tag_service_handle* handle, void* session, const st_session_params* params);
bool st_protocol_accept_session_update(tag_service_handle* handle, void* session, const st_session_params* params);
bool st_protocol_reject_session_update(tag_service_handle* handle, void* session, short status);
bool st_protocol_acknowledge_session_update(tag_service_handle* handle, void* session);
bool st_protocol_send_session_timer(tag_service_handle* handle, void* session);
bool st_protocol_send_session_custom_msg(tag_service_handle* handle, void* session, const st_custom_params* custom,
                                         void* context);
bool st_protocol_terminate_session(tag_service_handle* handle, void* session, bool flag);
void st_protocol_set_callstat_handle(tag_service_handle* handle, void* session, tag_service_handle* callstat);
void st_protocol_destroy_session_handle(tag_service_handle* handle, void* session);

#ifdef __cplusplus
}
#endif
