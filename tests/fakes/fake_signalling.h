// A scripted signalling service for the registration and account-information
// services: records every call (by name, with the login of each REGISTER and
// the subscription parameters), answers true or false as told per call, and
// reports codes to the registered callbacks from a thread of its own, as the
// real service does from its machine thread.
#pragma once

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "kcl/sf/service.h"
#include "st_reg/signalling.h"

namespace fakes {

class FakeSignalling : public st_reg::signalling {
 public:
  struct Login {
    std::string user, alias, password, server_name, server_address, local_address;
    uint16_t server_port = 0;
    uint32_t expires = 0;
    std::vector<std::pair<std::string, std::string>> headers;
  };

  // ---- knobs ----
  std::string sip_domain;
  // The answer of each bool call by name ("send_register", "register_refresh",
  // "register_keepalive", "unregister", "register_auth_response",
  // "set_notification_callback", "subscribe", "unsubscribe"); true when unset.
  void answer(const std::string& call, bool result);
  bool refuse_callback_registration = false;
  bool refuse_subscription = false;

  // ---- what happened ----
  int count(const std::string& call) const;
  std::vector<std::string> calls() const;
  void clear_calls();
  std::vector<Login> registers() const;
  // The headers of each answer to a challenge, in order.
  std::vector<std::vector<std::pair<std::string, std::string>>> auth_response_headers() const;
  std::vector<std::pair<void*, short>> rejected_sessions() const;
  std::vector<void*> destroyed_sessions() const;
  st_subscribe_params last_subscription() const;
  std::string last_subscription_event() const;
  bool has_protocol_callback() const;
  // The one subscription object this fake hands out.
  void* subscription_handle() { return &subscription_tag_; }

  // ---- reports, each from a thread of its own (joined before return) ----
  void report(int code, void* data);
  void report_incoming(void* session);

  // st_reg::signalling
  std::string get_sip_domain(tag_service_handle* h) override;
  st_protocol_registration* register_callback(tag_service_handle* h, st_protocol_callback fn, void* ctx) override;
  void unregister_callback(tag_service_handle* h, const st_protocol_registration* registration) override;
  bool set_notification_callback(tag_service_handle* h, st_protocol_callback fn, void* ctx) override;
  void create_register(tag_service_handle* h, const st_login_info* login, const st_custom_params* custom) override;
  bool send_register(tag_service_handle* h, const st_login_info* login, const st_custom_params* custom) override;
  bool register_auth_response(tag_service_handle* h, const st_auth_response* auth) override;
  bool register_refresh(tag_service_handle* h) override;
  bool register_keepalive(tag_service_handle* h) override;
  bool unregister(tag_service_handle* h) override;
  void destroy_register(tag_service_handle* h) override;
  bool reject_incoming_session(tag_service_handle* h, void* session, short status) override;
  void destroy_session_handle(tag_service_handle* h, void* session) override;
  void* create_subscription(tag_service_handle* h, const st_subscribe_params* params) override;
  bool subscribe(tag_service_handle* h, void* subscription) override;
  bool unsubscribe(tag_service_handle* h, void* subscription) override;
  void destroy_subscription(tag_service_handle* h, void* subscription) override;

 private:
  bool record(const std::string& call);  // returns the scripted answer

  mutable std::mutex mutex_;
  std::vector<std::string> calls_;
  std::map<std::string, bool> answers_;
  std::vector<Login> registers_;
  std::vector<std::vector<std::pair<std::string, std::string>>> auth_headers_;
  std::vector<std::pair<void*, short>> rejected_;
  std::vector<void*> destroyed_;
  std::string subscription_event_;
  int32_t subscription_expires_ = 0;
  std::vector<std::unique_ptr<kcl::cbitem<kcl::sf::callback_fn>>> registrations_;
  st_protocol_callback notification_fn_ = nullptr;
  void* notification_ctx_ = nullptr;
  int subscription_tag_ = 0;
};

}  // namespace fakes
