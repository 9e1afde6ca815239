// The call-session service behind the handle and its C interface.
#include <array>
#include <string>

#include "kcl/exception.h"
#include "states.h"

namespace st_session {

namespace {

using service_base = kcl::sf::basic_service<st_session::system, fsm::machine>;

std::string text(const tag_pod_string& s) { return st_protocol::text_of(s); }

// Ties the framework service to one call: it builds the system, connects it to the signalling
// interface and installs it in the machine. Its direction is 1 for outgoing and 0 for incoming
// calls and does not change afterwards.
class service final : public service_base {
 public:
  // When the configuration names no signalling object, the shared C one is used. Only a reference
  // is kept, so an object supplied by the caller must outlive the service.
  service(const tag_st_session_create_info& info, const config& cfg)
      : service_base(info.own_thread, info.version_major, kCategory, kLogName),
        info_(info),
        protocol_(cfg.protocol ? *cfg.protocol : c_signalling()) {
    // The texts are copied while the owner's memory is still known to be valid. Later code must
    // use these strings, not the pointers in info_.
    for (size_t i = 0; i < party_text_.size(); ++i) party_text_[i] = text(info.party_text[i]);
    // Held by a unique_ptr until install takes it, so an exception before that point frees the
    // system.
    auto built = std::make_unique<st_session::system>(get_queue(), info.callstat_handle, protocol_);
    void* session = info.session_handle;
    // An outgoing call needs a session handle of its own, while an incoming one uses the handle
    // given in the create record.
    if (info.direction == 1) {
      session = protocol_.create_session_handle(info.protocol_handle);
      // Raised before the try block because nothing has been attached or created yet, so there is
      // nothing to undo.
      if (!session) KCL_RAISE(kCategory, kLogName, "%s", "Could not create Session Internal Handle");
    }
    st_session::system& sys = *built;
    // Tells the catch block which clean-up applies: detaching through the system once it is
    // attached, or destroying the bare handle before that.
    bool attached = false;
    try {
      protocol_.set_callstat_handle(info.protocol_handle, session, info.callstat_handle);
      sys.attach_protocol(info.protocol_handle, this, session);
      attached = true;
      sys.set_party_texts(party_text_);
      sys.set_direction(info.direction);
      // Incoming calls take their refresh role from the create record. Outgoing calls receive it
      // later, with ev_out_connected.
      if (info.direction == 0) sys.set_refresh(info.refresher != 0, info.refresh_interval);
      // The system must be installed before start(), so that the machine finds it when it begins
      // to run.
      install(std::move(built));
      start();
    } catch (...) {
      // Nothing may stay tied to a service that never existed: the
      // signalling service forgets the callback and the session handle.
      if (attached) {
        sys.detach_protocol();
      } else if (info.direction == 1) {
        // Only a handle created in this constructor is destroyed here. The handle of an incoming
        // call came from the caller and is left alone.
        protocol_.destroy_session_handle(info.protocol_handle, session);
      }
      throw;
    }
  }
  ~service() override {
    // The protocol was given a pointer to this service, so it must be detached before the object
    // goes away. The test covers a service that has no system.
    if (system()) system()->detach_protocol();
  }

  int32_t direction() const { return info_.direction; }

 private:
  tag_st_session_create_info info_;  // texts point to the owner's memory: read only in the constructor
  std::array<std::string, 4> party_text_;
  signalling& protocol_;
};

// The cast yields null for a handle that belongs to another kind of service, so each caller has to
// test the result before using it.
service* from_handle(tag_service_handle* handle) {
  return dynamic_cast<service*>(kcl::sf::service::from_handle(handle));
}

// Direction test for the four requests that belong to one direction: false,
// with the function's error line, for a service of the other direction.
bool direction_is(service* s, int32_t direction, const char* function) {
  if (s->direction() == direction) return true;
  kcl_log_error(kCategory, function, "***%s Invalid SessionDir", function);
  return false;
}

// Checks the service type before posting, so that a session event is not queued to a different
// kind of service. The result concerns the posting alone; how the request turns out reaches the
// owner through the callbacks.
template <class E, class... A>
bool post(tag_service_handle* handle, A&&... args) {
  if (!from_handle(handle)) return false;
  return kcl::sf::post_event<E>(handle, std::forward<A>(args)...);
}

// A null pointer from the C interface becomes an empty set, so the events hold a value in either
// case and the states need no null test.
rmp::custom_params custom_of(const st_custom_params* c) { return c ? rmp::custom_params(*c) : rmp::custom_params(); }
st_protocol::media_data media_of(const st_session_media_params* p) {
  return p ? st_protocol::media_data(p->media) : st_protocol::media_data();
}
rmp::custom_params custom_of(const st_session_media_params* p) { return p ? custom_of(&p->custom) : rmp::custom_params(); }

}  // namespace

// Takes the configuration separately, so a C++ caller can supply its own signalling object. The C
// entry point passes an empty configuration and gets the shared one.
tag_service_handle* create(const tag_st_session_create_info& info, const config& cfg) {
  return kcl::sf::create_service<service>(kCategory, kLogName, info, cfg);
}

}  // namespace st_session

