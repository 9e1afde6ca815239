/* The C records of the signalling service: what its functions take and what
 * its callbacks pass. Texts are tag_pod_string (length, pointer; no NUL a
 * reader may rely on); name/value lists are kcl's tag_st_list of tag_st_pair.
 * Records passed to a callback live only during the callback. */
#pragma once

#include "kcl/c_interface.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef tag_st_pair st_name_value;
typedef tag_st_list st_name_value_list;

// A counted array of records of one kind. Writers set element_size to the
// entry's size; readers step by the size of the record they expect.
typedef struct st_item_list {
  uint32_t count KCL_C_DEFAULT(0);
  uint32_t element_size KCL_C_DEFAULT(0);
  const void* items KCL_C_DEFAULT(nullptr);
} st_item_list;

typedef struct st_custom_params {
  st_name_value_list contents;  // custom type -> body text
  // Extension-header name -> value. A report that carries a received
  // description also names its sender here as the message did: a request's
  // "User-Agent", a response's "Server" (or its "User-Agent" when it has no
  // Server).
  st_name_value_list headers;
} st_custom_params;

typedef struct st_auth_response {
  st_name_value_list contents;
  st_name_value_list headers;
} st_auth_response;

typedef struct st_login_info {
  tag_pod_string user;
  tag_pod_string alias;
  tag_pod_string password;
  tag_pod_string server_name;
  tag_pod_string server_address;
  uint16_t server_port KCL_C_DEFAULT(0);
  tag_pod_string local_address;
  uint32_t expires KCL_C_DEFAULT(0);
} st_login_info;

typedef struct st_subscribe_params {
  tag_pod_string event;
  int32_t expires KCL_C_DEFAULT(0);
} st_subscribe_params;

typedef struct st_audio_codec_info {
  int32_t payload_type KCL_C_DEFAULT(0);
  tag_pod_string name;
  int32_t clock_rate KCL_C_DEFAULT(0);
  int32_t from_sdp KCL_C_DEFAULT(0);
  tag_pod_string parameters;
} st_audio_codec_info;

typedef struct st_video_codec_info {
  int32_t payload_type KCL_C_DEFAULT(0);
  tag_pod_string name;
  int32_t clock_rate KCL_C_DEFAULT(0);
  tag_pod_string parameters;
} st_video_codec_info;

typedef struct st_custom_codec_info {
  int32_t payload_type KCL_C_DEFAULT(0);
  tag_pod_string name;
  int32_t clock_rate KCL_C_DEFAULT(0);
  tag_pod_string parameters;
} st_custom_codec_info;

enum st_media_type KCL_C_ENUM_BASE(int32_t) { st_media_audio = 0, st_media_video = 1, st_media_custom = 3, st_media_unknown = 5 };
typedef enum st_media_type st_media_type;
enum st_media_direction KCL_C_ENUM_BASE(int32_t) {
  st_direction_undefined = -1,
  st_direction_sendonly = 0,
  st_direction_recvonly = 1,
  st_direction_sendrecv = 2,
  st_direction_inactive = 3,
};
typedef enum st_media_direction st_media_direction;

typedef struct st_media_info {
  int32_t type KCL_C_DEFAULT(0);
  st_item_list codecs;  // st_audio_codec_info (type 0), st_video_codec_info (1), else st_custom_codec_info
  st_name_value_list attributes;
  int32_t direction KCL_C_DEFAULT(st_direction_undefined);
  tag_pod_string address;
  uint16_t port KCL_C_DEFAULT(0);
  uint32_t bandwidth KCL_C_DEFAULT(0);  // kbit/s, 0 = none
  uint32_t ptime KCL_C_DEFAULT(0);
  uint32_t max_ptime KCL_C_DEFAULT(0);
} st_media_info;

typedef struct st_media_data {
  tag_pod_string address;
  uint32_t bandwidth KCL_C_DEFAULT(0);  // session AS, kbit/s, 0 = none
  st_item_list medias;     // st_media_info
} st_media_data;

typedef struct st_session_params {
  tag_pod_string local_user;
  tag_pod_string local_name;
  tag_pod_string remote_user;
  tag_pod_string remote_name;
  st_media_data media;
  st_custom_params custom;
} st_session_params;

// ---- Callback data ----

typedef struct st_register_result {  // code 0
  uint8_t registered KCL_C_DEFAULT(1);
  tag_pod_string local_address;
  uint16_t server_port KCL_C_DEFAULT(0);
  st_custom_params custom;
} st_register_result;

enum st_protocol_register_fail_reason KCL_C_ENUM_BASE(int32_t) {
  st_register_fail_no_challenge = 0,
  st_register_fail_timeout = 1,
  st_register_fail_unavailable = 2,
  st_register_fail_forbidden = 3,
  st_register_fail_other = 4,
};
typedef enum st_protocol_register_fail_reason st_protocol_register_fail_reason;

typedef struct st_register_failure {  // code 1
  int32_t reason KCL_C_DEFAULT(0);
  int32_t retry_after KCL_C_DEFAULT(0);
  st_custom_params custom;
} st_register_failure;

typedef struct st_incoming_session {  // code 7
  void* session KCL_C_DEFAULT(nullptr);
  st_session_params params;
  uint8_t refresher KCL_C_DEFAULT(0);
  int32_t session_timer KCL_C_DEFAULT(0);
} st_incoming_session;

typedef struct st_subscription_report {  // codes 8-11
  void* subscription KCL_C_DEFAULT(nullptr);
  st_custom_params custom;
} st_subscription_report;

typedef struct st_session_only {  // codes 14, 20, 25, 28, 29
  void* session KCL_C_DEFAULT(nullptr);
} st_session_only;

typedef struct st_session_custom_report {  // codes 12, 17, 22, 33
  void* session KCL_C_DEFAULT(nullptr);
  st_custom_params custom;
} st_session_custom_report;

typedef struct st_session_status {  // code 13
  void* session KCL_C_DEFAULT(nullptr);
  int32_t status KCL_C_DEFAULT(0);
} st_session_status;

typedef struct st_session_report {  // codes 15, 16, 18, 24, 26
  void* session KCL_C_DEFAULT(nullptr);
  st_media_data media;
  st_custom_params custom;
  uint8_t refresher KCL_C_DEFAULT(0);
  int32_t session_timer KCL_C_DEFAULT(0);
} st_session_report;

typedef struct st_session_failure {  // codes 19, 27, 30, 32
  void* session KCL_C_DEFAULT(nullptr);
  int32_t kind KCL_C_DEFAULT(0);  // 4 set-up or custom message, 5 update, 3 session-timer refresh
  int32_t status KCL_C_DEFAULT(0);
  st_custom_params custom;
  void* context KCL_C_DEFAULT(nullptr);
} st_session_failure;

typedef struct st_session_word {  // codes 21, 23
  void* session KCL_C_DEFAULT(nullptr);
  int32_t value KCL_C_DEFAULT(0);
} st_session_word;

typedef struct st_session_context {  // code 31
  void* session KCL_C_DEFAULT(nullptr);
  void* context KCL_C_DEFAULT(nullptr);
} st_session_context;

#ifdef __cplusplus
}
#endif
