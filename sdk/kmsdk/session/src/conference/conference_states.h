// The conference's machine: start, startup (the sub-call starts), connecting,
// connected (incoming calls go to the mixer), the mixer's release, the
// sub-call's release and final. Each constructor taking an event is the entry
// action for arrivals by that event.
//
// Beyond the bare table: the sub-call's end (state 10 or 11) during the
// sub-call's release finishes the conference, so a stopped or hung-up
// conference always reaches final; a stop in final completes again, so no
// stop can wait for ever; and the conference reports its end only once.
#pragma once

#include "kcl/sf/events.h"
#include "kcl/smx/state_machine_th.h"
#include "kcl/smx/state_trace.h"
#include "kmsdk/conference.h"

namespace kmsdk::conf::fsm {

namespace cev = ::kmsdk::fsm::event;
using kcl::smx::transition;
using conf_reg_cb = kcl::sf::event::register_callback;
using conf_unreg_cb = kcl::sf::event::unregister_callback;

struct st_startup;
struct st_sess_connecting;
struct st_connected;
struct st_mixer_release;
struct st_sess_release;
struct st_final;

// set_media and update_media, handled in every state but final.
struct media_requests {
  void on_event(system* s, const cev::api::set_media& e);
  void on_event(system* s, const cev::api::update_media& e);
};

#define KMSDK_CONF_BASE_EVENTS conf_reg_cb, conf_unreg_cb, cev::api::set_media, cev::api::update_media

struct st_start : media_requests {
  kcl::smx::state_trace trace;
  using transitions =
      kcl::smx::transitions<transition<cev::api::start, st_startup>, transition<cev::api::stop, st_final>>;
  using handled = kcl::smx::handles<KMSDK_CONF_BASE_EVENTS>;
  explicit st_start(system* s);
};

struct st_startup : media_requests {
  kcl::smx::state_trace trace;
  using transitions =
      kcl::smx::transitions<transition<cev::api::initiate_outgoing_session, st_sess_connecting>,
                            transition<cev::api::hangup, st_final>, transition<cev::api::stop, st_final>>;
  using handled = kcl::smx::handles<KMSDK_CONF_BASE_EVENTS, cev::notify_session_state>;
  st_startup(system* s, const cev::api::start& e);
  using media_requests::on_event;
  void on_event(system* s, const cev::notify_session_state& e);
};

struct st_sess_connecting : media_requests {
  kcl::smx::state_trace trace;
  using transitions =
      kcl::smx::transitions<transition<cev::api::connect_ack, st_connected>, transition<cev::api::hangup, st_final>,
                            transition<cev::api::stop, st_final>>;
  using handled = kcl::smx::handles<KMSDK_CONF_BASE_EVENTS, cev::notify_session_state>;
  st_sess_connecting(system* s, const cev::api::initiate_outgoing_session& e);
  using media_requests::on_event;
  void on_event(system* s, const cev::notify_session_state& e);
};

struct st_connected : media_requests {
  kcl::smx::state_trace trace;
  using transitions = kcl::smx::transitions<transition<cev::api::hangup, st_mixer_release>,
                                            transition<cev::api::stop, st_mixer_release>>;
  using handled = kcl::smx::handles<KMSDK_CONF_BASE_EVENTS, cev::notify_session_state, cev::sts::remote_update,
                                    cev::conf::mixer_status, cev::conf::add_incoming>;
  st_connected(system* s, const cev::api::connect_ack& e);
  using media_requests::on_event;
  void on_event(system* s, const cev::notify_session_state& e);
  void on_event(system* s, const cev::sts::remote_update& e);
  void on_event(system* s, const cev::conf::mixer_status& e);
  void on_event(system* s, const cev::conf::add_incoming& e);
};

struct st_mixer_release : media_requests {
  kcl::smx::state_trace trace;
  using transitions = kcl::smx::transitions<transition<cev::conf::mixer_finished, st_sess_release>>;
  using handled = kcl::smx::handles<KMSDK_CONF_BASE_EVENTS, cev::notify_session_state, cev::api::stop>;
  st_mixer_release(system* s, const cev::api::hangup& e);
  st_mixer_release(system* s, const cev::api::stop& e);
  using media_requests::on_event;
  void on_event(system* s, const cev::notify_session_state& e);
  void on_event(system* s, const cev::api::stop& e);
};

struct st_sess_release : media_requests {
  kcl::smx::state_trace trace;
  using transitions =
      kcl::smx::transitions<transition<cev::conf::out_sess_finished, st_final>, transition<cev::api::stop, st_final>>;
  using handled = kcl::smx::handles<KMSDK_CONF_BASE_EVENTS, cev::notify_session_state>;
  st_sess_release(system* s, const cev::conf::mixer_finished& e);
  using media_requests::on_event;
  void on_event(system* s, const cev::notify_session_state& e);
};

struct st_final {
  kcl::smx::state_trace trace;
  // A late registration completes too: its caller waits for it.
  using handled = kcl::smx::handles<conf_reg_cb, conf_unreg_cb, cev::api::stop, kcl::smx::any_event>;
  st_final(system* s, const cev::api::stop& e);
  st_final(system* s, const cev::api::hangup& e);
  st_final(system* s, const cev::conf::out_sess_finished& e);
  void on_event(system* s, const cev::api::stop& e);
  void on_any_event(system* s, const kcl::smx::event& e);
};

#undef KMSDK_CONF_BASE_EVENTS

using machine = kcl::smx::state_machine_th<system, st_start>;

}  // namespace kmsdk::conf::fsm
