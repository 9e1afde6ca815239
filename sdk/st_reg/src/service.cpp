// The registration service behind the handle, its C interface and the two
// signalling callbacks.
#include "st_reg/config.h"

#include <cinttypes>

#include "kcl/exception.h"
#include "st_reg/reg_params.h"
#include "states.h"

namespace st_reg {

namespace {

using service_base = kcl::sf::basic_service<st_reg::system, fsm::machine>;

class service final : public service_base {
 public:
  service(const tag_st_reg_create_info& info, const config& cfg)
      : service_base(info.thread, info.major, kCategory, kLogName),
        info_(info),
        protocol_(cfg.protocol ? *cfg.protocol : c_signalling()) {
    auto built = std::make_unique<st_reg::system>(get_queue(), info.callstat, protocol_, cfg);
    if (!built->set_protocol_handle(info.protocol)) {
      KCL_RAISE(kCategory, kLogName, "%s", "Could not Set Protocol Handle");
    }
    built->attach_protocol(info.protocol, handle());
    install(std::move(built));
    start();
  }
  ~service() override {
    if (system()) system()->detach_protocol();
  }

 private:
  tag_st_reg_create_info info_;
  signalling& protocol_;
};

service* from_handle(tag_service_handle* handle) {
  return dynamic_cast<service*>(kcl::sf::service::from_handle(handle));
}

template <class E, class... A>
void post(tag_service_handle* handle, A&&... args) {
  if (!from_handle(handle)) return;
  kcl::sf::post_event<E>(handle, std::forward<A>(args)...);
}

std::string text(const tag_pod_string& s) { return st_protocol::text_of(s); }

}  // namespace

tag_service_handle* create(const tag_st_reg_create_info& info, const config& cfg) {
  return kcl::sf::create_service<service>(kCategory, kLogName, info, cfg);
}

void st_reg_protocol_callback_fn(int code, void* data, void* context) {
  auto* handle = static_cast<tag_service_handle*>(context);
  kcl_log_info(kCategory, kLogName, "st_reg_protocol_callback_fn [code =%d, ctx =%" PRIxPTR "]", code,
               reinterpret_cast<uintptr_t>(context));
  switch (code) {
    case st_protocol_register_ok: {
      kcl_log_info(kCategory, kLogName, "%s", "st_protocol_register_ok");
      if (!data) return;
      const auto& result = *static_cast<const st_register_result*>(data);
      const keepalive_values values = read_keepalive_headers(
          to_header_list(result.custom.headers.entries, result.custom.headers.entries ? result.custom.headers.count : 0));
      fsm::event::ev_register_ok e;
      e.ping_interval = values.ping_interval;
      e.in_call_ping_interval = values.in_call_ping_interval;
      e.registered = result.registered;
      e.keepalive_min = values.keepalive_min;
      e.keepalive_max = values.keepalive_max;
      e.keepalive_expiry = values.keepalive_expiry;
      e.local_address = text(result.local_address);
      e.server_port = result.server_port;
      e.contents = korvi_extension_helper(result.custom.contents);
      e.headers = korvi_extension_helper(result.custom.headers);
      if (from_handle(handle)) kcl::sf::service::from_handle(handle)->get_queue().post(e);
      return;
    }
    case st_protocol_register_fail: {
      kcl_log_info(kCategory, kLogName, "%s", "st_protocol_register_fail");
      if (!data) return;
      const auto& failure = *static_cast<const st_register_failure*>(data);
      post<fsm::event::ev_register_fail>(handle, failure.reason, failure.retry_after);
      return;
    }
    case st_protocol_register_auhenticating:
      if (!data) {
        kcl_log_error(kCategory, kLogName, "%s", "***st_protocol_register_auhenticating Data Error");
        return;
      }
      post<fsm::event::ev_auth_challenge>(handle, text(*static_cast<const tag_pod_string*>(data)));
      return;
    case st_protocol_register_connection_fail:
      kcl_log_info(kCategory, kLogName, "%s", "st_protocol_register_connection_fail");
      if (!data) {
        kcl_log_error(kCategory, kLogName, "%s", "*** st_protocol_register_connection_fail Data Error");
        return;
      }
      post<fsm::event::ev_connection_fail>(handle, *static_cast<const int32_t*>(data));
      return;
    case st_protocol_network_connected:
      kcl_log_info(kCategory, kLogName, "%s", "st_protocol_network_connected");
      return;
    case st_protocol_unregister_ok:
      post<fsm::event::ev_unregister_ok>(handle);
      return;
    case st_protocol_unregister_fail:
      kcl_log_info(kCategory, kLogName, "%s", "st_protocol_unregister_fail");
      post<fsm::event::ev_unregister_fail>(handle);
      return;
    default:
      return;
  }
}

void st_reg_notification_callback_fn(int code, void* data, void* context) {
  auto* handle = static_cast<tag_service_handle*>(context);
  kcl_log_info(kCategory, kLogName, "st_reg_notification_callback_fn [code =%d, ctx =%" PRIxPTR "]", code,
               reinterpret_cast<uintptr_t>(context));
  if (code != st_protocol_register_incoming_session || !data) return;
  kcl_log_info(kCategory, kLogName, "%s", "st_protocol_register_incoming_session");
  const auto& record = *static_cast<const st_incoming_session*>(data);
  auto e = std::make_shared<fsm::event::ev_incoming_session>();
  e->params = st_protocol::session_params(record.params);
  e->session = record.session;
  e->refresher = record.refresher;
  e->session_timer = record.session_timer;
  if (!from_handle(handle)) return;
  kcl::sf::service::from_handle(handle)->get_queue().post(fsm::event::ev_incoming_session_ptr(std::move(e)));
}

}  // namespace st_reg

