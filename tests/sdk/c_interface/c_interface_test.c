// Every SDK C interface header compiled as C and linked from a C program:
// each component's service is made and released through its C functions
// with records filled in C, so a record laid out differently by the two
// compilers or a function without C linkage fails here. No network is used;
// the audio component, which needs sound devices, is only asked for its
// version and refusals.
#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "c_check.h"
#include "kcl/c_interface.h"
#include "kcl/kcl_callstat.h"
#include "kcl/log.h"
#include "kmsdk/kmsdk.h"
#include "knet/knet_dns.h"
#include "rm_network/c_types.h"
#include "rm_network/rm_network.h"
#include "rmc_audio/rmc_audio.h"
#include "rmc_video/rmc_video.h"
#include "st_acctinfo/st_acctinfo.h"
#include "st_protocol/st_protocol.h"
#include "st_protocol/st_protocol_records.h"
#include "st_reg/st_reg.h"
#include "st_session/st_session.h"

// One list form for every component: name/value lists and lists of other
// records are both count, element size and a pointer to the first entry.
_Static_assert(sizeof(tag_st_list) == sizeof(st_item_list), "one list layout");
_Static_assert(offsetof(tag_st_list, entries) == offsetof(st_item_list, items), "one list layout");
_Static_assert(offsetof(tag_st_list, element_size) == sizeof(uint32_t), "lists carry an element size");
// A signalling session request is the four party texts followed by exactly
// the call session's media params (media description, custom parameters).
_Static_assert(offsetof(st_session_params, media) == 4 * sizeof(tag_pod_string), "four party texts first");
_Static_assert(offsetof(st_session_params, custom) - offsetof(st_session_params, media) ==
                   offsetof(st_session_media_params, custom),
               "media then custom parameters");
_Static_assert(sizeof(st_session_params) - offsetof(st_session_params, media) == sizeof(st_session_media_params),
               "nothing after the custom parameters");

// The application's audio and video media records share one layout, and the
// media list's capacities are fixed by the records themselves.
_Static_assert(sizeof(kmsdk_audio_media_info) == sizeof(kmsdk_video_media_info), "one media layout");
_Static_assert(offsetof(kmsdk_audio_media_info, render_devices) == offsetof(kmsdk_video_media_info, render_devices),
               "one media layout");
_Static_assert(sizeof(((kmsdk_media_device_info_list*)0)->devices) == 10 * sizeof(kmsdk_media_device_info),
               "ten devices per list");
_Static_assert(sizeof(((kmsdk_media_info_list*)0)->custom) == 10 * sizeof(kmsdk_custom_media_info),
               "ten custom media per list");
_Static_assert(sizeof(kmsdk_media_type) == sizeof(int32_t), "32-bit enumeration");


static tag_pod_string text(const char* chars) {
  tag_pod_string s;
  s.length = (uint32_t)strlen(chars);
  s.chars = chars;
  return s;
}

static void ignore_report(int code, void* data, void* context) {
  (void)code;
  (void)data;
  (void)context;
}

// The signalling service, made from a create info filled in C: the domain
// read back proves that the service read the fields where C put them.
static tag_service_handle* make_protocol(tag_service_handle* callstat) {
  tag_st_protocol_create_info info;
  memset(&info, 0, sizeof info);
  info.thread = 1;
  info.major = 1;
  info.sip_domain = text("c.example.net");
  info.tcp_signalling = 1;
  info.session_timer = -1;
  info.min_session_timer = 90;
  info.proxy.type = st_proxy_none;
  info.callstat = callstat;
  tag_service_handle* protocol = st_protocol_create(&info);
  CHECK(protocol != NULL);
  if (!protocol) return NULL;
  char domain[64] = {0};
  st_protocol_get_sip_domain(protocol, domain, (int)sizeof domain);
  CHECK(strcmp(domain, "c.example.net") == 0);
  // Started, so that its waiting requests (a subscription) are served; it
  // connects nowhere before a registration.
  st_protocol_start(protocol);
  return protocol;
}

