// The conference's states: entry actions and handlers.
#include <cinttypes>
#include <ctime>

#include "conference/conference_states.h"
#include "kcl/log.h"

namespace kmsdk::conf::fsm {

namespace {

constexpr const char* kConfStates = "conf";

uintptr_t conf_address(const void* p) { return reinterpret_cast<uintptr_t>(p); }

void conf_event_line(const char* form, const kcl::smx::event& e, const system* s) {
  kcl_log_info("kmsdk", kConfStates, form, e.name(), conf_address(s));
}

// Each of these forms must take the event name first and the address second, the order in which
// conf_event_line passes them.
constexpr const char* kOnEvent = "on_event: %s, system=[0x%" PRIxPTR "]";
constexpr const char* kOnEventKmsdk = "on_event: %s, kmsdk::system=[0x%" PRIxPTR "]";
constexpr const char* kOnEventConnected = "on_event: %s, conf::fsm::connected::system=[0x%" PRIxPTR "]";

void record_end_time(system* s) { s->end_time = static_cast<int64_t>(std::time(nullptr)); }

// Notes the sub-call's end or stop; reports of other sessions change nothing.
void note_sub_call_report(system* s, const cev::notify_session_state& e) {
  // The null test matters when there is no sub-call: without it a report naming no session would
  // equal the null sub_call and count as its end.
  if (e.session && e.session == s->sub_call.get() && (e.state == 10 || e.state == 11)) s->sub_call_finished = true;
}

// Once the sub-call has finished during its release, the conference finishes.
void finish_after_sub_call(system* s) {
  // Called both on entering the release and after each report there, so the flag keeps the finish
  // event from being posted twice.
  if (!s->sub_call_finished || s->finish_posted) return;
  s->finish_posted = true;
  s->own_queue().post(cev::conf::out_sess_finished());
}

// The sub-call's end is noted before the report goes to the application. The entry form must take
// the address and then the state.
void pass_report_on(system* s, const char* form, const char* entry, const cev::notify_session_state& e) {
  conf_event_line(form, e, s);
  kcl_log_info("kmsdk", kConfStates, entry, conf_address(s), e.state);
  note_sub_call_report(s, e);
  s->pass_on(e);
}

constexpr const char* kStartupEntry = "Enter process_out_session_state(), system=[%" PRIuPTR "], State=<%d>";

}  // namespace

#define CONF_TRACE(state) trace("kmsdk", kConfStates, state, s, e)

// The media is kept in the conference and also sent to the sub-call. The forwarded event is a new
// one without the session, which names the conference and not the sub-call.
void media_requests::on_event(system* s, const cev::api::set_media& e) {
  conf_event_line(kOnEvent, e, s);
  s->set_media(e.enable != 0, e.media);
  // The sub-call carries the conference's media: without it the sub-call
  // would offer nothing and fail.
  cev::api::set_media forwarded;
  forwarded.enable = e.enable;
  forwarded.media = e.media;
  s->post_to_sub_call(forwarded);
}

// Sends a fresh request with the value 2; nothing from the incoming event is carried over.
void media_requests::on_event(system* s, const cev::api::update_media& e) {
  conf_event_line(kOnEvent, e, s);
  s->post_to_sub_call(cev::api::update_media(2));
}

st_start::st_start(system* s) : trace("kmsdk", kConfStates, "start", s) {}

// The sub-call, if there is one, is started before the application hears of state 1.
st_startup::st_startup(system* s, const cev::api::start& e) : CONF_TRACE("startup") {
  cev::notify_session_state started;
  started.state = 1;
  if (s->sub_call) s->sub_call->start();
  s->pass_on(started);
}

void st_startup::on_event(system* s, const cev::notify_session_state& e) {
  pass_report_on(s, kOnEventKmsdk, kStartupEntry, e);
}

st_sess_connecting::st_sess_connecting(system* s, const cev::api::initiate_outgoing_session& e)
    : CONF_TRACE("sess_connecting") {
  // Without a login the state is entered all the same, but the sub-call is not asked to place the
  // call.
  if (s->info->logged_in) s->post_to_sub_call(cev::api::initiate_outgoing_session());
}

void st_sess_connecting::on_event(system* s, const cev::notify_session_state& e) {
  pass_report_on(s, kOnEventKmsdk, kStartupEntry, e);
}

st_connected::st_connected(system* s, const cev::api::connect_ack& e) : CONF_TRACE("connected") {
  cev::api::connect_ack ack;
  ack.session = e.session;
  ack.flag = e.flag;
  s->post_to_sub_call(ack);
}

// Stricter than the other states: a report that does not come from the sub-call is logged and
// dropped. An end (state 10) is not passed on but becomes a hangup of the whole conference; other
// states go to the application.
void st_connected::on_event(system* s, const cev::notify_session_state& e) {
  conf_event_line(kOnEventKmsdk, e, s);
  kcl_log_info("kmsdk", kConfStates, kStartupEntry, conf_address(s), e.state);
  if (!e.session || e.session != s->sub_call.get()) {
    kcl_log_error("kmsdk", kConfStates, "%s",
                  "conf::kmsdk::conf::system::process_out_session_state() - Invalid Session");
    return;
  }
  note_sub_call_report(s, e);
  if (e.state == 10) {
    // Tells st_sess_release that the other side ended the call, so it reports the end itself and
    // sends no hangup to the sub-call.
    s->sub_call_ended = true;
    s->own_queue().post(cev::api::hangup());
    return;
  }
  s->pass_on(e);
}

// A remote update is accepted here and changes nothing.
void st_connected::on_event(system*, const cev::sts::remote_update&) {}

void st_connected::on_event(system* s, const cev::conf::mixer_status& e) { conf_event_line(kOnEventConnected, e, s); }

// Hands the incoming call to the mixer's queue as a new event. Without a mixer the request is
// dropped after the log line.
void st_connected::on_event(system* s, const cev::conf::add_incoming& e) {
  conf_event_line(kOnEvent, e, s);
  if (!s->mixer) return;
  if (s->mixer->signature != kcl::sf::service_signature) {
    kcl_log_error("kmsdk", kConfStates, "%s", "the service is corrupted");
  }
  cev::conf::add_incoming forwarded;
  forwarded.call = e.call;
  forwarded.values = e.values;
  forwarded.media = e.media;
  s->mixer->get_queue().post(forwarded);
}

// A hangup first takes down the mixer alone. The sub-call is left until mixer_finished leads to
// st_sess_release.
st_mixer_release::st_mixer_release(system* s, const cev::api::hangup&) : trace("kmsdk", kConfStates, "hangup", s) {
  s->stop_mixer();
  s->leave_mixer();
}

// A stop takes down mixer and sub-call together. stop_requested is set first and later keeps
// st_final from reporting an end.
st_mixer_release::st_mixer_release(system* s, const cev::api::stop&) : trace("kmsdk", kConfStates, "hangup", s) {
  s->stop_requested = true;
  s->stop();
}

void st_mixer_release::on_event(system* s, const cev::notify_session_state& e) {
  pass_report_on(s, kOnEventConnected,
                 "Enter process_out_session_mixer_release_state(), system=[%" PRIuPTR "], State=<%d>", e);
}

// The release is already under way, so the stop is just noted; the waiting caller is let go when
// st_final calls complete().
void st_mixer_release::on_event(system* s, const cev::api::stop& e) {
  conf_event_line(kOnEvent, e, s);
  s->stop_requested = true;
}

// If the sub-call ended by itself, the end is reported with kind 4, and since st_connected already
// noted the finish, the finish event is posted at once. Otherwise the sub-call is told to hang up,
// and the finish waits for its state 10 or 11.
st_sess_release::st_sess_release(system* s, const cev::conf::mixer_finished& e) : CONF_TRACE("hangup") {
  if (s->sub_call_ended) {
    // Must come before report_end, which works out the duration from end_time.
    record_end_time(s);
    s->report_end(4);
  } else {
    s->post_to_sub_call(cev::api::hangup());
  }
  finish_after_sub_call(s);
}

// pass_report_on notes a finished sub-call, so the check after it has to follow in this order.
void st_sess_release::on_event(system* s, const cev::notify_session_state& e) {
  pass_report_on(s, kOnEventConnected,
                 "Enter process_out_session_sess_release_state(), system=[%" PRIuPTR "], State=<%d>", e);
  finish_after_sub_call(s);
}

// Entered by a stop: nothing is reported to the application, and complete() lets the caller of
// service::stop go on.
st_final::st_final(system* s, const cev::api::stop& e) : CONF_TRACE("final") {
  record_end_time(s);
  s->stop();
  s->complete();
}

st_final::st_final(system* s, const cev::api::hangup& e) : CONF_TRACE("final") {
  record_end_time(s);
  s->stop();
  s->report_end(6);
  s->complete();
}

st_final::st_final(system* s, const cev::conf::out_sess_finished& e) : CONF_TRACE("final") {
  record_end_time(s);
  s->stop();
  // report_end does nothing if the end was already reported, so after a sub-call that ended by
  // itself the application keeps kind 4 and gets no second report with 6.
  if (!s->stop_requested) s->report_end(6);
  s->complete();
}

void st_final::on_event(system* s, const cev::api::stop& e) {
  conf_event_line(kOnEvent, e, s);
  s->stop();
  // A stop must always end its wait, also when an earlier completion was
  // already taken.
  s->complete();
}

// Late events, such as a mixer report arriving after the end, are logged and change nothing.
void st_final::on_any_event(system*, const kcl::smx::event& e) {
  kcl_log_info("kmsdk", kConfStates, "the final state: unexpected event id=[%s]", e.name());
}

#undef CONF_TRACE

}  // namespace kmsdk::conf::fsm
