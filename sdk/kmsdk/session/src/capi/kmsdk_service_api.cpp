// The SDK's C interface for the service as a whole: creation and release,
// the version, start and stop, the application's callback, the log level
// and the answer to a login challenge.
#include "api_common.h"
#include "kcl/log.h"
#include "kmsdk/kmsdk.h"
#include "kmsdk/media_records.h"
#include "kmsdk/system_requests.h"

namespace kmsdk::capi {

// The SDK's version.
constexpr int32_t kSvcApiMajor = 1;
constexpr int32_t kSvcApiMinor = 0;

namespace {

// The creation parameters: every text copied, the login identity made of
// the user identity, the login name and an empty third text; the proxy only
// when one is named.
create_info_ex svc_api_parameters(const kmsdk_create_info& r) {
  create_info_ex info;
  info.user = text_of(r.user_name);
  info.identity[0] = text_of(r.user_identity);
  info.identity[1] = text_of(r.login_name);
  info.directories[0] = text_of(r.cache_directory);
  info.directories[1] = text_of(r.sound_directory);
  info.directories[2] = text_of(r.data_directory);
  info.version_tag = text_of(r.client_version);
  info.extra_text = text_of(r.extra);
  info.client_number = r.connection_type;
  info.thread_mode = r.threaded;
  info.required_major = r.required_major;
  info.reserved = r.reserved;
  if (r.proxy.type != 0) {
    info.proxy.type = r.proxy.type;
    info.proxy.ip = text_of(r.proxy.address);
    info.proxy.port = static_cast<int32_t>(r.proxy.port & 0xffffu);
    info.proxy.user = text_of(r.proxy.user);
    info.proxy.password = text_of(r.proxy.password);
  }
  return info;
}

// A waited registration request: queued (a registration ahead of everything,
// a removal behind), then waited for without a time limit.
template <class E>
void svc_api_wait_for(tag_service_handle* handle, kmsdk_callback_fn callback, void* context, bool front) {
  service* s = service_of(handle);
  if (!s) return;
  E e(callback, context);
  if (s->get_queue().post(e, front)) s->await(*e.completion);
}

}  // namespace
}  // namespace kmsdk::capi

extern "C" {

tag_service_handle* kmsdk_create(const kmsdk_create_info* info) {
  if (!info) {
    kcl_log_error(kmsdk::capi::kApiCategory, "kmsdk_create()", "%s", "service create failed");
    return nullptr;
  }
  return kcl::sf::create_service<kmsdk::service>(kmsdk::capi::kApiCategory, "kmsdk_create()",
                                                 kmsdk::capi::svc_api_parameters(*info));
}

void kmsdk_destroy(tag_service_handle* handle) {
  kcl::sf::release_service(handle, kmsdk::capi::kApiCategory, "kmsdk_destroy()");
}

kmsdk_version* kmsdk_get_version(kmsdk_version* version) {
  if (version) *version = {kmsdk::capi::kSvcApiMajor, kmsdk::capi::kSvcApiMinor};
  return version;
}

void kmsdk_start(tag_service_handle* handle) {
  if (kmsdk::service* s = kmsdk::capi::service_of(handle)) s->start();
}

void kmsdk_stop(tag_service_handle* handle) {
  if (kmsdk::service* s = kmsdk::capi::service_of(handle)) s->stop();
}

void kmsdk_register_callback(tag_service_handle* handle, kmsdk_callback_fn callback, void* context) {
  kmsdk::capi::svc_api_wait_for<kmsdk::fsm::event::api::register_callback>(handle, callback, context, true);
}

void kmsdk_unregister_callback(tag_service_handle* handle, kmsdk_callback_fn callback, void* context) {
  kmsdk::capi::svc_api_wait_for<kmsdk::fsm::event::api::unregister_callback>(handle, callback, context, false);
}

void kmsdk_log_level(tag_service_handle* handle, int32_t level) {
  kmsdk::capi::post_built(handle, [&] {
    kmsdk::fsm::event::api::log_level e;
    e.level = level;
    return e;
  });
}

void kmsdk_challenge_reply(tag_service_handle* handle, const tag_pod_string* first_cookie,
                           const tag_pod_string* second_cookie, const tag_pod_string* crumb_hash,
                           const tag_pod_string* cookie_header, int32_t kind) {
  // A missing text is an empty one.
  const auto text = [](const tag_pod_string* t) { return t ? kmsdk::text_of(*t) : std::string(); };
  kmsdk::capi::post_built(handle, [&] {
    kmsdk::fsm::event::api::challenge_reply e;
    e.cookie_k = text(first_cookie);
    e.cookie_t = text(second_cookie);
    e.crumb = text(crumb_hash);
    e.cookie_header = text(cookie_header);
    e.kind = kind;
    return e;
  });
}

}  // extern "C"