static void check_versions(void) {
  tag_service_version v;
  memset(&v, 0, sizeof v);
  CHECK(st_protocol_get_version(&v) && v.major == 1 && v.minor == 0);
  memset(&v, 0, sizeof v);
  CHECK(st_reg_get_version(&v) && v.major == 1);
  memset(&v, 0, sizeof v);
  CHECK(st_acctinfo_get_version(&v) && v.major == 1);
  memset(&v, 0, sizeof v);
  CHECK(st_session_get_version(&v) && v.major == 1);
  memset(&v, 0, sizeof v);
  CHECK(rm_network_get_version(&v) && v.major == 1);
  memset(&v, 0, sizeof v);
  knet_dns_get_version(&v);
  CHECK(v.major == 1);
  rmc_audio_version audio;
  memset(&audio, 0, sizeof audio);
  CHECK(rmc_audio_get_version(&audio) && audio.version_major == 1 && audio.version_minor == 0);
}

// An audio service needs sound devices: here only the refusals of calls
// without a live service or pin, which touch no device.
static void check_audio_refusals(void) {
  CHECK(rmc_audio_register_callback(NULL, ignore_report, NULL) == NULL);
  CHECK(rmc_audio_register_pin_callback(NULL, NULL, ignore_report, NULL) == NULL);
  CHECK(!rmc_audio_unregister_callback(NULL, NULL));
  rmc_data data;
  memset(&data, 0, sizeof data);
  CHECK(!rmc_audio_pin_write(NULL, &data, 0));
}

// A video service from C: made, started, asked for its codecs, a pin made
// and released, stopped and destroyed; and the refusals of null handles.
static void check_video(void) {
  rmc_video_version version;
  memset(&version, 0, sizeof version);
  CHECK(rmc_video_get_version(&version) && version.version_major == 1 && version.version_minor == 0);
  CHECK(rmc_video_init());
  rmc_video_create_info info;
  memset(&info, 0, sizeof info);
  info.own_thread = 1;
  info.version_major = 1;
  info.audio_channel = -1;
  tag_service_handle* video = rmc_video_create(&info);
  CHECK(video != NULL);
  CHECK(rmc_video_register_callback(video, ignore_report, NULL) != NULL);
  CHECK(rmc_video_start(video));
  CHECK(rmc_video_count_codecs(video) > 0);
  rmc_video_transport_input_pin_info pin_info;
  memset(&pin_info, 0, sizeof pin_info);
  pin_info.type = rmc_video_pin_rtp_input;
  tag_pin_dummy* pin = rmc_video_create_transport_input_pin(video, &pin_info);
  CHECK(pin != NULL);
  CHECK(rmc_video_release_pin(video, pin));
  CHECK(rmc_video_stop(video));
  CHECK(rmc_video_destroy(video));
  CHECK(rmc_video_count_codecs(NULL) == 0);
  CHECK(rmc_video_create_capture_pin(NULL, NULL) == NULL);
  rmc_data data;
  memset(&data, 0, sizeof data);
  CHECK(!rmc_video_pin_write(NULL, &data));
}

static void check_protocol_callbacks(tag_service_handle* protocol) {
  st_protocol_registration* registration = st_protocol_register_callback(protocol, ignore_report, NULL);
  CHECK(registration != NULL);
  st_protocol_unregister_callback(protocol, registration);
}

static void check_registration(tag_service_handle* protocol, tag_service_handle* callstat) {
  tag_st_reg_create_info info;
  memset(&info, 0, sizeof info);
  info.thread = 1;
  info.major = 1;
  info.protocol = protocol;
  info.callstat = callstat;
  tag_service_handle* reg = st_reg_create(&info);
  CHECK(reg != NULL);
  tag_service_registration* registration = st_reg_register_callback(reg, ignore_report, NULL);
  CHECK(registration != NULL);
  CHECK(st_reg_unregister_callback(reg, registration));
  CHECK(st_reg_destroy(reg));
}

