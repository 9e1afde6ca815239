// The SDK system's share of a real call: services, login, parent queue.
#include "call_rig.h"

#include <algorithm>
#include <chrono>

#include "fnd/run_loop.h"
#include "kcl/callstat.h"
#include "kcl/extension_helper.h"
#include "kcl/settings.h"
#include "st_protocol/st_protocol.h"
#include "st_reg/st_reg.h"

namespace callrig {
namespace {

// Logs a user in at a proxy and drives calls on one thread. Registration reports arrive in a
// static callback, which turns most of them into events on the parent queue; pump() then pops
// these and passes them to handle(), which updates the rig, forwards to the calls and tells the
// observer. Two lists must agree: owned_ keeps the handles alive, while calls_ holds bare pointers
// used for forwarding. The handles take their services from the protocol created by login(), so
// that comes first and shut_down() last.
tag_pod_string rig_pod(const std::string& s) { return {static_cast<uint32_t>(s.size()), s.c_str()}; }

// Copies by length, so the source needs no terminating zero; null chars give an empty string.
std::string rig_text(const tag_pod_string& t) { return t.chars ? std::string(t.chars, t.length) : std::string(); }

// The keep-alive bounds of a login answer's "K-Keepalive" (58 and 598 when
// absent).
void rig_keepalive(const st_reg_login_ok_info& info, kmsdk::fsm::event::streg::login_ok& e) {
  korvi_extension_helper headers(info.custom.headers);
  int value = 0;
  // A bound is overwritten only when its parameter was read, so each default stands alone: an
  // answer with just min 30 yields 30 and 598.
  if (headers.get_int_param("K-Keepalive", "min", value)) e.keepalive_min = value;
  if (headers.get_int_param("K-Keepalive", "max", value)) e.keepalive_max = value;
}

}  // namespace

system_rig::system_rig(rig_options options) : options_(std::move(options)) {}

system_rig::~system_rig() { shut_down(); }

// The services are created in order of dependence, as each is handed the ones before it. On a
// false return the handles made so far stay set, and shut_down() destroys them.
bool system_rig::login(int timeout_ms) {
  kcl::preferences::set("CsServerPortStr", fnd::Value(std::to_string(options_.proxy_port)));
  kcl::preferences::set("CsServerPrefPort", fnd::Value(static_cast<int>(options_.proxy_port)));
  callstat_ = callstat_create();
  tag_st_protocol_create_info pinfo;
  pinfo.thread = 1;
  pinfo.sip_domain = rig_pod(options_.domain);
  pinfo.callstat = callstat_;
  protocol_ = st_protocol_create(&pinfo);
  if (!protocol_) return false;
  st_protocol_start(protocol_);
  tag_st_reg_create_info info;
  info.thread = 0;
  info.protocol = protocol_;
  info.callstat = callstat_;
  reg_ = st_reg_create(&info);
  // Registered before the service starts, so that no report is missed.
  if (!reg_ || !st_reg_register_callback(reg_, &system_rig::registration_report, this)) return false;
  st_reg_start(reg_);
  st_reg_login_info login;
  login.user = rig_pod(options_.user);
  login.alias = rig_pod(options_.user);
  login.password = rig_pod(options_.password);
  st_reg_login(reg_, &login);
  // logged_in_ changes only when handle() takes login_ok from the queue, so this wait has to pump.
  // A refused login merely posts an event, and false then comes after the full timeout.
  return pump_until([this] { return logged_in_; }, timeout_ms);
}

// Tears down in reverse order of creation: the calls before the services they use, and calls_
// before the handles it points to. Handles are set to null once destroyed, so a second run, as
// from the destructor, skips them.
void system_rig::shut_down() {
  calls_.clear();
  for (auto& call : owned_) call->stop();
  owned_.clear();
  if (reg_) {
    st_reg_destroy(reg_);
    reg_ = nullptr;
  }
  if (protocol_) {
    st_protocol_stop(protocol_);
    st_protocol_destroy(protocol_);
    protocol_ = nullptr;
  }
  if (callstat_) {
    callstat_destroy(callstat_);
    callstat_ = nullptr;
  }
  logged_in_ = false;
}

void system_rig::add_call(rig_call call) { calls_.push_back(call); }

void system_rig::remove_call(kmsdk::session_base* session) {
  calls_.erase(std::remove_if(calls_.begin(), calls_.end(), [session](const rig_call& c) { return c.session == session; }),
               calls_.end());
}

// Runs on the main run loop, inside `pump`: the report's data lives only
// during the call, so everything is copied into events here.
void system_rig::registration_report(int code, void* data, void* context) {
  // The context is the rig that login() passed when registering.
  auto* self = static_cast<system_rig*>(context);
  namespace streg = kmsdk::fsm::event::streg;
  switch (code) {
    case st_reg_logged_in: {
      streg::login_ok e;
      // A login report without data still posts the event, with its default address and bounds.
      if (const auto* info = static_cast<const st_reg_login_ok_info*>(data)) {
        e.address = rig_text(info->local_address);
        e.port = info->server_port;
        rig_keepalive(*info, e);
      }
      self->queue_.post(std::move(e));
      break;
    }
    case st_reg_login_failed: {
      streg::login_failed e;
      if (data) e.reason = static_cast<const st_reg_login_fail_info*>(data)->reason;
      self->queue_.post(std::move(e));
      break;
    }
    case st_reg_authenticating:
      // Only noted here; pump() sends the answer after the run loop has returned, outside this
      // callback.
      self->challenged_ = true;
      break;
    case st_reg_network_error_code: {
      streg::network_error e;
      if (data) e.code = *static_cast<const int32_t*>(data);
      self->queue_.post(std::move(e));
      break;
    }
    case st_reg_incoming_session:
      if (data) self->take_invitation(*static_cast<const st_reg_incoming_session_info*>(data));
      break;
    default:
      break;
  }
}

kmsdk::media_info_ptr default_audio_media() {
  auto audio = std::make_shared<kmsdk::audio_media_info>(4);
  audio->flag = 1;
  return audio;
}

// What the SDK system's registration wrapper makes of an invitation.
void system_rig::take_invitation(const st_reg_incoming_session_info& invitation) {
  auto info = std::make_shared<kmsdk::in::service_create_info>();
  info->protocol = protocol_;
  info->values = options_.values;
  const st_session_params& p = invitation.params;
  info->params.import_list(p.custom.contents);
  info->headers.import_list(p.custom.headers);
  info->callee = {1, rig_text(p.local_user), rig_text(p.local_name)};
  info->caller = {info->headers.is_pstn() ? 0 : 1, rig_text(p.remote_user), rig_text(p.remote_name)};
  // The media part of a session request is laid out as call-session media
  // parameters (the C interface test holds the two layouts together).
  info->offer.assign(*reinterpret_cast<const st_session_media_params*>(&p.media));
  info->headers.get_param(info->token, "K-Token", "");
  info->headers.get_param(info->server_info, "K-Server-Info", "");
  info->headers.get_param(info->peer_user_agent, "K-Peer-User-Agent", "");
  info->invitation = invitation.session;
  info->refresher = invitation.refresher;
  // Clamped before the conversion to unsigned: a timer of -1 becomes 0, not 4294967295.
  info->refresh_interval = static_cast<uint32_t>(std::max(0, invitation.session_timer));
  auto service = std::make_shared<kmsdk::in::service>(info);
  const std::string conf_id = info->headers.get_conf_id();
  // A routed invitation gets no handle of its own and no on_incoming call. An id that matches no
  // conference falls through and is treated as an ordinary call. The check for empty matters
  // because conference_id() is also empty for a conference without a service.
  if (!conf_id.empty() && route_to_conference(conf_id, service)) return;

  auto handle = std::make_unique<kmsdk::incoming_session>();
  handle->set_service(service, &queue_);
  handle->start();
  // Taken before the handle is moved into owned_; the move passes on the pointer and leaves the
  // object where it is, so the reference stays valid.
  kmsdk::incoming_session& call = *handle;
  add_call({handle.get(), handle->get_queue()});
  owned_.push_back(std::move(handle));
  give_default_media(call);
  // Comes last, so whatever the application posts to the call queues up behind the default media.
  if (on_incoming) on_incoming(call);
}

kmsdk::media_info_ptr system_rig::call_audio() const {
  auto audio = default_audio_media();
  audio->capture_devices = options_.audio_capture;
  audio->render_devices = options_.audio_render;
  return audio;
}

std::string system_rig::conference_id(kmsdk::conference_session& conference) {
  return conference.service() ? conference.service()->conference_id() : std::string();
}

bool system_rig::route_to_conference(const std::string& conf_id, const std::shared_ptr<kmsdk::in::service>& call) {
  for (const auto& owned : owned_) {
    // Gives null for incoming and outgoing handles, which the next check skips.
    auto* conference = dynamic_cast<kmsdk::conference_session*>(owned.get());
    if (!conference || conference_id(*conference) != conf_id) continue;
    kmsdk::fsm::event::conf::add_incoming e;
    e.call = kmsdk::fsm::event::conf::make_incoming_call(call);
    e.values = options_.values;
    e.media = {call_audio()};
    conference->post(e);
    return true;
  }
  return false;
}

// A call the application places: bound to the parent queue, kept, started,
// given the default media and initiated.
template <class Handle, class Service>
Handle& system_rig::start_placed(std::shared_ptr<Service> service) {
  auto handle = std::make_unique<Handle>();
  handle->set_service(std::move(service), &queue_);
  Handle& call = *handle;
  add_call({handle.get(), handle->get_queue()});
  owned_.push_back(std::move(handle));
  call.start();
  give_default_media(call);
  // Posted after the devices and media, so the call has them queued ahead of its start.
  call.post(kmsdk::fsm::event::api::initiate_outgoing_session());
  return call;
}

kmsdk::conference_session& system_rig::place_conference(const std::string& called_id) {
  auto info = std::make_shared<kmsdk::conf::service_create_info>();
  info->protocol = protocol_;
  info->values = options_.values;
  info->own_thread = true;
  info->local_user = options_.user;
  info->local_display = options_.user;
  info->remote_user = called_id;
  info->remote_display = called_id;
  // A snapshot of the login state; a login that comes later reaches the call through
  // post_to_calls().
  info->logged_in = logged_in_;
  return start_placed<kmsdk::conference_session>(std::make_shared<kmsdk::conf::service>(info));
}

void system_rig::give_default_media(kmsdk::session_base& call) {
  namespace api = kmsdk::fsm::event::api;
  api::set_default_devices audio_devices;
  audio_devices.media_type = 1;
  audio_devices.capture = options_.audio_capture;
  audio_devices.render = options_.audio_render;
  call.post(audio_devices);
  // Names no devices: the video defaults are posted with both lists as constructed.
  api::set_default_devices video_devices;
  video_devices.media_type = 2;
  call.post(video_devices);
  api::set_media media;
  media.session = &call;
  media.enable = 1;
  // The application names the devices of the call's audio itself.
  media.media = call_audio();
  call.post(media);
  // Must follow set_media, since it commits the media set there.
  call.post(api::update_media(2, &call));
}

kmsdk::outgoing_session& system_rig::place_call(const std::string& called_id) {
  auto info = std::make_shared<kmsdk::out::service_create_info>();
  info->protocol = protocol_;
  info->values = options_.values;
  info->own_thread = true;
  info->party = {1, options_.user, options_.user, ""};
  info->call_kind = 1;
  info->called_id = called_id;
  info->called_display = called_id;
  info->logged_in = logged_in_;
  info->fill_identities();
  return start_placed<kmsdk::outgoing_session>(std::make_shared<kmsdk::out::service>(info));
}

// Forwarding ends before the handle is stopped and destroyed, so calls_ never keeps a dangling
// pointer. For a session the rig does not own, only the forwarding entry goes.
void system_rig::release_call(kmsdk::session_base* session) {
  remove_call(session);
  for (auto it = owned_.begin(); it != owned_.end(); ++it) {
    if (it->get() != session) continue;
    (*it)->stop();
    // Erasing invalidates the iterator, hence the return right after it.
    owned_.erase(it);
    return;
  }
}

void system_rig::post_to_calls(const kmsdk::fsm::event::streg::login_ok& e) {
  for (const auto& c : calls_)
    if (c.queue) c.queue->post(e);
}

void system_rig::handle(int id, const kcl::smx::event& e) {
  namespace ev = kmsdk::fsm::event;
  if (id == ev::streg::login_ok::id) {
    // Set before forwarding and before on_event, so both see the rig as logged in.
    logged_in_ = true;
    post_to_calls(static_cast<const ev::streg::login_ok&>(e));
  } else if (id == ev::notify_session_state::id) {
    const auto& s = static_cast<const ev::notify_session_state&>(e);
    if (s.state == 5) {
      for (const auto& c : calls_) {
        // Matches by handle address, so only the call that reported state 5 is acknowledged, and
        // only if it was added with a queue.
        if (c.session != s.session || !c.queue) continue;
        ev::api::connect_ack ack;
        ack.session = s.session;
        c.queue->post(std::move(ack));
      }
    }
  }
  // Runs after the loops over calls_ have ended, so the observer may add or release calls here.
  if (on_event) on_event(e, id);
}

void system_rig::pump() {
  if (on_pump) on_pump();
  fnd::RunLoop::main().runFor(fnd::Ms(10));
  if (challenged_ && reg_) {
    // Cleared before answering, so a later challenge sets it anew and gets its own answer.
    challenged_ = false;
    st_auth_response auth;
    st_reg_auth_response(reg_, &auth);
  }
  // Draining after the run loop means that reports posted in this turn are handled in the same
  // turn.
  bool closed = false;
  while (auto h = queue_.pop(closed)) handle(h->id(), h->held());
}

bool system_rig::pump_until(const std::function<bool()>& done, int timeout_ms) {
  // The condition is tested before the clock: if it already holds, nothing is pumped. The last
  // turn may overrun the limit slightly, and done() is asked once more so that its result still
  // counts.
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (!done() && std::chrono::steady_clock::now() < end) pump();
  return done();
}

}  // namespace callrig
