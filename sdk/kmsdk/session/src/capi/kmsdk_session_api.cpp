// The SDK's C interface for calls: creating a session handle and every
// request that names one. Requests the SDK system serves itself go to it
// directly; the others travel wrapped with their session and are handed on
// to the call's own queue.
#include <chrono>
#include <thread>

#include "api_common.h"
#include "kmsdk/conference.h"
#include "kmsdk/kmsdk.h"
#include "kmsdk/media_records.h"
#include "kmsdk/outgoing_session.h"
#include "kmsdk/system_requests.h"

namespace kmsdk::capi {
namespace {

// Every conference the application creates presents this code.
constexpr const char* kSesApiConferenceCode = "100001";
// How long kmsdk_create_session pauses after queueing the creation.
constexpr auto kSesApiCreatePause = std::chrono::milliseconds(50);

// Turns the application's opaque handle back into the SDK's type. The cast checks nothing, so the
// pointer has to be a session handle.
session_base* ses_api_session(void* session) { return static_cast<session_base*>(session); }

// The contents both creation requests share.
template <class E>
E ses_api_creation(std::shared_ptr<session_base> handle, const kmsdk_session_create_info& r) {
  // Takes over the caller's reference: after the call the shared pointer passed in is empty and
  // the event keeps the session alive. Fields that differ between the two kinds of call, such as
  // call_kind, are left to the caller.
  E e;
  e.session = std::move(handle);
  e.local_identity = text_of(r.local_identity);
  e.caller_id = text_of(r.caller_id);
  e.remote_identity = text_of(r.remote_identity);
  // An empty or missing display name falls back to the remote identity, which is why
  // remote_identity must be filled in first.
  e.display = r.display_name.length != 0 && r.display_name.chars ? text_of(r.display_name) : e.remote_identity;
  e.extra = text_of(r.extra);
  return e;
}

}  // namespace
}  // namespace kmsdk::capi

namespace ses_c = kmsdk::fsm::event::api;

extern "C" {

// Returns a plain pointer that owns nothing, or null when there is no service or no info. The
// session object is made here, before the request is queued, so the application has its handle
// without waiting for an answer.
void* kmsdk_create_session(tag_service_handle* handle, const kmsdk_session_create_info* info) {
  kmsdk::service* s = kmsdk::capi::service_of(handle);
  if (!s || !info) return nullptr;
  void* made = nullptr;
  // Kind 3 makes a conference with call_kind 2. Everything else makes an ordinary outgoing call,
  // where kind 2 gives call_kind 0 and any other kind gives 1.
  if (info->kind == 3) {
    auto conference = std::make_shared<kmsdk::conference_session>();
    // The address must be taken before the std::move below, which leaves the shared pointer empty.
    made = conference.get();
    auto e = kmsdk::capi::ses_api_creation<ses_c::create_conf_session>(std::move(conference), *info);
    e.call_kind = 2;
    e.fixed = kmsdk::capi::kSesApiConferenceCode;
    s->get_queue().post(e);
  } else {
    auto outgoing = std::make_shared<kmsdk::outgoing_session>();
    made = outgoing.get();
    auto e = kmsdk::capi::ses_api_creation<ses_c::create_outgoing_session>(std::move(outgoing), *info);
    e.call_kind = info->kind == 2 ? 0 : 1;
    s->get_queue().post(e);
  }
  // The queued request now holds the only reference to the handle.
  std::this_thread::sleep_for(kmsdk::capi::kSesApiCreatePause);
  return made;
}
// Posted directly and not wrapped, so the session has to be named inside the event. The same holds
// for connect_ack, update_media, destroy_session and hangup.
void kmsdk_initiate_outgoing_session(tag_service_handle* handle, void* session) {
  kmsdk::capi::post_built(handle, [&] {
    ses_c::initiate_outgoing_session e;
    e.session = kmsdk::capi::ses_api_session(session);
    return e;
  });
}
void kmsdk_connect_ack(tag_service_handle* handle, void* session, uint8_t flag) {
  kmsdk::capi::post_built(handle, [&] {
    ses_c::connect_ack e;
    e.session = kmsdk::capi::ses_api_session(session);
    e.flag = flag;
    return e;
  });
}
// The event is built without a session, since post_session_request is given it separately. The
// requests below that use this helper follow the same pattern.
void kmsdk_incoming_ack(tag_service_handle* handle, void* session) {
  kmsdk::capi::post_session_request(handle, session, [] { return ses_c::incoming_ack(); });
}
void kmsdk_accept_incoming(tag_service_handle* handle, void* session) {
  kmsdk::capi::post_session_request(handle, session, [] { return ses_c::accept_incoming(); });
}
// The application cannot choose the decline value; 5 is sent each time.
void kmsdk_decline_incoming(tag_service_handle* handle, void* session) {
  kmsdk::capi::post_session_request(handle, session, [] { return ses_c::decline_incoming(5); });
}
void kmsdk_update_media(tag_service_handle* handle, void* session) {
  kmsdk::capi::post_built(handle, [&] { return ses_c::update_media(2, kmsdk::capi::ses_api_session(session)); });
}
void kmsdk_destroy_session(tag_service_handle* handle, void* session) {
  kmsdk::capi::post_built(handle, [&] {
    ses_c::destroy_session e;
    e.session = kmsdk::capi::ses_api_session(session);
    return e;
  });
}
void kmsdk_hold(tag_service_handle* handle, void* session) {
  kmsdk::capi::post_session_request(handle, session, [] { return ses_c::hold(); });
}
void kmsdk_resume(tag_service_handle* handle, void* session) {
  kmsdk::capi::post_session_request(handle, session, [] { return ses_c::resume(); });
}
// Goes to the SDK system directly with the value fixed at 0, unlike hold and resume, which travel
// wrapped.
void kmsdk_hangup(tag_service_handle* handle, void* session) {
  kmsdk::capi::post_built(handle, [&] {
    ses_c::hangup e;
    e.session = kmsdk::capi::ses_api_session(session);
    e.value = 0;
    return e;
  });
}
// Mute and unmute are the same audio command and differ only in the first argument: 0 here, 1 in
// kmsdk_unmute.
void kmsdk_mute(tag_service_handle* handle, void* session) {
  kmsdk::capi::post_session_request(handle, session, [] { return ses_c::audio_cmd(0, 0, 0); });
}
void kmsdk_unmute(tag_service_handle* handle, void* session) {
  kmsdk::capi::post_session_request(handle, session, [] { return ses_c::audio_cmd(1, 0, 0); });
}
// The digit is captured by reference, so the event must be built before this function returns. Its
// range is not checked here.
void kmsdk_send_dtmf(tag_service_handle* handle, void* session, int32_t digit) {
  kmsdk::capi::post_session_request(handle, session, [&] { return ses_c::send_dtmf(digit); });
}

}  // extern "C"
