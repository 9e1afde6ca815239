/*
 * Does the work behind the registration states: it finds a server, drives the signalling service,
 * runs the timers and reports to the owner. A login runs from set_login through
 * prepare_server_list and add_resolution to reset_login_params, which picks address and port, and
 * then start_protocol_register. Timers, lookups and failed sends do not change state themselves;
 * they post events, and the machine decides what follows. set_protocol_handle and attach_protocol
 * have to come first, because signalling calls use m_ProtocolHandle and timers are aimed at
 * m_Service. After a successful login take_register_ok must run before handle_register_ok, which
 * works with the values it stores.
 */
#include "system.h"

#include <algorithm>
#include <cinttypes>
#include <random>
#include <type_traits>

#include "fnd/clock.h"
#include "kcl/callstat.h"
#include "kcl/exception.h"
#include "kcl/settings.h"
#include "kcl/sf/service.h"

namespace st_reg {

namespace {

// All settings touched here, read or written, are in this one section.
constexpr const char* kSection = "CallService";
// start_login_timer and start_unregister_timer write 20 and 500 into their log lines as literals,
// so a change here has to be made there too.
constexpr int kLoginTimerMs = 20000;
constexpr int kUnregisterTimerMs = 500;
// Used while no interval is stored; it stays in force until a detection result replaces it.
constexpr uint32_t kFirstPinholeSeconds = 60;

// value starts as def, and exists receives the result of the read, so a caller can tell a stored 0
// from a default of 0. The pinhole code depends on that difference to decide whether to start a
// detection.
int read_int(const char* key, int def, bool* exists = nullptr) {
  kcl::settings::section s;
  kcl::settings::open_section(s, kSection);
  int value = def;
  const bool found = kcl::settings::read_int(s, key, value, def);
  kcl::settings::close_section(s);
  if (exists) *exists = found;
  return value;
}

std::string read_text(const char* key, const char* def) {
  kcl::settings::section s;
  kcl::settings::open_section(s, kSection);
  kcl::string value;
  kcl::settings::read_string(s, key, value, def);
  kcl::settings::close_section(s);
  return value;
}

void write_int(const char* key, int value) {
  kcl::settings::section s;
  kcl::settings::open_section(s, kSection);
  kcl::settings::write_int(s, key, value);
  kcl::settings::close_section(s);
}

// Wall-clock time, which can be set back while the service runs; write_lifetime_stat allows for
// that.
int64_t wall_seconds() { return static_cast<int64_t>(fnd::Clock::secondsSince1970()); }

// Timer callbacks: they run on the main run loop, log and only post.
template <class E>
void post_timer_event(tag_service_handle* service) {
  // The handle is turned into a number for the log line only.
  const auto context = reinterpret_cast<uintptr_t>(service);
  // The branch is chosen at compile time from the event type. The last one takes whatever is not
  // named above it, at present ev_pinhole, so a new timer event needs a branch of its own or it
  // will log as a pinhole.
  if constexpr (std::is_same_v<E, fsm::event::ev_register_timeout>) {
    kcl_log_info(kCategory, "st_reg::g_st_LoginCallback", "g_st_LoginCallback ctxt=%" PRIxPTR, context);
  } else if constexpr (std::is_same_v<E, fsm::event::ev_refresh>) {
    kcl_log_info(kCategory, "st_reg::g_st_ReRegisterCallback",
                 "g_ReRegisterCallback, REGISTER timer expire, perform Re-Reg timer ctxt=%" PRIxPTR, context);
  } else if constexpr (std::is_same_v<E, fsm::event::ev_unregister_timeout>) {
    kcl_log_info(kCategory, "st_reg::g_st_UnregisterCallback", "g_st_UnregisterCallback ctxt=%" PRIxPTR, context);
  } else {
    kcl_log_info(kCategory, "st_reg::g_st_PinholeCallback",
                 "g_st_PinholeCallback, PINHOLE_KEEPALIVE timer expire, ctxt=%" PRIxPTR, context);
  }
  kcl::sf::post_event<E>(service);
}

}  // namespace

// m_RegisterTime starts with the construction time, so a lifetime can be computed even if no login
// succeeds; take_register_ok moves it to the moment of registration.
system::system(kcl::smx::event_queue& queue, tag_service_handle* callstat, signalling& protocol, const config& cfg)
    : kcl::sf::system(queue, kCategory, kLogName),
      m_Protocol(protocol),
      m_Config(cfg),
      m_CallStatHandle(callstat),
      m_RegisterTime(wall_seconds()) {}

system::~system() {
  // Members would be destroyed after this body anyway. Doing it here ends the detector and the
  // timers while the rest of the system still exists.
  m_PinholeDetector.reset();
  // Every timer's callback names the service: none may outlive the system.
  stop_all_timers();
}

// Prepares domain, port list and a first port. It also stores the handle that the later signalling
// calls and detach_protocol use, so it has to be given the same handle as attach_protocol.
bool system::set_protocol_handle(tag_service_handle* protocol) {
  m_ProtocolHandle = protocol;
  m_SipDomain = m_Protocol.get_sip_domain(protocol);
  m_ServerPortStr = read_text("CsServerPortStr", kDefaultPortList);
  // The default passed to read_text does not cover a setting that is stored but empty; this line
  // does, so that the parser is not handed an empty text.
  if (m_ServerPortStr.empty()) m_ServerPortStr = kDefaultPortList;
  m_ServerPorts = parse_port_list(m_ServerPortStr);
  for (const auto& p : m_ServerPorts) kcl_log_info(kCategory, kLogName, "system::set_protocol_handle token=%d", p.port);
  // CsServerPrefPort is what handle_register_ok wrote after the last successful login, so the port
  // that worked then is offered as the preference now.
  m_CurrentServerPort = choose_port(m_ServerPorts, preferred_port(read_int("CsServerPrefPort", kDefaultPreferredPort)));
  kcl_log_info(kCategory, kLogName, "system::set_protocol_handle m_CurrentServerPort=[%d], m_ServerPortStr=[%s]",
               m_CurrentServerPort, m_ServerPortStr.c_str());
  return true;
}

// Attaches in two steps, and both must succeed. m_ProtocolCallbackId doubles as the "attached"
// mark, so a second attach without a detach raises.
void system::attach_protocol(tag_service_handle* protocol, tag_service_handle* own) {
  if (m_ProtocolCallbackId) KCL_RAISE(kCategory, kLogName, "%s", "*** system::attach_protocol CallBack Not NULL");
  if (!m_Protocol.set_notification_callback(protocol, st_reg_notification_callback_fn, own)) {
    KCL_RAISE(kCategory, kLogName, "%s", "*** system::attach_protocol Unable to Attach Register Service");
  }
  m_ProtocolCallbackId = m_Protocol.register_callback(protocol, st_reg_protocol_callback_fn, own);
  if (!m_ProtocolCallbackId) {
    // Takes the first step back before raising; otherwise the signalling service would keep a
    // callback naming a service whose attach failed.
    m_Protocol.set_notification_callback(protocol, nullptr, own);
    KCL_RAISE(kCategory, kLogName, "%s", "*** system::attach_protocol Unable to Register Callback");
  }
  // Set only after both steps have succeeded. Timers, detection results and the owner's session
  // reports all take their handle from here.
  m_Service = own;
}

// Both callbacks go, so that a later registration service can attach to the
// same signalling service and take its incoming sessions.
void system::detach_protocol() {
  // Makes a second detach, or one without an attach, do nothing. Clearing the id at the end is
  // what allows attach_protocol to run again.
  if (!m_ProtocolCallbackId) return;
  m_Protocol.set_notification_callback(m_ProtocolHandle, nullptr, m_Service);
  m_Protocol.unregister_callback(m_ProtocolHandle, m_ProtocolCallbackId);
  m_ProtocolCallbackId = nullptr;
}

// m_RefreshInterval has two uses: start_protocol_register sends it as the requested expiry, and
// after a login take_register_ok overwrites it with the server's ping interval. Loading it again
// brings the configured value back.
void system::load_keep_alive() { m_RefreshInterval = login_keep_alive(read_int("LoginKeepAlive", kDefaultLoginKeepAlive)); }

// The values are copied into members because start_protocol_register hands out views of them, and
// a retry on another port needs them again long after the event has gone.
void system::set_login(const fsm::event::ev_login& e) {
  m_LoginUser = e.user;
  m_LoginAlias = e.alias;
  m_LoginPassword = e.password;
  m_CustomParams = e.custom;
}

// Returns true when there is nothing to wait for, either because the domain is empty or because no
// lookup was started, and false while answers are due. With two lookups under way, due is 2 and
// the result is false.
bool system::prepare_server_list() {
  if (m_SipDomain.empty()) return true;
  // Each call builds a new list, and answers to the old one are later recognised by their tag. A
  // non-zero seed in the config makes the list's random choices repeatable; zero takes a fresh
  // seed.
  m_CsServer = std::make_shared<CsServer>(m_Config.seed ? m_Config.seed : std::random_device{}(),
                                          m_Config.make_lookup);
  const size_t due = m_CsServer->ResolveDomainAsync(
      m_SipDomain, [this](uint32_t tag, knet_dns_event_code code, const void* record) {
        on_domain_resolved(tag, code, record);
      });
  // A domain text without a single name gives no answer: treat it as a
  // failed lookup rather than waiting for one.
  return due == 0;
}

// Turns a lookup answer into an event. The record comes as a bare pointer, so it is copied into a
// shared object that the queued event can own. An answer carries either hosts or an error, and the
// other pointer is null; other codes and null records post nothing.
void system::on_domain_resolved(uint32_t tag, knet_dns_event_code code, const void* record) {
  if (code == KNET_DNS_HOST_INFO && record) {
    auto hosts = std::make_shared<knet::dns::host_info>(*static_cast<const tag_knet_dns_host_info*>(record));
    queue().post(fsm::event::domain_resolution(tag, std::move(hosts), nullptr));
  } else if (code == KNET_DNS_ERROR_INFO && record) {
    auto error = std::make_shared<knet::dns::error_info>(*static_cast<const tag_knet_dns_error_info*>(record));
    queue().post(fsm::event::domain_resolution(tag, nullptr, std::move(error)));
  }
}

bool system::add_resolution(const fsm::event::domain_resolution& e) {
  // A new login can replace the list while old lookups are still running. Without the tag test,
  // addresses found for the earlier domain would end up in the new list.
  if (!m_CsServer || !m_CsServer->accepts(e.list_tag)) {
    kcl_log_info(kCategory, kLogName, "%s", "domain_resolution of a replaced server list dropped");
    return false;
  }
  if (e.hosts) return m_CsServer->AddDomainInfo(*e.hosts);
  if (e.error) return m_CsServer->AddDomainInfo(*e.error);
  return true;
}

// Takes the list's current address for the next attempt and gives it a full set of ports. It
// returns false when there is no list or no usable address.
bool system::reset_login_params() {
  CsServer::Entry current;
  if (!m_CsServer || !m_CsServer->GetCurrentIp(current) || current.first.empty()) {
    kcl_log_error(kCategory, kLogName, "%s", "*** Could not get Server IP");
    // With no address a change of port cannot help. Marking all ports as used leaves
    // next_unused_port nothing to offer, so process_register_fail_report goes to the owner instead
    // of logging in again.
    mark_all(m_ServerPorts, true);
    return false;
  }
  m_ServerIP = current.first;
  m_ServerDomain = current.second;
  mark_all(m_ServerPorts, false);
  m_CurrentServerPort = choose_port(m_ServerPorts, preferred_port(read_int("CsServerPrefPort", kDefaultPreferredPort)));
  return true;
}

// Sends REGISTER with the address and port chosen before. It returns nothing: a failed send is
// posted as ev_register_fail, so the machine treats it like a refusal from the server.
void system::start_protocol_register() {
  kcl_log_info(kCategory, kLogName, "%s", "start_protocol_register [ENTER]");
  // Has to be read before login is filled, because login.local_address is a view of this member.
  m_LocalIP = read_text("CurrentUserLocalIP", "127.0.0.1");
  st_login_info login;
  login.user = st_protocol::view_of(m_LoginUser);
  login.alias = st_protocol::view_of(m_LoginAlias);
  login.password = st_protocol::view_of(m_LoginPassword);
  login.server_name = st_protocol::view_of(m_ServerDomain);
  login.server_address = st_protocol::view_of(m_ServerIP);
  login.server_port = m_CurrentServerPort;
  login.local_address = st_protocol::view_of(m_LocalIP);
  login.expires = static_cast<uint32_t>(m_RefreshInterval);
  st_custom_params custom;
  m_CustomParams.to_custom_params(custom);
  // Clears what an earlier attempt left behind, so that a failure reported later carries only the
  // reason, code and delay of this one.
  m_RetryAfter = 0;
  m_LoginFailReason = st_reg_fail_other;
  m_NetworkErrorCode = st_reg_net_other;
  // Armed before the send, so that a server that never answers still produces ev_register_timeout
  // after 20 seconds.
  start_login_timer();
  m_Protocol.create_register(m_ProtocolHandle, &login, &custom);
  // Cleared as soon as the registration is created, before the send, so that
  // destroy_protocol_register also releases it when the send fails.
  m_RegisterDestroyed = false;
  if (!m_Protocol.send_register(m_ProtocolHandle, &login, &custom)) {
    kcl_log_error(kCategory, kLogName, "%s", "system::start_protocol_register UNSUCCESSFUL - Attempting Relogin");
    report_register_fail_self(st_register_fail_other);
  }
  kcl_log_info(kCategory, kLogName, "%s", "start_protocol_register [EXIT]");
}

bool system::send_auth_response(const rmp::custom_params& custom) {
  // Remembered for answer_stop_challenge, which has to answer a challenge during a stop without
  // asking the owner.
  m_LastAuthAnswer = custom;
  // The lists are filled from a local copy, which stays alive until the signalling call has
  // returned.
  rmp::custom_params copy = custom;
  st_custom_params lists;
  copy.to_custom_params(lists);
  st_auth_response auth;
  auth.contents = lists.contents;
  auth.headers = lists.headers;
  return m_Protocol.register_auth_response(m_ProtocolHandle, &auth);
}

// Stores what the server granted in place of what was asked. If the login asked for 3600 and the
// answer says 600, the refresh timer is armed with 600 from then on. m_curPinholeDuration is
// provisional: initiate_pinhole_handling sets it anew whenever it runs.
void system::take_register_ok(const fsm::event::ev_register_ok& e) {
  m_RefreshInterval = e.ping_interval;
  m_InCallPingInterval = e.in_call_ping_interval;
  m_KeepAliveMin = e.keepalive_min;
  m_KeepAliveMax = e.keepalive_max;
  m_curPinholeDuration = e.keepalive_expiry;
  m_CurrentServerPort = e.server_port;
  m_LocalIP = e.local_address;
  m_RegisterTime = wall_seconds();
}

void system::handle_register_ok() {
  kcl_log_info(kCategory, kLogName, "system::handle_register_ok m_CurrentServerPort=[%d]", m_CurrentServerPort);
  // The port is remembered only once a login has succeeded on it; set_protocol_handle and
  // reset_login_params read it back.
  write_int("CsServerPrefPort", m_CurrentServerPort);
  start_re_register_timer();
  initiate_pinhole_handling();
  write_registration_stats(m_CallStatHandle, m_ServerIP, m_CurrentServerPort, m_LocalIP);
}

// Each successful refresh arms the timer for the next. After a failure no timer is armed, and the
// posted ev_connection_fail takes state_registered into its cleanup.
void system::handle_re_register() {
  kcl_log_info(kCategory, kLogName, "%s", "handle_re_register");
  if (m_Protocol.register_refresh(m_ProtocolHandle)) {
    start_re_register_timer();
  } else {
    kcl_log_info(kCategory, kLogName, "%s", "st_protocol_register REGISTER_REFRESH UNSUCCESSFUL");
    queue().post(fsm::event::ev_connection_fail(4));
  }
}

// Answers the registrar's challenge to a stop's unregister with the login's last answer. A result
// of false means that no answer is on its way and waiting is pointless, either because this is the
// second challenge or because the send failed.
bool system::answer_stop_challenge() {
  if (m_StopChallengeAnswered) {
    kcl_log_warning(kCategory, kLogName, "%s", "stop: the registrar refused the unregister's credentials");
    return false;
  }
  // Set before the send, so a failed attempt counts as the one answer too.
  m_StopChallengeAnswered = true;
  kcl_log_info(kCategory, kLogName, "%s", "stop: answering the unregister's challenge");
  // send_auth_response assigns its argument to m_LastAuthAnswer, so passing the member itself
  // would make source and target the same object.
  const rmp::custom_params answer = m_LastAuthAnswer;
  if (send_auth_response(answer)) return true;
  kcl_log_warning(kCategory, kLogName, "%s", "stop: the unregister's answer was not sent");
  return false;
}

// Only a stop or a logout sends an unregister. For other causes ev_unregister_fail is posted at
// once, which moves the cleanup state on: after a login time-out, state_register_fail_cleanup gets
// it and goes to state_register_failed. The two challenge flags are reset because each unregister
// may be challenged afresh.
void system::start_protocol_unregister(unregister_cause why) {
  m_UnregisterCause = why;
  m_UnregisterChallenged = false;
  m_StopChallengeAnswered = false;
  kcl_log_info(kCategory, kLogName, "system::state_unregister: Unregistering - cause = %d", why);
  if (why == cause_stop || why == cause_logout) {
    if (m_Protocol.unregister(m_ProtocolHandle)) {
      // Armed only if the request went out. Otherwise the posted ev_unregister_fail already ends
      // the wait, and a time-out would arrive on top of it.
      start_unregister_timer();
    } else {
      kcl_log_info(kCategory, kLogName, "%s", "state_register_fail_cleanup unregisterFAILED");
      queue().post(fsm::event::ev_unregister_fail());
    }
    return;
  }
  kcl_log_info(kCategory, kLogName, "REGISTER failed cause=%d; no need to unregister", why);
  queue().post(fsm::event::ev_unregister_fail());
}

// May be called more than once for the same registration, for instance by
// process_register_fail_report and later by final_cleanup. The flag lets only the first call
// through to the signalling service, until start_protocol_register creates a new registration.
void system::destroy_protocol_register() {
  if (m_RegisterDestroyed) {
    kcl_log_info(kCategory, kLogName, "%s", "**** destroy_protocol_register() Already called...");
    return;
  }
  kcl_log_info(kCategory, kLogName, "%s", "%%%%%%% destroy_protocol_register() BEFORE st_protocol_destroy_register...");
  m_Protocol.destroy_register(m_ProtocolHandle);
  kcl_log_info(kCategory, kLogName, "%s", "%%%%%%% destroy_protocol_register() AFTER st_protocol_destroy_register...");
  m_RegisterDestroyed = true;
}

// Translates the signalling service's failure reasons into the ones the owner is told. A missing
// challenge is reported as an authentication failure, and reasons without a case become
// st_reg_fail_other.
int32_t system::to_login_fail_reason(int32_t reason) {
  switch (reason) {
    case st_register_fail_no_challenge: return st_reg_fail_auth;
    case st_register_fail_timeout: return st_reg_fail_timeout;
    case st_register_fail_unavailable: return st_reg_fail_unavailable;
    case st_register_fail_forbidden: return st_reg_fail_forbidden;
    default: return st_reg_fail_other;
  }
}

// Codes 0 to 3 pass unchanged and the rest become st_reg_net_other: a 4, which handle_re_register
// and handle_pinhole post when a send fails, is mapped, and so is -1.
int32_t system::to_network_error(int32_t code) { return code >= 0 && code <= 3 ? code : st_reg_net_other; }

// Rules out another port for two reasons only, the missing challenge and the forbidden login;
// time-outs and unavailable servers leave the retry open.
bool system::allows_port_retry(int32_t reason) {
  return reason != st_register_fail_no_challenge && reason != st_register_fail_forbidden;
}

// Decides between another attempt and telling the owner. While next_unused_port returns a port,
// that port becomes current and ev_re_login leads from state_register_failed back to
// state_registering. Once it returns 0, the owner gets the stored reason and delay. The server
// list moves to its next address on both paths.
void system::process_register_fail_report() {
  // The failed registration goes first, because a retry creates a new one through
  // start_protocol_register.
  destroy_protocol_register();
  const uint16_t next = next_unused_port(m_ServerPorts);
  if (next != 0) {
    if (m_CsServer) m_CsServer->TryNextIp();
    kcl_log_info(kCategory, kLogName, "%s", "state_register_failed Attempting Relogin");
    m_CurrentServerPort = next;
    post_self<fsm::event::ev_re_login>("system::report_relogin_self Posting re_login");
    return;
  }
  kcl_log_info(kCategory, kLogName, "%s", "state_register_failed Attempting - Reporting Register Fail");
  if (m_CsServer) m_CsServer->TryNextIp();
  report_login_fail(m_LoginFailReason, m_RetryAfter);
}

void system::report_network_error() {
  destroy_protocol_register();
  if (m_CsServer) m_CsServer->TryNextIp();
  // The owner receives a pointer to this local, so it is valid only until the method returns; an
  // owner that needs the value later has to copy it. The other reports pass their data in the same
  // way.
  int32_t code = m_NetworkErrorCode;
  notify(static_cast<int>(st_reg_network_error_code), static_cast<void*>(&code));
}

// custom is declared before info and has to live through notify, because info.custom is filled
// from it.
void system::report_login_ok(const fsm::event::ev_register_ok& e) {
  rmp::custom_params custom;
  custom.contents = e.contents;
  custom.headers = e.headers;
  st_reg_login_ok_info info;
  info.local_address = st_protocol::view_of(e.local_address);
  info.server_port = e.server_port;
  custom.to_custom_params(info.custom);
  notify(static_cast<int>(st_reg_logged_in), static_cast<void*>(&info));
}

void system::report_login_fail(int32_t reason, int32_t retry_after) {
  st_reg_login_fail_info info{reason, retry_after};
  notify(static_cast<int>(st_reg_login_failed), static_cast<void*>(&info));
}

void system::report_challenge(const std::string& challenge) {
  tag_pod_string text = st_protocol::view_of(challenge);
  notify(static_cast<int>(st_reg_authenticating), static_cast<void*>(&text));
}

// Hands the call to the owner together with its session handle. Unlike reject_incoming_session,
// this method does not destroy the handle.
void system::report_incoming_session(const fsm::event::ev_incoming_session& e) {
  st_protocol::session_params params = e.params;
  st_reg_incoming_session_info info;
  info.service = m_Service;
  info.session = e.session;
  params.to_session_params(info.params);
  info.refresher = static_cast<uint8_t>(e.refresher);
  info.session_timer = e.session_timer;
  notify(static_cast<int>(st_reg_incoming_session), static_cast<void*>(&info));
}

void system::reject_incoming_session(const fsm::event::ev_incoming_session& e) {
  kcl_log_info(kCategory, kLogName, "%s", "incoming session while not registered: rejected with 480");
  // Without a session there is nothing to refuse or to destroy.
  if (!e.session) return;
  // The refusal needs the session handle, so it has to be sent before the next line destroys it.
  m_Protocol.reject_incoming_session(m_ProtocolHandle, e.session, 480);
  m_Protocol.destroy_session_handle(m_ProtocolHandle, e.session);
}

// complete() comes last, so that the registration and the timers are already gone when completion
// is announced.
void system::final_cleanup() {
  destroy_protocol_register();
  stop_all_timers();
  complete();
}

void system::write_lifetime_stat() {
  const int64_t lived = wall_seconds() - m_RegisterTime;
  // If the clock was set back, the difference is negative, and the cast would turn -5 into
  // 4294967291 seconds; such a lifetime is written as 0.
  write_registration_lifetime_stat(m_CallStatHandle, static_cast<uint32_t>(lived < 0 ? 0 : lived));
}

void system::report_register_fail_self(int32_t reason) {
  kcl_log_info(kCategory, kLogName, "%s", "system::report_register_fail_self");
  queue().post(fsm::event::ev_register_fail(reason, 0));
}

// ---- timers ----

std::unique_ptr<kcl::sys::timer> system::make_timer(uint64_t ms, void (*post)(tag_service_handle*)) {
  // The callback captures the handle's value and not this, so it does not reach into the system
  // when it fires. The handle is read when the timer is made, which is why attach_protocol has to
  // come before any start.
  tag_service_handle* target = m_Service;
  return std::make_unique<kcl::sys::timer>(static_cast<int64_t>(ms), [post, target] { post(target); }, false);
}

void system::start_login_timer() {
  // Dropping the old timer first keeps at most one login time-out pending; the other start methods
  // do the same.
  stop_login_timer();
  kcl_log_info(kCategory, kLogName, "start_login_timer expire=[%lu]", 20ul);
  m_LoginTimer = make_timer(kLoginTimerMs, post_timer_event<fsm::event::ev_register_timeout>);
}

void system::start_re_register_timer() {
  stop_re_register_timer();
  // The old timer is already gone here, so an interval of zero or less leaves the registration
  // without a refresh instead of firing at once.
  if (m_RefreshInterval <= 0) {
    kcl_log_error(kCategory, kLogName, "%s", "*** start_re_register_timer INVALID Timer Value");
    return;
  }
  kcl_log_info(kCategory, kLogName, "start_re_register_timer expire=[%lu]", static_cast<unsigned long>(m_RefreshInterval));
  m_ReRegisterTimer = make_timer(timer_milliseconds(static_cast<uint64_t>(m_RefreshInterval)),
                                 post_timer_event<fsm::event::ev_refresh>);
}

// One period of 500 ms covers the whole unregister. answer_stop_challenge does not arm it again,
// so a challenge gives the registrar no extra time.
void system::start_unregister_timer() {
  stop_unregister_timer();
  kcl_log_info(kCategory, kLogName, "start_unregister_timer expire=[%lu]", 500ul);
  m_UnregisterTimer = make_timer(kUnregisterTimerMs, post_timer_event<fsm::event::ev_unregister_timeout>);
}

void system::start_pinhole_timer() {
  stop_pinhole_timer();
  // As with the refresh, zero means that no keep-alive is scheduled, and the previous timer stays
  // stopped.
  if (m_curPinholeDuration == 0) {
    kcl_log_error(kCategory, kLogName, "%s", "*** start_pinhole_timer INVALID Timer Value");
    return;
  }
  kcl_log_info(kCategory, kLogName, "start_pinhole_timer expire=[%lu]", static_cast<unsigned long>(m_curPinholeDuration));
  m_PinholeTimer = make_timer(timer_milliseconds(m_curPinholeDuration), post_timer_event<fsm::event::ev_pinhole>);
}

void system::stop_login_timer() {
  kcl_log_info(kCategory, kLogName, "%s", "stop_login_timer");
  m_LoginTimer.reset();
}
void system::stop_re_register_timer() {
  kcl_log_info(kCategory, kLogName, "%s", "stop_re_register_timer");
  m_ReRegisterTimer.reset();
}
void system::stop_unregister_timer() {
  kcl_log_info(kCategory, kLogName, "%s", "stop_unregister_timer");
  m_UnregisterTimer.reset();
}
void system::stop_pinhole_timer() {
  kcl_log_info(kCategory, kLogName, "%s", "stop_pinhole_timer");
  m_PinholeTimer.reset();
}

// Stopping drops the timers but does not take back an event that one of them has already posted,
// so the states must still cope with a late time-out.
void system::stop_all_timers() {
  stop_re_register_timer();
  stop_login_timer();
  stop_unregister_timer();
  stop_pinhole_timer();
}

// 0 is the login timer, 1 the refresh, 2 the unregister, and any other number the pinhole timer. A
// timer that has fired still counts as present until it is stopped or replaced, since its callback
// only posts.
bool system::has_timer(int which) const {
  switch (which) {
    case 0: return m_LoginTimer != nullptr;
    case 1: return m_ReRegisterTimer != nullptr;
    case 2: return m_UnregisterTimer != nullptr;
    default: return m_PinholeTimer != nullptr;
  }
}

// ---- pinhole ----

void system::initiate_pinhole_handling() {
  bool stored = false;
  const int value = read_int("LoginPinholeDuration", 0, &stored);
  if (stored) {
    // With limits of 30 and 300, a stored 20 becomes 30 and a stored 900 becomes 300. A negative
    // value turns into a very large unsigned one and ends at the maximum. The stored setting
    // itself is not changed.
    uint32_t duration = static_cast<uint32_t>(value);
    if (duration < m_KeepAliveMin) duration = m_KeepAliveMin;
    if (duration > m_KeepAliveMax) duration = m_KeepAliveMax;
    m_curPinholeDuration = duration;
    if (m_CallStatHandle) callstat_replacestats_int(m_CallStatHandle, kStatPinholeDuration, value);
  } else {
    m_curPinholeDuration = kFirstPinholeSeconds;
    kcl_log_info(kCategory, kLogName, "%s", "initiate_pinhole_handling, Starting Pinhole Detection...");
    start_pinhole_detection();
  }
  kcl_log_info(kCategory, kLogName, "initiate_pinhole_handling, m_curPinholeDuration=%u", m_curPinholeDuration);
  start_pinhole_timer();
}

void system::start_pinhole_detection() {
  kcl_log_info(kCategory, kLogName, "%s", "start_pinhole_detection enter");
  // Ends an earlier detection first, so that two do not run side by side.
  m_PinholeDetector.reset();
  // A detection that cannot be set up must not cost the login: the exception is logged, and the
  // keep-alive goes on with the first interval.
  try {
    pinhole_request request;
    request.port = m_CurrentServerPort;
    request.local_address = m_LocalIP;
    request.minimum = m_KeepAliveMin;
    request.maximum = m_KeepAliveMax;
    request.server = read_text("CsPinholeServer", "");
    if (request.server.empty()) {
      kcl_log_info(kCategory, kLogName, "%s", "no CsPinholeServer: keep-alive stays at the first interval");
      return;
    }
    // The callback gets copies of the queue's address and the service handle and does not hold
    // this. It posts the result, so the interval is changed by the machine and not inside the
    // detector's callback.
    kcl::smx::event_queue* q = &queue();
    tag_service_handle* target = m_Service;
    auto on_result = [q, target](uint32_t seconds, bool success) {
      if (!success) {
        kcl_log_error(kCategory, kLogName, "%s", "reg_pinhole_detector::onPinholeDetected - PineholeDetection Failed!");
        return;
      }
      // Through the handle check: a service already gone takes nothing.
      if (kcl::sf::service::from_handle(target)) q->post(fsm::event::ev_set_pinhole(seconds));
    };
    // A factory in the config takes the place of the STUN detector.
    auto make = m_Config.make_detector ? m_Config.make_detector : pinhole_factory(make_stun_pinhole_detector);
    m_PinholeDetector = make(request, std::move(on_result));
  } catch (const std::exception& e) {
    kcl_log_error(kCategory, kLogName, "start_pinhole_detection failed: %s", e.what());
    m_PinholeDetector.reset();
  }
}

// Sends one keep-alive and, if that worked, arms the timer for the next. A failure stops the chain
// and is posted as a lost connection, as in handle_re_register.
void system::handle_pinhole() {
  kcl_log_info(kCategory, kLogName, "%s", "handle_pinhole");
  if (m_Protocol.register_keepalive(m_ProtocolHandle)) {
    start_pinhole_timer();
  } else {
    kcl_log_info(kCategory, kLogName, "%s", "handle_pinhole PINHOLE UNSUCCESSFUL");
    queue().post(fsm::event::ev_connection_fail(4));
  }
}

// Takes over a new interval and stores it, so that the next login finds it and skips the
// detection. With do_timer the change takes effect at once: if a 60-second timer is running and
// 120 arrives, the timer is stopped, a keep-alive is sent, and the next one is due after 120
// seconds.
void system::handle_set_pinhole_value(uint32_t duration, bool do_timer) {
  kcl_log_info(kCategory, kLogName, "handle_set_pinhole_value, with value_ = %u, curPinhole = %u, do_timer=%d", duration,
               m_curPinholeDuration, do_timer ? 1 : 0);
  if (duration == 0) {
    kcl_log_error(kCategory, kLogName, "%s", "handle_set_pinhole_value, INVALID Value");
    return;
  }
  m_curPinholeDuration = duration;
  save_pinhole_duration();
  if (!do_timer) return;
  // handle_pinhole arms a new timer only when its send succeeds. Without this stop, the old timer
  // would still fire after a failure.
  stop_pinhole_timer();
  m_PinholeDetector.reset();
  handle_pinhole();
  write_pinhole_stat(duration);
}

void system::save_pinhole_duration() {
  // A zero is not stored as a value but removes the key, so that the next login starts a detection
  // again.
  if (m_curPinholeDuration == 0) {
    clear_pinhole_duration();
    return;
  }
  // The setting is a signed int, so larger values are capped: 3000000000 is stored as 2147483647
  // and not as a negative number.
  write_int("LoginPinholeDuration", static_cast<int>(std::min<uint32_t>(m_curPinholeDuration, INT32_MAX)));
}

// Looks first whether the key is there, so that nothing is removed when none was stored.
void system::clear_pinhole_duration() {
  bool stored = false;
  read_int("LoginPinholeDuration", 0, &stored);
  if (!stored) return;
  kcl::settings::section s;
  kcl::settings::open_section(s, kSection);
  kcl::settings::remove_value(s, "LoginPinholeDuration");
  kcl::settings::close_section(s);
}

// Writes the interval as text with a line end under the same key that initiate_pinhole_handling
// fills with a number; without a call-stat handle it does nothing.
void system::write_pinhole_stat(uint32_t duration) {
  if (!m_CallStatHandle) return;
  callstat_replacestats(m_CallStatHandle, kStatPinholeDuration, (std::to_string(duration) + "\n").c_str());
}

}  // namespace st_reg
