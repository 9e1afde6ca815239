// Session handles: the object through which the application and the SDK
// system reach one call. A handle is bound to its call's service, starts and
// stops it, and registers a forwarding callback through which the call's
// reports reach the parent (the SDK system, a conference or a mixer) with
// the handle written into them.
#pragma once

#include <cstdint>
#include <ctime>
#include <memory>

#include "kcl/log.h"
#include "kcl/sf/events.h"
#include "kcl/sf/service.h"
#include "kmsdk/events.h"

namespace kmsdk {

class session_base {
 public:
  session_base() : last_state_time(static_cast<int64_t>(std::time(nullptr))) {}
  virtual ~session_base() = default;
  session_base(const session_base&) = delete;
  session_base& operator=(const session_base&) = delete;

  // 0 incoming, 1 outgoing, 2 conference.
  virtual int32_t get_kind() const = 0;
  // The call's queue; null, with an error line, while the handle is not bound
  // to a service (nothing can be posted to a call that does not exist yet).
  virtual kcl::smx::event_queue* get_queue() = 0;
  virtual kcl::sf::isystem* get_system() = 0;
  virtual bool is_pstn() const = 0;
  virtual void start() = 0;
  virtual void stop() = 0;

  // Posts `e` to the call; false when unbound or the queue is closed.
  template <class E>
  bool post(const E& e) {
    kcl::smx::event_queue* q = get_queue();
    return q && q->post(e);
  }

  int32_t last_state = 0;
  int64_t last_state_time;
  bool flags[3] = {false, false, false};
};

namespace detail {

void log_unbound_session(const void* handle);

template <class E>
void repost_report(void* data, session_base* handle, kcl::smx::event_queue* parent) {
  E copy(*static_cast<const E*>(data));
  copy.session = handle;
  parent->post(std::move(copy));
}

// Copies the report of `code` into its event, stamps the handle into it and
// posts it to the parent. Codes from 14 on are ignored.
inline void forward_report(int code, void* data, session_base* handle, kcl::smx::event_queue* parent) {
  namespace ev = fsm::event;
  if (!parent || !data) return;
  switch (code) {
    case cb_session_state: return repost_report<ev::notify_session_state>(data, handle, parent);
    case cb_session_info: return repost_report<ev::notify_session_info>(data, handle, parent);
    case cb_session_audio_event: return repost_report<ev::notify_session_audio_event>(data, handle, parent);
    case cb_call_stats: return repost_report<ev::notify_call_stats>(data, handle, parent);
    case cb_session_incoming_dtmf: return repost_report<ev::notify_session_incoming_dtmf>(data, handle, parent);
    case cb_sound_board_status: return repost_report<ev::notify_sound_board_status>(data, handle, parent);
    case cb_sound_track_status: return repost_report<ev::notify_sound_track_status>(data, handle, parent);
    case cb_sound_track_streaming_status:
      return repost_report<ev::notify_sound_track_streaming_status>(data, handle, parent);
    case cb_sound_track_streaming_pos:
      return repost_report<ev::notify_sound_track_streaming_pos>(data, handle, parent);
    case cb_pstn_billing: return repost_report<ev::notify_pstn_billing>(data, handle, parent);
    case cb_send_message: return repost_report<ev::notify_send_message>(data, handle, parent);
    case cb_remote_message: return repost_report<ev::notify_remote_message>(data, handle, parent);
    case cb_call_forward: return repost_report<ev::notify_call_forward>(data, handle, parent);
    case cb_remote_video_snapshot: return repost_report<ev::notify_remote_video_snapshot>(data, handle, parent);
    default: return;
  }
}

}  // namespace detail

// The handle of a call service S (a kcl::sf service whose machine takes
// api::start and api::stop and completes its system when it has finished).
template <class S, int Kind>
class session : public session_base {
 public:
  using registration = kcl::cbitem<kcl::sf::callback_fn>;

  session() = default;
  ~session() override {
    if (!stopped_ && service_) stop_service();
    service_.reset();
  }

  int32_t get_kind() const override { return Kind; }

  kcl::smx::event_queue* get_queue() override {
    if (!service_) {
      detail::log_unbound_session(this);
      return nullptr;
    }
    return &service_->get_queue();
  }
  kcl::sf::isystem* get_system() override { return service_ ? service_->system_object() : nullptr; }
  bool is_pstn() const override {
    if constexpr (Kind == 2) {
      return false;
    } else if constexpr (requires(const S& s) { s.is_pstn(); }) {
      return service_ && service_->is_pstn();
    } else {
      return false;
    }
  }

  // Binds the handle. Outgoing and conference handles register their
  // forwarding callback at once; incoming handles when they start.
  void set_service(std::shared_ptr<S> service, kcl::smx::event_queue* parent) {
    parent_ = parent;
    service_ = std::move(service);
    if (Kind != 0 && service_) cookie_ = kcl::sf::register_callback(service_->handle(), &forward, this);
  }

  void start() override {
    if (!service_) {
      detail::log_unbound_session(this);
      return;
    }
    service_->get_queue().post(fsm::event::api::start());
  }

  // The first stop posts api::stop, waits until the call has finished, then
  // removes the forwarding callback; later stops do nothing.
  void stop() override {
    if (stopped_) return;
    stop_service();
  }

  bool stopped() const { return stopped_; }
  const registration* cookie() const { return cookie_; }
  S* service() const { return service_.get(); }
  kcl::smx::event_queue* parent_queue() const { return parent_; }

 protected:
  static void forward(int code, void* data, void* context) {
    auto* self = static_cast<session*>(context);
    detail::forward_report(code, data, self, self->parent_);
  }

  void stop_service() {
    stopped_ = true;
    if (!service_) return;
    // A call whose machine was never started has nobody to take the stop:
    // waiting for it would never end.
    if constexpr (requires(const S& s) { s.machine_started(); }) {
      if (!service_->machine_started()) return;
    }
    service_->get_queue().post(fsm::event::api::stop());
    service_->wait_for_completion(*service_->system_object(), -1);
    if (cookie_) {
      kcl::sf::unregister_callback(service_->handle(), cookie_);
      cookie_ = nullptr;
    }
  }

  bool stopped_ = false;
  kcl::smx::event_queue* parent_ = nullptr;
  std::shared_ptr<S> service_;
  registration* cookie_ = nullptr;
};

// An incoming call's handle: its start puts api::start at the front of the
// call's queue and its callback registration in front of that, so that the
// call's first report already reaches the parent.
template <class S>
class incoming_session_t : public session<S, 0> {
 public:
  void start() override {
    if (!this->service_) {
      detail::log_unbound_session(this);
      return;
    }
    S& s = *this->service_;
    s.get_queue().post(fsm::event::api::start(), true);
    kcl::sf::event::register_callback reg(s.category(), s.log_name(), &session<S, 0>::forward, this);
    s.get_queue().post(reg, true);
    if constexpr (requires { s.start_own_thread(); }) s.start_own_thread();
    if (s.await(*reg.completion)) this->cookie_ = reg.result->item.load();
  }
};

template <class S>
using outgoing_session_t = session<S, 1>;
template <class S>
using conference_session_t = session<S, 2>;

}  // namespace kmsdk
