// Entry and exit actions of the SDK system's states.
#include <cinttypes>
#include <cstdint>

#include "kcl/log.h"
#include "kcl/types.h"
#include "system/system_states.h"

namespace kmsdk::fsm {

namespace {

// Does the work due on arrival in each state of the system's machine, with one constructor for
// each event that can lead there. A constructor records the new state in the shared system object,
// then calls the system or posts to its queue, and the resulting event drives the next transition.
// A failed login goes through relogin, which logs out, then relogin_timeout, which waits, and back
// to login. Counters such as challenges and relogin_attempts live in the system because the state
// objects are replaced at each transition. Timers belong to the state that waits on them and are
// dropped when it is left.
constexpr const char* kSysStatesCategory = "kmsdk";
constexpr const char* kSysStatesContext = "*";

// Code 1: the SDK's login state; code 3: the authentication result.
constexpr int kSysReportSystem = 1;
constexpr int kSysReportChallenge = 2;
// Sent with 2 when the service refused the login with reason 4, and with 1 for the other failures
// reported here.
constexpr int kSysReportAuthResult = 3;

// The registration service's refusal that is reported at once.
constexpr int32_t kSysLoginRefused = 4;

// The common part of every entry into login and relogin: the login request,
// or the logout before the next one.
void sys_states_enter_login(system* s) {
  // The state is set before the call, so code reached from login() already reads the new state.
  s->state = system_state::login;
  s->login();
}
void sys_states_enter_relogin(system* s) {
  s->state = system_state::relogin;
  s->logout();
}

}  // namespace

start::start(system* s) : trace(kSysStatesCategory, kSysStatesContext, "start", s) {
  s->state = system_state::start;
  s->on_start();
}

login::login(system* s, const ev::api::start& e) : trace(kSysStatesCategory, kSysStatesContext, "login", s, e) {
  // Only the application's own start reports status 1; logins entered after a relogin wait or a
  // network change do not repeat it.
  s->report_status(kSysReportSystem, 1);
  sys_states_enter_login(s);
}
login::login(system* s, const ev::relogin_timeout& e) : trace(kSysStatesCategory, kSysStatesContext, "login", s, e) {
  sys_states_enter_login(s);
}
login::login(system* s, const ev::api::network_changed& e)
    : trace(kSysStatesCategory, kSysStatesContext, "login", s, e) {
  sys_states_enter_login(s);
}
login::login(system* s, const ev::api::network_changed_force_relogin& e)
    : trace(kSysStatesCategory, kSysStatesContext, "login", s, e) {
  sys_states_enter_login(s);
}

challenge_reply::challenge_reply(system* s, const ev::streg::authenticating& e)
    : trace(kSysStatesCategory, kSysStatesContext, "challenge_reply", s, e) {
  s->state = system_state::challenge_reply;
  // Counts arrivals across state objects. From 0, the first and second arrivals give 1 and 2 and
  // ask the application; the third gives 3 and ends the attempt.
  if (++s->challenges > 2) {
    // The answer was refused twice: asking the application again would
    // only repeat it. The login ends as an authentication failure.
    kcl_log_info(kSysStatesCategory, kSysStatesContext, "%s", "the answered challenge was refused again");
    // The same event the timer would post, so both endings reach the one relogin constructor that
    // reports the failure. No timer is armed on this path.
    s->queue().post(ev::challenge_reply_timeout(), true);
    return;
  }
  // A local passed by address: the pointer is valid only until this constructor returns.
  tag_pod_string text = kcl::to_pod(e.challenge);
  s->report(kSysReportChallenge, &text);
  // The application may never answer: the login then ends as a failure.
  timer = std::make_unique<kcl::sf::event_timer<ev::challenge_reply_timeout>>(s->queue(), s->challenge_wait_ms, false);
}
challenge_reply::~challenge_reply() { timer.reset(); }

authenticate::authenticate(system* s, const ev::api::challenge_reply& e)
    : trace(kSysStatesCategory, kSysStatesContext, "authenticate", s, e) {
  s->state = system_state::authenticate;
  // The outcome comes back as an event: login_ok leads to idle, another authenticating back to
  // challenge_reply, a failure or network error to relogin.
  s->answer_challenge(e);
}

idle::idle(system* s, const ev::streg::login_ok& e) : trace(kSysStatesCategory, kSysStatesContext, "idle", s, e) {
  s->state = system_state::idle;
  s->on_login_ok(e);
  // The session table may be absent. The application gets status 2 last, after the system and the
  // sessions have been handed the login's data.
  if (s->sessions) s->sessions->forward_login_ok(e);
  s->report_status(kSysReportSystem, 2);
}

relogin::relogin(system* s, const ev::streg::login_failed& e)
    : trace(kSysStatesCategory, kSysStatesContext, "relogin", s, e) {
  sys_states_enter_relogin(s);
  // A refusal is tested first and reported whatever the attempt count. Other reasons stay silent
  // while relogin_attempts is 0 or 1 and are reported from 2 on.
  if (e.reason == kSysLoginRefused) {
    s->report_status(kSysReportAuthResult, 2);
  } else if (s->relogin_attempts >= 2) {
    s->report_status(kSysReportAuthResult, 1);
  }
}
relogin::relogin(system* s, const ev::streg::network_error& e)
    : trace(kSysStatesCategory, kSysStatesContext, "relogin", s, e) {
  sys_states_enter_relogin(s);
  if (s->relogin_attempts >= 2) s->report_status(kSysReportAuthResult, 1);
}
relogin::relogin(system* s, const ev::challenge_reply_timeout& e)
    : trace(kSysStatesCategory, kSysStatesContext, "relogin", s, e) {
  sys_states_enter_relogin(s);
  // No attempt threshold here: an unanswered or repeatedly refused challenge is reported the first
  // time.
  s->report_status(kSysReportAuthResult, 1);
}
relogin::relogin(system* s, const ev::api::network_changed& e)
    : trace(kSysStatesCategory, kSysStatesContext, "relogin", s, e) {
  sys_states_enter_relogin(s);
}
relogin::relogin(system* s, const ev::api::network_changed_force_relogin& e)
    : trace(kSysStatesCategory, kSysStatesContext, "relogin", s, e) {
  sys_states_enter_relogin(s);
}

relogin_timeout::relogin_timeout(system* s, const ev::streg::logout_ok& e)
    : trace(kSysStatesCategory, kSysStatesContext, "relogin_timeout", s, e) {
  s->state = system_state::relogin_timeout;
  create_timer(s);
}
relogin_timeout::~relogin_timeout() { timer.reset(); }

void relogin_timeout::create_timer(system* s) {
  kcl_log_info(kSysStatesCategory, kSysStatesContext, "*** the relogin attempt=[%d]",
               static_cast<int>(s->relogin_attempts));
  // Stays -1 when a proxy is configured. No timer is armed then, so this state does not end its
  // own wait; a network change still leads to login.
  int64_t delay = -1;
  if (s->config.proxy.type == 0) {
    delay = relogin_delay(s->config, static_cast<int>(s->relogin_attempts), s->random());
    timer = std::make_shared<kcl::sf::event_timer<ev::relogin_timeout>>(s->queue(), static_cast<int>(delay), false);
  }
  kcl_log_info(kSysStatesCategory, kSysStatesContext, "*** the relogin timeout=[%" PRId64 "]", delay);
}

shutdown::shutdown(system* s, const ev::api::stop& e)
    : trace(kSysStatesCategory, kSysStatesContext, "shutdown", s, e) {
  s->state = system_state::shutdown;
  // Armed before the sessions are ended, so sdk_stopped arrives even if some of them stay in the
  // table.
  timer = std::make_unique<kcl::sf::event_timer<ev::sdk_stopped>>(s->queue(), s->config.shutdown_delay, false);
  if (s->sessions && s->sessions->count() > 0) {
    s->sessions->end_every_session(s->queue(), s->config.shutdown_delay);
    // Sessions that did not stop in time left the table without a report.
    if (s->sessions->count() > 0) return;
  }
  // With no sessions left there is nothing to wait for. Leaving through the queue lets this
  // constructor finish before the state is replaced.
  s->queue().post(ev::sdk_stopped());
}
shutdown::~shutdown() { timer.reset(); }

final_state::final_state(system* s, const ev::sdk_stopped& e)
    : trace(kSysStatesCategory, kSysStatesContext, "final", s, e) {
  s->state = system_state::final_state;
  s->release_services();
  s->complete();
}
// A second stop during shutdown lands here and ends the wait for sessions early.
final_state::final_state(system* s, const ev::api::stop& e)
    : trace(kSysStatesCategory, kSysStatesContext, "final", s, e) {
  s->state = system_state::final_state;
  s->release_services();
  s->complete();
}

fatal_error::fatal_error(system* s, const ev::fatal_error& e)
    : trace(kSysStatesCategory, kSysStatesContext, "fatal_error", s, e) {
  // Only records the state; the way out is the application's stop, which leads to shutdown.
  s->state = system_state::fatal_error;
}

}  // namespace kmsdk::fsm