// The account-information subscription needs a login, which needs a
// server: here only the refusals of a service without a signalling service.
static void check_account_info(void) {
  tag_st_acctinfo_create_info info;
  memset(&info, 0, sizeof info);
  info.thread = 1;
  info.major = 1;
  info.protocol = NULL;
  CHECK(st_acctinfo_create(&info) == NULL);
  CHECK(st_acctinfo_register_callback(NULL, ignore_report, NULL) == NULL);
  CHECK(st_acctinfo_destroy(NULL));
}

static void check_session(tag_service_handle* protocol) {
  tag_st_session_create_info info;
  memset(&info, 0, sizeof info);
  info.own_thread = 1;
  info.version_major = 1;
  info.protocol_handle = protocol;
  info.direction = 0;  // incoming: the signalling layer's handle is given
  info.party_text[0] = text("alice");
  info.party_text[3] = text("Bob");
  info.session_handle = &info;  // only stored, never read before a request
  tag_service_handle* session = st_session_create(&info);
  CHECK(session != NULL);
  st_session_registration* registration = st_session_register_callback(session, ignore_report, NULL);
  CHECK(registration != NULL);
  CHECK(st_session_unregister_callback(session, registration));
  CHECK(st_session_destroy(session));
}

static void check_stream(void) {
  tag_rm_network_create_info info;
  memset(&info, 0, sizeof info);
  info.thread_flag = 1;
  info.profile.local.ice_version = 3;
  info.profile.remote.ice_version = 3;
  info.profile.local_address = text("127.0.0.1");
  info.profile.channel_mode = 1;
  tag_rm_network_handles* handles = rm_network_create(&info);
  CHECK(handles != NULL);
  if (!handles) return;
  CHECK(handles->count == 2 && handles->rtp != NULL && handles->rtcp != NULL);
  rm_network_registration* registration = rm_network_register_callback(handles->rtp, ignore_report, NULL);
  CHECK(registration != NULL);
  CHECK(rm_network_unregister_callback(handles->rtp, registration));
  CHECK(rm_network_release(handles->rtp));
  CHECK(rm_network_release(handles->rtcp));
  free(handles);
}

static void check_lookup(void) {
  tag_knet_dns_create_info info;
  memset(&info, 0, sizeof info);
  info.thread_flag = 1;
  info.major = 1;
  info.host = text("localhost");
  tag_service_handle* lookup = knet_dns_create(&info);  // created, never started
  CHECK(lookup != NULL);
  knet_dns_registration* registration = knet_dns_register_callback(lookup, ignore_report, NULL);
  CHECK(registration != NULL);
  knet_dns_unregister_callback(lookup, registration);
  knet_dns_release(lookup);
}

// Without an open log the prints do nothing; they link and take C varargs.
static void check_log(void) {
  kcl_log_set_level(KCL_LOG_DEBUG);
  kcl_log_info("c_interface", "check_log", "%s %d", "line", 1);
  kcl_log_trace_api("c_interface", "check_log", __LINE__);
  CHECK(kcl_log_get_level() >= KCL_LOG_ALL);
}

int main(void) {
  check_versions();
  check_log();
  tag_service_handle* callstat = callstat_create();
  CHECK(callstat != NULL);
  callstat_replacestats(callstat, 1, "c");
  callstat_addstats_int(callstat, 2, 7);
  tag_service_handle* protocol = make_protocol(callstat);
  if (protocol) {
    check_protocol_callbacks(protocol);
    check_registration(protocol, callstat);
    check_session(protocol);
    st_protocol_stop(protocol);
    CHECK(st_protocol_destroy(protocol));
  }
  check_account_info();
  check_stream();
  check_lookup();
  check_audio_refusals();
  check_video();
  callstat_destroy(callstat);
  return c_check_result();
}
