/* A whole call through the SDK's C interface, from C: alice and bob, each an
 * SDK service of this process, log in through kamailio (the challenge
 * answered with the account's cookies), alice calls bob with the system's
 * default audio, bob's callback acknowledges and accepts the call, each side
 * acknowledges the connect request; two seconds on alice hangs up, both
 * sessions are destroyed and both services stopped, unregistered and
 * destroyed. Every callback is recorded and the two sequences are checked,
 * with the end reasons of both sides and silence after the unregistration.
 *
 * The servers' addresses come from the preferences that the launcher
 * (kmsdk_c_peers) wrote; the callbacks arrive on the services' own threads
 * while the main thread turns the main run loop, which runs the SDK's timers
 * and network work.
 *
 * The call's signalling crosses between the SDK's components as the
 * signalling service's C records; a C caller of that service declares them
 * from their documented fields, in order, with natural types. Those
 * declarations are repeated below and must give the headers' records field
 * for field: a field added to a record moves every field a caller reads
 * after it. */
#include <stdatomic.h>
#include <stdio.h>
#include <string.h>

#include <stddef.h>

#include "c_check.h"
#include "c_run_loop.h"
#include "kmsdk/kmsdk.h"
#include "st_protocol/st_protocol_records.h"

/* The signalling service's records as their documentation declares them. */
typedef struct {
  uint32_t count;
  uint32_t element_size;
  const void* items;
} doc_list;
typedef struct {
  doc_list contents;
  doc_list headers;
} doc_custom_params;
typedef struct {
  int32_t payload_type;
  tag_pod_string name;
  int32_t clock_rate;
  int32_t from_sdp;
  tag_pod_string parameters;
} doc_audio_codec_info;
typedef struct {
  int32_t type;
  doc_list codecs;
  doc_list attributes;
  int32_t direction;
  tag_pod_string address;
  uint16_t port;
  uint32_t bandwidth;
  uint32_t ptime;
  uint32_t max_ptime;
} doc_media_info;
typedef struct {
  tag_pod_string address;
  uint32_t bandwidth;
  doc_list medias;
} doc_media_data;
typedef struct {
  tag_pod_string local_user;
  tag_pod_string local_name;
  tag_pod_string remote_user;
  tag_pod_string remote_name;
  doc_media_data media;
  doc_custom_params custom;
} doc_session_params;
typedef struct {
  void* session;
  doc_session_params params;
  uint8_t refresher;
  int32_t session_timer;
} doc_incoming_session;
typedef struct {
  void* session;
  doc_media_data media;
  doc_custom_params custom;
  uint8_t refresher;
  int32_t session_timer;
} doc_session_report;

