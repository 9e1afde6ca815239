// Entry and exit actions and in-place handlers of the incoming call's states.
#include "incoming_states.h"

#include <algorithm>
#include <cinttypes>
#include <cstring>
#include <ctime>

#include "kcl/log.h"
#include "kmsdk/incall_states.h"

namespace kmsdk::fsm::event::api {

set_ringing_info::set_ringing_info(ringing_info_list l) : list(std::move(l)) {
  if (!list.empty())
    kcl_log_info("kmsdk", "kmsdk::fsm::event::api::set_ringing_info", "device=[%s], path=[%s]",
                 list.front().device.device_name.c_str(), list.front().path.c_str());
}

}  // namespace kmsdk::fsm::event::api

namespace kmsdk::in::fsm {
namespace {

constexpr const char* kCat = "kmsdk";
constexpr const char* kLog = "in";

void log_on_event(const char* context, const system* s, const kcl::smx::event& e) {
  kcl_log_info(kCat, context, "on_event: %s, system=[0x%" PRIxPTR "]", e.name(),
               reinterpret_cast<uintptr_t>(static_cast<const void*>(s)));
}

int64_t now_seconds() { return static_cast<int64_t>(std::time(nullptr)); }

// The id of an event of the session layer's table, by its name; 0 for the
// framework's own events.
int table_id_of(const kcl::smx::event& e) {
  for (const auto& entry : kmsdk::fsm::event_table)
    if (std::strcmp(entry.name, e.name()) == 0) return entry.id;
  return 0;
}

void accept_when_ready(system* s) {
  if (s->streams_ready()) s->accept();
}

}  // namespace

// ---- handlers shared by the states ----

void base::on_event(system* s, const ev::media_error& e) { ss::base_shared::on_media_error(*s, e); }
void base::on_event(system* s, const ev::update_settings& e) { ss::base_shared::on_update_settings(*s, e); }
void base::on_event(system* s, const ev::stream_destroyed& e) { log_on_event(__PRETTY_FUNCTION__, s, e); }
void base::on_event(system* s, const ev::api::set_default_devices& e) {
  ss::base_shared::on_set_default_devices(*s, e);
}
void base::on_event(system* s, const ev::api::set_media& e) { ss::base_shared::on_set_media(*s, e); }
void base::on_event(system* s, const ev::api::update_media& e) {
  log_on_event(__PRETTY_FUNCTION__, s, e);
  s->commit_media();
  s->report_info(44);
}
void base::on_event(system* s, const ev::api::get_call_stats& e) { ss::base_shared::on_get_call_stats(*s, e); }
void base::on_event(system* s, const ev::api::video_render& e) { log_on_event(__PRETTY_FUNCTION__, s, e); }
void base::on_event(system* s, const ev::api::keep_snapshot& e) { ss::base_shared::on_keep_snapshot(*s, e); }
void base::on_event(system* s, const ev::api::free_snapshot& e) { log_on_event(__PRETTY_FUNCTION__, s, e); }
void base::on_event(system* s, const ev::streg::login_ok& e) { log_on_event(__PRETTY_FUNCTION__, s, e); }
void base::on_event(system* s, const ev::rmnet::connection_status& e) { log_on_event(__PRETTY_FUNCTION__, s, e); }
void base::on_event(system* s, const ev::rmnet::comp_status& e) { log_on_event(__PRETTY_FUNCTION__, s, e); }
void base::on_event(system* s, const ev::rmch::channel_error& e) { ss::base_shared::on_channel_error(*s, e); }
void base::on_event(system* s, const ev::rmch::dtmf& e) { ss::base_shared::on_dtmf(*s, e); }

void presenting_states::on_video_render(system* s, const ev::api::video_render& e) {
  log_on_event(__PRETTY_FUNCTION__, s, e);
}

void presenting_states::on_remote_custom_msg(system* s, const ev::sts::remote_custom_msg& e) {
  ss::connected_states_shared::on_remote_custom_msg(*s, e);
}

void accept_internal_update(system* s, const ev::api::update_media& e) {
  log_on_event(__PRETTY_FUNCTION__, s, e);
  ss::base_shared::accept_internal_update(*s, e);
}

void store_connection_info(system* s, const ev::rmnet::connection_info& e) {
  s->update_stream_connection_info(!e.remote, e.stream, e.info);
}

// ---- set-up states ----

start::start(system* s) : trace(kCat, kLog, name, s) {}

void start::on_event(system* s, const ev::api::set_ringing_info& e) {
  log_on_event(__PRETTY_FUNCTION__, s, e);
  s->store_ringing_info(e.list);
}

startup::startup(system* s, const ev::api::start& e) : trace(kCat, kLog, name, s, e) { s->record_pstn_caller_info(); }

void startup::on_event(system* s, const ev::api::set_ringing_info& e) {
  log_on_event(__PRETTY_FUNCTION__, s, e);
  s->store_ringing_info(e.list);
}

alerting::alerting(system* s, const ev::api::incoming_ack& e) : trace(kCat, kLog, name, s, e), sys(s) {
  st_session_media_params params{};
  if (s->signalling_handle()) st_session_ring_incoming(s->signalling_handle(), &params);
  s->start_ringing();
  s->report_state(3);
  // While the call rings, its audio lines are built and discover their local
  // candidates, so that an accept finds them ready. This needs a relay token
  // of the invitation's for every line (an allocation of the call server's
  // is only asked for once the call is accepted); a call with video waits
  // for the accept, so that no camera is taken before the user answers.
  // Media committed while it rings drop or update these lines as any commit
  // does; a line still missing is built at the accept.
  const bool audio_only = std::all_of(s->media.begin(), s->media.end(),
                                      [](const media_info_ptr& m) { return m && m->media_type == 1; });
  if (!s->media.empty() && audio_only && s->relay_tokens.size() >= s->media.size()) s->create_pending_streams();
}

// The sound players' devices are kept for the answer's audio line; every
// way out but the answer lets them go (decline, hangup, the release, final).
alerting::~alerting() { sys->stop_ringing_for_answer(); }

void alerting::on_event(system* s, const ev::api::set_ringing_info& e) {
  log_on_event(__PRETTY_FUNCTION__, s, e);
  s->stop_ringing();
  s->store_ringing_info(e.list);
  s->start_ringing();
}

void alerting::on_event(system* s, const ev::api::ringer_cmd& e) {
  log_on_event(__PRETTY_FUNCTION__, s, e);
  // Ringing again replaces the players that still play: two commands in a
  // row must not play every sound twice.
  s->stop_ringing();
  if (e.command == 0) {
    s->report_info(41);
    return;
  }
  s->start_ringing();
  s->report_info(42);
}

void alerting::on_event(system* s, const ev::rmnet::connection_info& e) {
  log_on_event(__PRETTY_FUNCTION__, s, e);
  store_connection_info(s, e);
}

wait_allocation_info::wait_allocation_info(system* s, const ev::api::accept_incoming& e)
    : trace(kCat, kLog, name, s, e) {
  // The invitation's tokens serve when there is one for every media entry;
  // only when they are short is a relay allocation asked for.
  if (s->relay_tokens.size() >= s->media.size() || s->request_allocation()) {
    s->create_pending_streams();
    s->queue.post(ev::go_next());
  }
}

void wait_allocation_info::on_event(system* s, const ev::rmnet::connection_info& e) {
  log_on_event(__PRETTY_FUNCTION__, s, e);
  store_connection_info(s, e);
}

accepting::accepting(system* s, const ev::sts::allocation_info& e) : trace(kCat, kLog, name, s, e) {
  s->set_allocation_info(e.tokens, e.user_agent, e.pstn != 0);
  s->create_pending_streams();
  accept_when_ready(s);
}

accepting::accepting(system* s, const ev::go_next& e) : trace(kCat, kLog, name, s, e) { accept_when_ready(s); }

void accepting::on_event(system* s, const ev::rmnet::connection_info& e) {
  log_on_event(__PRETTY_FUNCTION__, s, e);
  store_connection_info(s, e);
  accept_when_ready(s);
}

decline::decline(system* s, const ev::api::decline_incoming& e) : trace(kCat, kLog, name, s, e) {
  s->stop_ringing();
  s->reject(e.cause);
}
decline::decline(system* s, const ev::api::hangup& e) : trace(kCat, kLog, name, s, e) {
  s->stop_ringing();
  s->reject(st_reject_declined);
}
decline::decline(system* s, const ev::sts::allocation_failed& e) : trace(kCat, kLog, name, s, e) {
  s->stop_ringing();
  s->reject(st_reject_unavailable);
}

// ---- answered ----

void call_states::enter_connect_ack(system* s, const ev::sts::accept_ack&) {
  s->start_time = now_seconds();
  s->remove_unmatched_streams();
  // A call left without an audio line has nothing to take the ringing's
  // devices over.
  if (std::none_of(s->streams.begin(), s->streams.end(), [](const media_stream_ptr& m) {
        return m->allocation.media && m->allocation.media->media_type == 1;
      }))
    s->ring_devices.clear();
  s->notify_connected({}, {});
}

void ringtone_handler::on_event(system* s, const ev::api::set_session_ringtone& e) {
  log_on_event(__PRETTY_FUNCTION__, s, e);
  s->info->ringtone_path = e.path;
}

// ---- ending ----

hangup::hangup(system* s, const ev::api::hangup& e) : trace(kCat, kLog, name, s, e) {
  s->stop_ringing();
  // A hang-up while the answer waits for the call's media (the invitation
  // not answered yet) declines the invitation: the signalling session,
  // still presenting it, takes no release, and the call would stay up.
  if (!s->answered) {
    s->reject(st_reject_declined);
    return;
  }
  if (s->signalling_handle()) st_session_local_release(s->signalling_handle());
}

void hangup::on_any_event(system*, const kcl::smx::event& e) {
  const int id = table_id_of(e);
  if (id >= 3003 && id <= 3026) return;
  kcl_log_info(kCat, __PRETTY_FUNCTION__, "unexpected event id=[%s]", e.name());
}

void play_disconnect_base::on_any_event(system*, const kcl::smx::event& e) {
  kcl_log_info(kCat, __PRETTY_FUNCTION__, "ignored event id=[%s]", e.name());
}

play_disconnect::play_disconnect(system* s, const ev::sts::released& e)
    : trace(kCat, kLog, "play_disconnect_base", s, e), sys(s) {
  s->stop_ringing();
  s->end_time = now_seconds();
  s->queue.post(ev::play_disconnect_done());
  s->report_end(4, &e);
}

play_disconnect::~play_disconnect() { sys->release_stream_players(); }

final::final(system* s, const ev::api::stop& e) : trace(kCat, kLog, "final_base", s, e) { finish(s, 0); }
final::final(system* s, const ev::play_disconnect_done& e) : trace(kCat, kLog, "final_base", s, e) { finish(s, 0); }
final::final(system* s, const ev::sts::released& e) : trace(kCat, kLog, "final_base", s, e) { finish(s, 4, &e); }
final::final(system* s, const ev::streg::login_failed& e) : trace(kCat, kLog, "final_base", s, e) { finish(s, 2); }
final::final(system* s, const ev::action_error& e) : trace(kCat, kLog, "final_base", s, e) { finish(s, 5); }

void final::finish(system* s, int32_t end_kind, const ev::sts::released* release) {
  try {
    if (end_kind != 0) s->report_end(end_kind, release);
    s->stop();
  } catch (const std::exception& x) {
    kcl_log_error(kCat, __PRETTY_FUNCTION__, "stop failed: %s", x.what());
  } catch (...) {
    kcl_log_error(kCat, __PRETTY_FUNCTION__, "%s", "stop failed");
  }
  s->complete();
}

void final::on_event(system* s, const ev::api::stop& e) { log_on_event(__PRETTY_FUNCTION__, s, e); }
void final::on_event(system* s, const ev::api::keep_snapshot& e) { log_on_event(__PRETTY_FUNCTION__, s, e); }

void final::on_event(system* s, const reg_cb& e) {
  log_on_event(__PRETTY_FUNCTION__, s, e);
  e.completion->complete();
}

void final::on_event(system* s, const ev::api::get_call_stats& e) {
  log_on_event(__PRETTY_FUNCTION__, s, e);
  if (e.length) *e.length = 0;
  if (e.buffer && e.size > 0) std::memset(e.buffer, 0, e.size);
  if (e.completion) e.completion->complete();
}

void final::on_any_event(system*, const kcl::smx::event& e) {
  kcl_log_info(kCat, __PRETTY_FUNCTION__, "unexpected event id=[%s]", e.name());
}

}  // namespace kmsdk::in::fsm

namespace kmsdk::in {

machine::~machine() {
  if (!thread_started_) return;
  queue().close();
  thread_done_.wait(-1);
}

void machine::start_thread(int thread_flag) {
  thread_started_ = true;
  start(thread_flag);
}

void machine::delete_current_state() {
  state_machine_th::delete_current_state();
  thread_done_.set();
}

bool machine::process_events() {
  return incall::process_ending_failed_entries(*this, [this] { return state_machine_th::process_events(); });
}

}  // namespace kmsdk::in
