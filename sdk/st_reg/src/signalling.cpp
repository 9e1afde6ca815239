#include "st_reg/signalling.h"

namespace st_reg {

namespace {

class c_api final : public signalling {
 public:
  std::string get_sip_domain(tag_service_handle* h) override {
    char buffer[1024] = {};
    st_protocol_get_sip_domain(h, buffer, sizeof buffer);
    buffer[sizeof buffer - 1] = '\0';
    return buffer;
  }
  st_protocol_registration* register_callback(tag_service_handle* h, st_protocol_callback fn, void* ctx) override {
    return st_protocol_register_callback(h, fn, ctx);
  }
  void unregister_callback(tag_service_handle* h, const st_protocol_registration* registration) override {
    st_protocol_unregister_callback(h, registration);
  }
  bool set_notification_callback(tag_service_handle* h, st_protocol_callback fn, void* ctx) override {
    return st_protocol_set_notification_callback(h, fn, ctx);
  }
  void create_register(tag_service_handle* h, const st_login_info* login, const st_custom_params* custom) override {
    st_protocol_create_register(h, login, custom);
  }
  bool send_register(tag_service_handle* h, const st_login_info* login, const st_custom_params* custom) override {
    return st_protocol_register(h, login, custom);
  }
  bool register_auth_response(tag_service_handle* h, const st_auth_response* auth) override {
    return st_protocol_register_auth_response(h, auth);
  }
  bool register_refresh(tag_service_handle* h) override { return st_protocol_register_refresh(h); }
  bool register_keepalive(tag_service_handle* h) override { return st_protocol_register_keepalive(h); }
  bool unregister(tag_service_handle* h) override { return st_protocol_unregister(h); }
  void destroy_register(tag_service_handle* h) override { st_protocol_destroy_register(h); }
  bool reject_incoming_session(tag_service_handle* h, void* session, short status) override {
    return st_protocol_reject_incoming_session(h, session, status);
  }
  void destroy_session_handle(tag_service_handle* h, void* session) override {
    st_protocol_destroy_session_handle(h, session);
  }
  void* create_subscription(tag_service_handle* h, const st_subscribe_params* params) override {
    return st_protocol_create_subscription(h, params);
  }
  bool subscribe(tag_service_handle* h, void* subscription) override { return st_protocol_subscribe(h, subscription); }
  bool unsubscribe(tag_service_handle* h, void* subscription) override {
    return st_protocol_unsubscribe(h, subscription);
  }
  void destroy_subscription(tag_service_handle* h, void* subscription) override {
    st_protocol_destroy_subscription(h, subscription);
  }
};

}  // namespace

signalling& c_signalling() {
  static c_api instance;
  return instance;
}

}  // namespace st_reg