#define SAME_SIZE(real, doc) _Static_assert(sizeof(real) == sizeof(doc), #real " has the documented size")
#define SAME_FIELD(real, doc, field) \
  _Static_assert(offsetof(real, field) == offsetof(doc, field), #real "." #field " is where it is documented")

SAME_SIZE(st_custom_params, doc_custom_params);
SAME_FIELD(st_custom_params, doc_custom_params, headers);
SAME_SIZE(st_audio_codec_info, doc_audio_codec_info);
SAME_FIELD(st_audio_codec_info, doc_audio_codec_info, name);
SAME_FIELD(st_audio_codec_info, doc_audio_codec_info, clock_rate);
SAME_FIELD(st_audio_codec_info, doc_audio_codec_info, from_sdp);
SAME_FIELD(st_audio_codec_info, doc_audio_codec_info, parameters);
SAME_SIZE(st_media_info, doc_media_info);
SAME_FIELD(st_media_info, doc_media_info, codecs);
SAME_FIELD(st_media_info, doc_media_info, attributes);
SAME_FIELD(st_media_info, doc_media_info, direction);
SAME_FIELD(st_media_info, doc_media_info, address);
SAME_FIELD(st_media_info, doc_media_info, port);
SAME_FIELD(st_media_info, doc_media_info, bandwidth);
SAME_FIELD(st_media_info, doc_media_info, ptime);
SAME_FIELD(st_media_info, doc_media_info, max_ptime);
SAME_SIZE(st_media_data, doc_media_data);
SAME_FIELD(st_media_data, doc_media_data, bandwidth);
SAME_FIELD(st_media_data, doc_media_data, medias);
SAME_SIZE(st_session_params, doc_session_params);
SAME_FIELD(st_session_params, doc_session_params, remote_name);
SAME_FIELD(st_session_params, doc_session_params, media);
SAME_FIELD(st_session_params, doc_session_params, custom);
SAME_SIZE(st_incoming_session, doc_incoming_session);
SAME_FIELD(st_incoming_session, doc_incoming_session, params);
SAME_FIELD(st_incoming_session, doc_incoming_session, refresher);
SAME_FIELD(st_incoming_session, doc_incoming_session, session_timer);
SAME_SIZE(st_session_report, doc_session_report);
SAME_FIELD(st_session_report, doc_session_report, media);
SAME_FIELD(st_session_report, doc_session_report, custom);
SAME_FIELD(st_session_report, doc_session_report, refresher);
SAME_FIELD(st_session_report, doc_session_report, session_timer);

enum { max_events = 512, login_ms = 30000, call_ms = 30000, end_ms = 20000 };


/* One callback as the test keeps it. */
typedef struct event_entry {
  int code;
  int value; /* status, state or information code; -1 when the code has none */
  void* session;
} event_entry;

/* One party. Its events are written only by its SDK thread and published
 * by `count`; the main thread reads them after loading `count`. */
typedef struct party {
  const char* user;
  tag_service_handle* sdk;
  event_entry events[max_events];
  atomic_int count;
  atomic_int end_reason;  /* of state 10; -1 before */
  atomic_int unregistered;
  atomic_int after_unregister;
  c_run_loop_flag logged_in;
  c_run_loop_flag connected;
  c_run_loop_flag released;
  c_run_loop_flag stopped;
} party;

static party alice;
static party bob;

static tag_pod_string text_of(const char* chars) {
  tag_pod_string s;
  s.length = (uint32_t)strlen(chars);
  s.chars = chars;
  return s;
}

static void record(party* p, int code, int value, void* session) {
  const int at = atomic_load_explicit(&p->count, memory_order_relaxed);
  if (at >= max_events) return;
  p->events[at].code = code;
  p->events[at].value = value;
  p->events[at].session = session;
  atomic_store_explicit(&p->count, at + 1, memory_order_release);
}

/* The account's cookies, as the login page would have given them. */
static void answer_challenge(party* p) {
  char k[64], header[128];
  snprintf(k, sizeof k, "v=1&n=%s", p->user);
  snprintf(header, sizeof header, "K=v=1&n=%s; T=z=t0", p->user);
  tag_pod_string cookie_k = text_of(k), cookie_t = text_of("z=t0"), crumb = text_of("c9f"),
                 cookie_header = text_of(header);
  kmsdk_challenge_reply(p->sdk, &cookie_k, &cookie_t, &crumb, &cookie_header, 2);
}

/* The value a code's record carries, as the sequences below name it. */
static int value_of(int code, const void* data) {
  switch (code) {
    case kmsdk_event_system:
    case kmsdk_event_auth_result:
      return ((const kmsdk_event_status_data*)data)->status;
    case kmsdk_event_call_status:
      return ((const kmsdk_event_call_status_data*)data)->state;
    case kmsdk_event_call_info:
      return ((const kmsdk_event_call_info_data*)data)->code;
    case kmsdk_event_sound_board_status:
    case kmsdk_event_sound_track_status:
      return ((const kmsdk_event_flag_data*)data)->status;
    default:
      return -1;
  }
}

/* The application's callback, on the party's SDK thread: it records the
 * event and answers what the application must answer. */
static void on_event(void* session, int code, void* data, void* context) {
  party* p = (party*)context;
  if (atomic_load(&p->unregistered)) {
    atomic_fetch_add(&p->after_unregister, 1);
    return;
  }
  const int value = value_of(code, data);
  record(p, code, value, session);
  switch (code) {
    case kmsdk_event_auth_challenge:
      answer_challenge(p);
      break;
    case kmsdk_event_system:
      if (value == 2) c_run_loop_raise(&p->logged_in);
      break;
    case kmsdk_event_incoming_call:
      kmsdk_incoming_ack(p->sdk, session);
      kmsdk_accept_incoming(p->sdk, session);
      break;
    case kmsdk_event_call_status:
      if (value == 5) kmsdk_connect_ack(p->sdk, session, 1);
      if (value == 6) c_run_loop_raise(&p->connected);
      if (value == 10) {
        const kmsdk_event_call_status_data* status = (const kmsdk_event_call_status_data*)data;
        atomic_store(&p->end_reason, status->end_info ? status->end_info->reason : -2);
      }
      if (value == 11) c_run_loop_raise(&p->released);
      break;
    case kmsdk_event_final_stats:
      c_run_loop_raise(&p->stopped);
      break;
    default:
      break;
  }
}

static tag_service_handle* create_service(const char* user, char* identity, size_t size) {
  snprintf(identity, size, "%s/r1", user);
  kmsdk_create_info info;
  memset(&info, 0, sizeof info);
  info.user_name = text_of(user);
  info.user_identity = text_of(identity);
  info.login_name = text_of(user);
  info.client_version = text_of("Messenger-1.0.7");
  info.connection_type = 3;
  info.threaded = 1;
  info.required_major = 1;
  return kmsdk_create(&info);
}

/* "code(value)" of every recorded event, codes 4 and 6(50) left out, joined
 * by spaces. */
static void sequence_of(party* p, char* out, size_t size) {
  const int n = atomic_load_explicit(&p->count, memory_order_acquire);
  size_t used = 0;
  out[0] = '\0';
  for (int i = 0; i < n && used < size; ++i) {
    const event_entry* e = &p->events[i];
    if (e->code == kmsdk_event_audio || (e->code == kmsdk_event_call_info && e->value == 50)) continue;
    int written = e->value >= 0 && e->code != kmsdk_event_incoming_call
                      ? snprintf(out + used, size - used, "%s%d(%d)", used ? " " : "", e->code, e->value)
                      : snprintf(out + used, size - used, "%s%d", used ? " " : "", e->code);
    if (written < 0) break;
    used += (size_t)written;
  }
}

static void check_sequence(party* p, const char* expected) {
  char seen[4096];
  sequence_of(p, seen, sizeof seen);
  if (strcmp(seen, expected) != 0) {
    fprintf(stderr, "%s's callbacks:\n  seen:     %s\n  expected: %s\n", p->user, seen, expected);
    ++failures;
  }
}

/* The session bob's callback was given with the incoming call. */
static void* announced_session(party* p) {
  const int n = atomic_load_explicit(&p->count, memory_order_acquire);
  for (int i = 0; i < n; ++i)
    if (p->events[i].code == kmsdk_event_incoming_call) return p->events[i].session;
  return NULL;
}

static int both_raised(c_run_loop_flag* a, c_run_loop_flag* b, int timeout_ms) {
  return c_run_loop_until_raised(a, timeout_ms) && c_run_loop_until_raised(b, timeout_ms);
}

int main(void) {
  c_run_loop_init();
  char alice_identity[32], bob_identity[32];
  party* parties[2] = {&alice, &bob};
  alice.user = "alice";
  bob.user = "bob";
  alice.sdk = create_service("alice", alice_identity, sizeof alice_identity);
  bob.sdk = create_service("bob", bob_identity, sizeof bob_identity);
  if (!alice.sdk || !bob.sdk) {
    fprintf(stderr, "kmsdk_create failed\n");
    return 1;
  }
  for (int i = 0; i < 2; ++i) {
    atomic_store(&parties[i]->end_reason, -1);
    kmsdk_register_callback(parties[i]->sdk, on_event, parties[i]);
    kmsdk_start(parties[i]->sdk);
  }
  if (!both_raised(&alice.logged_in, &bob.logged_in, login_ms)) {
    fprintf(stderr, "the login did not complete\n");
    return 1;
  }

  /* The system's default audio devices, capture and render. */
  kmsdk_media_device_info_list capture, render;
  memset(&capture, 0, sizeof capture);
  memset(&render, 0, sizeof render);
  capture.count = 1;
  capture.devices[0].type = 2;
  render.count = 1;
  render.devices[0].type = 2;
  kmsdk_set_default_devices(alice.sdk, kmsdk_media_audio, &capture, &render);

  kmsdk_session_create_info call;
  memset(&call, 0, sizeof call);
  call.kind = 1;
  call.local_identity = text_of("alice");
  call.remote_identity = text_of("bob");
  void* session = kmsdk_create_session(alice.sdk, &call);
  CHECK(session != NULL);
  kmsdk_initiate_outgoing_session(alice.sdk, session);
  const int connected = both_raised(&alice.connected, &bob.connected, call_ms);
  CHECK(connected);
  if (connected) {
    c_run_loop_run_for(2000);
    kmsdk_hangup(alice.sdk, session);
    CHECK(both_raised(&alice.released, &bob.released, end_ms));
  }
  void* bobs_session = announced_session(&bob);
  CHECK(bobs_session != NULL);

  kmsdk_destroy_session(alice.sdk, session);
  if (bobs_session) kmsdk_destroy_session(bob.sdk, bobs_session);
  /* The stop goes ahead of queued requests: let the destructions be handled
   * first. */
  c_run_loop_run_for(200);
  for (int i = 0; i < 2; ++i) {
    kmsdk_stop(parties[i]->sdk);
    CHECK(c_run_loop_is_raised(&parties[i]->stopped));
    kmsdk_unregister_callback(parties[i]->sdk, on_event, parties[i]);
    atomic_store(&parties[i]->unregistered, 1);
  }
  /* Anything the services still had to say would arrive now. */
  c_run_loop_run_for(100);
  for (int i = 0; i < 2; ++i) {
    kmsdk_destroy(parties[i]->sdk);
    CHECK(atomic_load(&parties[i]->after_unregister) == 0);
  }

  check_sequence(&alice,
                 "1(1) 2 3(0) 1(2) 6(44) 5(1) 5(2) 5(4) 5(5) 5(6) 14(1) 13(1) 14(0) 13(0) 5(10) 8 5(11) 10");
  check_sequence(&bob,
                 "1(1) 2 3(0) 1(2) 7 6(44) 5(3) 5(5) 5(6) 14(1) 13(1) 14(0) 13(0) 5(10) 8 5(11) 10");
  CHECK(atomic_load(&alice.end_reason) == 3);
  CHECK(atomic_load(&bob.end_reason) == 4);
  return c_check_result();
}