using st_reg::kCategory;
using st_reg::kLogName;

bool st_reg_get_version(tag_service_version* version) { return kcl::sf::get_version(version); }

tag_service_handle* st_reg_create(const tag_st_reg_create_info* info) {
  if (!info) {
    kcl_log_error(kCategory, kLogName, "%s", "service create failed");
    return nullptr;
  }
  return st_reg::create(*info, st_reg::config{});
}

tag_service_registration* st_reg_register_callback(tag_service_handle* handle, tag_service_callback fn,
                                                   void* context) {
  if (!st_reg::from_handle(handle)) return nullptr;
  return kcl::sf::register_c_callback(handle, fn, context);
}

bool st_reg_unregister_callback(tag_service_handle* handle, const tag_service_registration* registration) {
  if (!st_reg::from_handle(handle)) return false;
  kcl::sf::unregister_c_callback(handle, registration);
  return true;
}

void st_reg_start(tag_service_handle* handle) { st_reg::post<st_reg::fsm::event::start>(handle); }

void st_reg_login(tag_service_handle* handle, const st_reg_login_info* login) {
  if (!login) {
    kcl_log_error(kCategory, kLogName, "%s", "st_reg_login without a login record");
    return;
  }
  st_reg::post<st_reg::fsm::event::ev_login>(handle, rmp::custom_params(login->custom), st_reg::text(login->user),
                                             st_reg::text(login->alias), st_reg::text(login->password));
}

void st_reg_auth_response(tag_service_handle* handle, const st_auth_response* auth) {
  if (!auth) {
    kcl_log_error(kCategory, kLogName, "%s", "st_reg_auth_response without an answer");
    return;
  }
  st_custom_params custom;
  custom.contents = auth->contents;
  custom.headers = auth->headers;
  st_reg::post<st_reg::fsm::event::ev_auth_response>(handle, rmp::custom_params(custom));
}

void st_reg_logout(tag_service_handle* handle) { st_reg::post<st_reg::fsm::event::ev_logout>(handle); }

void st_reg_stop(tag_service_handle* handle) {
  if (!st_reg::from_handle(handle)) return;
  kcl::sf::stop_service(handle, st_reg::fsm::event::stop());
}

bool st_reg_destroy(tag_service_handle* handle) { return kcl::sf::release_service(handle, kCategory, kLogName); }
