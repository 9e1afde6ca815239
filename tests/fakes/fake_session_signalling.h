// A scripted signalling service for call-session services: records every
// session call by name with its parameters (session handle, the call
// parameters copied, status, flag, cookie), answers true or false as told per
// call, hands out session handles of its own, and reports codes 12-33 to the
// registered callbacks from a thread of its own, as the real service does
// from its machine thread.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "kcl/sf/service.h"
#include "st_protocol/records.h"
#include "st_session/signalling.h"

namespace fakes {

class FakeSessionSignalling : public st_session::signalling {
 public:
  struct Call {
    std::string name;
    void* session = nullptr;
    st_protocol::session_params params;  // requests with call parameters
    rmp::custom_params custom;           // custom messages
    short status = 0;                    // rejects
    bool flag = false;                   // alert (progress), terminate
    void* cookie = nullptr;              // custom messages
    std::thread::id thread;              // the thread that made the call
  };

  // ---- knobs ----
  // The answer of each bool call by name ("create_outgoing_session",
  // "terminate_session", ...); true when unset.
  void answer(const std::string& call, bool result);
  bool no_session_handle = false;       // create_session_handle gives null
  bool throw_on_register = false;       // register_callback throws
  bool throw_on_callstat = false;       // set_callstat_handle throws
  bool confirm_terminate = false;       // an accepted terminate is confirmed (code 23) at once

  // ---- what happened ----
  int count(const std::string& call) const;
  std::vector<std::string> names() const;
  std::vector<Call> calls(const std::string& name) const;
  Call last(const std::string& name) const;  // empty Call when none
  void clear_calls();
  std::vector<void*> destroyed_sessions() const;
  int live_registrations() const;
  // The session handle the next create_session_handle gives.
  void* next_session() { return &sessions_[handed_out_ % kSessions]; }

  // ---- reports, each from a thread of its own (joined before return) ----
  void report(int code, void* data);
  // Convenience reports for `session`.
  void report_plain(int code, void* session);
  void report_media(int code, void* session, bool refresher = false, int32_t interval = 0,
                    std::vector<std::pair<std::string, std::string>> headers = {});
  void report_custom(int code, void* session, std::vector<std::pair<std::string, std::string>> headers = {});
  void report_failure(int code, void* session, int32_t kind, int32_t status, void* cookie = nullptr,
                      std::vector<std::pair<std::string, std::string>> headers = {});
  void report_status(int code, void* session, int32_t status);
  void report_cookie(int code, void* session, void* cookie);

  // st_session::signalling
  void* create_session_handle(tag_service_handle* h) override;
  void set_callstat_handle(tag_service_handle* h, void* session, tag_service_handle* callstat) override;
  void destroy_session_handle(tag_service_handle* h, void* session) override;
  st_protocol_registration* register_callback(tag_service_handle* h, st_protocol_callback fn, void* ctx) override;
  void unregister_callback(tag_service_handle* h, const st_protocol_registration* registration) override;
  bool get_allocation_info(tag_service_handle* h, void* session, const st_session_params* p) override;
  bool create_outgoing_session(tag_service_handle* h, void* session, const st_session_params* p) override;
  bool session_auth_response(tag_service_handle* h, void* session, const st_session_params* p) override;
  bool acknowledge_outgoing_session(tag_service_handle* h, void* session) override;
  bool alert_incoming_session(tag_service_handle* h, void* session, const st_session_params* p,
                              bool progress) override;
  bool accept_incoming_session(tag_service_handle* h, void* session, const st_session_params* p) override;
  bool reject_incoming_session(tag_service_handle* h, void* session, short status) override;
  bool update_session_media(tag_service_handle* h, void* session, const st_session_params* p) override;
  bool acknowledge_session_update(tag_service_handle* h, void* session) override;
  bool accept_session_update(tag_service_handle* h, void* session, const st_session_params* p) override;
  bool reject_session_update(tag_service_handle* h, void* session, short status) override;
  bool send_session_timer(tag_service_handle* h, void* session) override;
  bool send_session_custom_msg(tag_service_handle* h, void* session, const st_custom_params* custom,
                               void* cookie) override;
  bool terminate_session(tag_service_handle* h, void* session, bool flag) override;

 private:
  static constexpr int kSessions = 64;
  bool record(Call call);  // returns the scripted answer
  bool with_params(const char* name, void* session, const st_session_params* p);

  mutable std::mutex mutex_;
  std::vector<Call> calls_;
  std::map<std::string, bool> answers_;
  std::vector<void*> destroyed_;
  std::vector<std::unique_ptr<kcl::cbitem<kcl::sf::callback_fn>>> registrations_;
  int sessions_[kSessions] = {};
  int handed_out_ = 0;
};

}  // namespace fakes
