// The registration system: what the machine's states act on. It keeps the
// signalling handle, the login, the server list and ports, the values of the
// last registration, the four timers (login, re-register, unregister,
// pinhole), the failure values reported to the owner and the unregister
// cause. Every operation runs on the machine's thread; timers and lookups
// only post events.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "st_reg/config.h"
// (the framework header first: its events name parameters "system")
#include "events.h"
#include "kcl/sf/system.h"
#include "kcl/sys/timer.h"
#include "st_reg/cs_server.h"
#include "st_reg/reg_params.h"
#include "st_reg/signalling.h"

namespace st_reg {

// The signalling service's callbacks (context: the registration service's
// handle); they only turn reports into events and post them.
void st_reg_protocol_callback_fn(int code, void* data, void* context);
void st_reg_notification_callback_fn(int code, void* data, void* context);

enum unregister_cause : int32_t {
  cause_register_failed = 0,
  cause_stop = 1,
  cause_logout = 2,
  cause_network_error = 3,
  cause_none = 4,
};

class system : public kcl::sf::system {
 public:
  system(kcl::smx::event_queue& queue, tag_service_handle* callstat, signalling& protocol, const config& cfg);
  ~system() override;

  // ---- attachment ----
  bool set_protocol_handle(tag_service_handle* protocol);
  void attach_protocol(tag_service_handle* protocol, tag_service_handle* own);
  void detach_protocol();

  // ---- login ----
  void load_keep_alive();
  void set_login(const fsm::event::ev_login& e);
  bool prepare_server_list();
  // False for an answer of a replaced list (dropped) or when more answers are due.
  bool add_resolution(const fsm::event::domain_resolution& e);
  bool reset_login_params();
  void start_protocol_register();
  bool send_auth_response(const rmp::custom_params& custom);

  // ---- registration kept and ended ----
  void take_register_ok(const fsm::event::ev_register_ok& e);
  void handle_register_ok();
  void handle_re_register();
  void start_protocol_unregister(unregister_cause cause);
  void destroy_protocol_register();
  // Whether the registrar has challenged the unregister now under way and the
  // owner's answer is still due.
  bool unregister_challenged() const { return m_UnregisterChallenged; }
  void set_unregister_challenged(bool challenged) { m_UnregisterChallenged = challenged; }
  // A stop's unregister has no owner left to answer a challenge: the machine
  // answers it once itself, with the owner's last answer (the registrar
  // asks for the same credentials and headers as at login). False when the
  // unregister was already answered once (the registrar refused the
  // credentials) or the signalling service did not take the answer.
  bool answer_stop_challenge();

  // ---- failures and reports ----
  static int32_t to_login_fail_reason(int32_t reason);
  static int32_t to_network_error(int32_t code);
  static bool allows_port_retry(int32_t reason);
  void set_failure(int32_t login_fail_reason, int32_t retry_after) {
    m_LoginFailReason = login_fail_reason;
    m_RetryAfter = retry_after;
  }
  void set_network_error(int32_t code) { m_NetworkErrorCode = code; }
  void mark_all_ports_used() { mark_all(m_ServerPorts, true); }
  void process_register_fail_report();
  void report_network_error();
  void report_login_ok(const fsm::event::ev_register_ok& e);
  void report_login_fail(int32_t reason, int32_t retry_after);
  void report_challenge(const std::string& challenge);
  void report_code(int32_t code) { notify(code, static_cast<void*>(nullptr)); }
  void report_incoming_session(const fsm::event::ev_incoming_session& e);
  // A call the machine cannot report: rejected with 480, its handle destroyed.
  void reject_incoming_session(const fsm::event::ev_incoming_session& e);
  void final_cleanup();
  void write_lifetime_stat();

  template <class E>
  void post_self(const char* line) {
    kcl_log_info(kCategory, kLogName, "%s", line);
    queue().post(E());
  }
  void report_register_fail_self(int32_t reason);
  void on_domain_resolved(uint32_t tag, knet_dns_event_code code, const void* record);

  // ---- timers ----
  void start_login_timer();
  void start_re_register_timer();
  void start_unregister_timer();
  void start_pinhole_timer();
  void stop_login_timer();
  void stop_re_register_timer();
  void stop_unregister_timer();
  void stop_pinhole_timer();
  void stop_all_timers();

  // ---- pinhole ----
  void initiate_pinhole_handling();
  void start_pinhole_detection();
  void handle_pinhole();
  void handle_set_pinhole_value(uint32_t duration, bool do_timer);
  void save_pinhole_duration();
  static void clear_pinhole_duration();
  void write_pinhole_stat(uint32_t duration);

  // ---- what tests and the service read ----
  uint16_t current_port() const { return m_CurrentServerPort; }
  const std::vector<port_entry>& ports() const { return m_ServerPorts; }
  int32_t refresh_interval() const { return m_RefreshInterval; }
  uint32_t pinhole_duration() const { return m_curPinholeDuration; }
  const std::string& server_ip() const { return m_ServerIP; }
  const std::shared_ptr<CsServer>& server_list() const { return m_CsServer; }
  bool has_timer(int which) const;  // 0 login, 1 re-register, 2 unregister, 3 pinhole
  bool has_detector() const { return m_PinholeDetector != nullptr; }
  unregister_cause cause() const { return m_UnregisterCause; }
  void set_cause(unregister_cause c) { m_UnregisterCause = c; }

 private:
  std::unique_ptr<kcl::sys::timer> make_timer(uint64_t ms, void (*post)(tag_service_handle*));

  signalling& m_Protocol;
  config m_Config;
  tag_service_handle* m_CallStatHandle;
  tag_service_handle* m_ProtocolHandle = nullptr;
  tag_service_handle* m_Service = nullptr;
  st_protocol_registration* m_ProtocolCallbackId = nullptr;
  std::unique_ptr<kcl::sys::timer> m_LoginTimer, m_ReRegisterTimer, m_UnregisterTimer, m_PinholeTimer;
  int32_t m_RefreshInterval = 0;
  int32_t m_InCallPingInterval = 30;
  uint32_t m_KeepAliveMin = 0, m_KeepAliveMax = 0;
  uint32_t m_curPinholeDuration = 0;
  std::shared_ptr<CsServer> m_CsServer;
  std::vector<port_entry> m_ServerPorts;
  std::string m_ServerPortStr;
  std::string m_LocalIP;
  uint16_t m_CurrentServerPort = 0;
  std::string m_ServerIP, m_ServerDomain, m_SipDomain;
  bool m_RegisterDestroyed = true;
  std::string m_LoginUser, m_LoginAlias, m_LoginPassword;
  int32_t m_RetryAfter = 0;
  int32_t m_LoginFailReason = st_reg_fail_other;
  int32_t m_NetworkErrorCode = st_reg_net_other;
  unregister_cause m_UnregisterCause = cause_none;
  bool m_UnregisterChallenged = false;
  bool m_StopChallengeAnswered = false;
  rmp::custom_params m_LastAuthAnswer;
  rmp::custom_params m_CustomParams;
  std::unique_ptr<pinhole_detector> m_PinholeDetector;
  int64_t m_RegisterTime;
};

}  // namespace st_reg