using st_session::kCategory;
using st_session::kLogName;
namespace ev = st_session::fsm::event;

bool st_session_get_version(tag_service_version* version) { return kcl::sf::get_version(version); }

tag_service_handle* st_session_create(const tag_st_session_create_info* info) {
  if (!info) {
    kcl_log_error(kCategory, kLogName, "%s", "service create failed");
    return nullptr;
  }
  return st_session::create(*info, st_session::config{});
}

st_session_registration* st_session_register_callback(tag_service_handle* handle, st_session_callback fn,
                                                      void* context) {
  if (!st_session::from_handle(handle)) return nullptr;
  return kcl::sf::register_c_callback(handle, fn, context);
}

bool st_session_unregister_callback(tag_service_handle* handle, const st_session_registration* registration) {
  if (!st_session::from_handle(handle)) return false;
  // Nothing is returned from this step, so the true below means that the handle was a session
  // service, not that the registration was found.
  kcl::sf::unregister_c_callback(handle, registration);
  return true;
}

void st_session_start(tag_service_handle* handle) {
  auto* s = st_session::from_handle(handle);
  if (!s) return;
  kcl::sf::post_event<ev::start>(handle);
  // Must follow the start event: state_init has to be entered first, and ev_in_setup then leads to
  // state_in_presenting. An outgoing call waits for st_session_make_outgoing instead.
  if (s->direction() == 0) kcl::sf::post_event<ev::ev_in_setup>(handle);
}

// Has no direction test, because the allocation handler sits in the state base and serves both
// directions.
bool st_session_allocate(tag_service_handle* handle, const st_custom_params* custom) {
  return st_session::post<ev::ev_allocate>(handle, st_session::custom_of(custom));
}

bool st_session_make_outgoing(tag_service_handle* handle, const st_session_media_params* params) {
  auto* s = st_session::from_handle(handle);
  if (!s || !st_session::direction_is(s, 1, "st_session_make_outgoing")) return false;
  // The media and parameters are converted to owned values here, since the event is handled later,
  // on the machine's thread.
  return kcl::sf::post_event<ev::ev_out_setup>(handle, st_session::media_of(params), st_session::custom_of(params));
}

bool st_session_ring_incoming(tag_service_handle* handle, const st_session_media_params* params) {
  auto* s = st_session::from_handle(handle);
  if (!s || !st_session::direction_is(s, 0, "st_session_ring_incoming")) return false;
  return kcl::sf::post_event<ev::ev_in_ringing>(handle, false, st_session::media_of(params),
                                                st_session::custom_of(params));
}

bool st_session_accept_incoming(tag_service_handle* handle, const st_session_media_params* params) {
  auto* s = st_session::from_handle(handle);
  if (!s || !st_session::direction_is(s, 0, "st_session_accept_incoming")) return false;
  return kcl::sf::post_event<ev::ev_in_accept>(handle, st_session::media_of(params), st_session::custom_of(params));
}

bool st_session_reject_incoming(tag_service_handle* handle, st_session_reject_cause cause) {
  auto* s = st_session::from_handle(handle);
  if (!s || !st_session::direction_is(s, 0, "st_session_reject_incoming")) return false;
  // Only the cause travels in the event. It is translated to a protocol status when
  // state_release_cleanup is entered.
  return kcl::sf::post_event<ev::ev_in_reject>(handle, static_cast<int32_t>(cause));
}

// Returns nothing to the caller, not even for a wrong handle. The outcome arrives as
// st_session_update_ok or st_session_update_fail.
void st_session_local_update(tag_service_handle* handle, const st_session_media_params* params) {
  st_session::post<ev::ev_local_update>(handle, st_session::media_of(params), st_session::custom_of(params));
}

void st_session_accept_remote_update(tag_service_handle* handle, const st_session_media_params* params) {
  st_session::post<ev::ev_accept_remote_update>(handle, st_session::media_of(params), st_session::custom_of(params));
}

void st_session_reject_remote_update(tag_service_handle* handle, st_session_reject_cause cause) {
  st_session::post<ev::ev_reject_remote_update>(handle, static_cast<int32_t>(cause));
}

// The cookie is not interpreted. It comes back with the report for this message, so the owner can
// match the two.
void st_session_send_custom_msg(tag_service_handle* handle, const st_custom_params* custom, void* cookie) {
  st_session::post<ev::ev_local_custom_msg>(handle, st_session::custom_of(custom), cookie);
}

void st_session_local_release(tag_service_handle* handle) { st_session::post<ev::ev_local_release>(handle); }

void st_session_stop(tag_service_handle* handle) {
  if (!st_session::from_handle(handle)) return;
  // The stop travels as an event, so a call in progress is released first. The service is finished
  // when the final state calls complete().
  kcl::sf::stop_service(handle, ev::stop());
}

bool st_session_destroy(tag_service_handle* handle) {
  kcl::sf::release_service(handle, kCategory, kLogName);
  return true;
}
