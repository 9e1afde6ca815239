// The call-session service's C interface: the signalling of one call, from
// invitation or incoming set-up through connection, media updates both ways,
// session refresh and custom messages, to release. Every request is turned
// into one event of the service's machine and posted; the function returns
// at once. Creation, destruction, stop and the two callback registrations
// wait for the machine. Outcomes reach the owner through its report callback
// as the codes below, on the machine's thread; the record a report points to
// lives only during the callback.
//
// Order of calls: st_session_create, st_session_register_callback,
// st_session_start; an outgoing call st_session_allocate (optional) and
// st_session_make_outgoing; an incoming call st_session_ring_incoming, then
// st_session_accept_incoming or st_session_reject_incoming; while connected
// the updates and custom messages; st_session_local_release; st_session_stop,
// st_session_unregister_callback, st_session_destroy. Log category
// "st_session". Compiles as C; the C++ side is in st_session/config.h.
#pragma once

#include "kcl/c_interface.h"
#include "st_protocol/st_protocol_records.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct tag_st_session_create_info {
  int32_t own_thread KCL_C_DEFAULT(1);  // nonzero: the machine runs on a thread of its own
  int32_t version_major KCL_C_DEFAULT(1);
  int32_t version_minor KCL_C_DEFAULT(0);
  tag_service_handle* protocol_handle KCL_C_DEFAULT(nullptr);  // the signalling service
  int32_t direction KCL_C_DEFAULT(1);                          // 0 incoming, 1 outgoing
  // local user, local name, remote user, remote name
  tag_pod_string party_text[4];
  void* session_handle KCL_C_DEFAULT(nullptr);  // incoming calls: the signalling layer's handle
  uint8_t refresher KCL_C_DEFAULT(0);           // incoming calls: this side refreshes
  uint32_t refresh_interval KCL_C_DEFAULT(0);   // incoming calls: seconds, 0 for none
  tag_service_handle* callstat_handle KCL_C_DEFAULT(nullptr);
} tag_st_session_create_info;

// The media of a request or report: the signalling layer's media description
// with the custom bodies and extension headers that go with it.
typedef struct st_session_media_params {
  st_media_data media;
  st_custom_params custom;
} st_session_media_params;

enum st_session_reject_cause KCL_C_ENUM_BASE(int32_t) {
  st_reject_busy = 0,           // 486
  st_reject_unavailable = 1,    // 480
  st_reject_unsupported = 2,    // 415
  st_reject_not_acceptable = 3, // 488
  st_reject_busy_everywhere = 4,  // 600
  st_reject_declined = 5,       // 603
  st_reject_request_pending = 6,  // 491: an offer/answer exchange is under way
};
typedef enum st_session_reject_cause st_session_reject_cause;

enum st_session_released_reason KCL_C_ENUM_BASE(int32_t) {
  st_released_refused = 0,          // a request refused at once
  st_released_remote = 1,           // the peer ended the call
  st_released_local = 2,            // ended or refused locally
  st_released_cancelled = 3,        // the peer cancelled
  st_released_error_response = 4,   // a final error response; code: its status
  st_released_no_answer = 5,        // connect timer; failed remote update
  st_released_refresh_failed = 6,   // session refresh failure
  st_released_no_ack = 7,           // no ACK after answering
  st_released_update_crossed = 8,   // local update met a remote update
  st_released_stopped = 9,          // stop; any other failure
};
typedef enum st_session_released_reason st_session_released_reason;

typedef tag_service_callback st_session_callback;
typedef tag_service_registration st_session_registration;

enum st_session_report_code KCL_C_ENUM_BASE(int32_t) {
  st_session_allocation_ok = 0,          // st_custom_params
  st_session_allocation_fail = 1,        // st_session_allocation_failure
  st_session_trying = 2,                 // null
  st_session_ringing = 3,                // st_session_media_params
  st_session_progress = 4,               // st_session_media_params
  st_session_authenticating = 5,         // st_custom_params
  st_session_connected = 6,              // st_session_media_params
  st_session_acknowledged = 7,           // null
  st_session_released = 8,               // st_session_release_info
  st_session_update_trying = 15,         // null
  st_session_update_ringing = 16,        // st_session_media_params
  st_session_update_progress = 17,       // st_session_media_params
  st_session_update_ok = 18,             // st_session_media_params
  st_session_update_fail = 19,           // st_session_release_info
  st_session_remote_update = 20,         // st_session_media_params
  st_session_remote_update_ok = 21,      // null
  st_session_remote_update_fail = 22,    // st_session_release_info
  st_session_custom_msg_ok = 23,         // void* const*: the request's cookie
  st_session_custom_msg_fail = 24,       // void* const*: the request's cookie
  st_session_remote_custom_msg = 25,     // st_custom_params
};
typedef enum st_session_report_code st_session_report_code;

// Code 1. failure is 0 for the time-outs 408 and 504, else 1.
typedef struct st_session_allocation_failure {
  int32_t failure KCL_C_DEFAULT(1);
  int32_t status KCL_C_DEFAULT(0);
} st_session_allocation_failure;

// Codes 8, 19 and 22.
typedef struct st_session_release_info {
  int32_t reason KCL_C_DEFAULT(st_released_stopped);  // st_session_released_reason
  int32_t code KCL_C_DEFAULT(0);                      // SIP status or 0
  st_custom_params custom;
} st_session_release_info;

bool st_session_get_version(tag_service_version* version);
tag_service_handle* st_session_create(const tag_st_session_create_info* info);
st_session_registration* st_session_register_callback(tag_service_handle* handle, st_session_callback fn,
                                                      void* context);
bool st_session_unregister_callback(tag_service_handle* handle, const st_session_registration* registration);
void st_session_start(tag_service_handle* handle);
bool st_session_allocate(tag_service_handle* handle, const st_custom_params* custom);
bool st_session_make_outgoing(tag_service_handle* handle, const st_session_media_params* params);
bool st_session_ring_incoming(tag_service_handle* handle, const st_session_media_params* params);
bool st_session_accept_incoming(tag_service_handle* handle, const st_session_media_params* params);
bool st_session_reject_incoming(tag_service_handle* handle, st_session_reject_cause cause);
void st_session_local_update(tag_service_handle* handle, const st_session_media_params* params);
void st_session_accept_remote_update(tag_service_handle* handle, const st_session_media_params* params);
void st_session_reject_remote_update(tag_service_handle* handle, st_session_reject_cause cause);
void st_session_send_custom_msg(tag_service_handle* handle, const st_custom_params* custom, void* cookie);
void st_session_local_release(tag_service_handle* handle);
// Waits until the machine has reached its final state: at once before any
// call, else after the release the stop starts (at most its 5 s bound).
void st_session_stop(tag_service_handle* handle);
bool st_session_destroy(tag_service_handle* handle);

#ifdef __cplusplus
}
#endif
