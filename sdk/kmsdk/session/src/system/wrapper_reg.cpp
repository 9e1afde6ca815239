// The registration service's owner: its reports as st_reg:: events, the
// login's keep-alive range, and the creation record of a new incoming call.
#include <charconv>
#include <cstring>

#include "kcl/log.h"
#include "kmsdk/create_records.h"
#include "kmsdk/signalling_wrappers.h"
#include "kmsdk/system_events.h"

namespace kmsdk {
namespace {

namespace streg = fsm::event::streg;

std::string wrapper_text(const tag_pod_string& s) { return std::string(kcl::to_view(s)); }

// A decimal integer from the start of `text` (after blanks); `fallback` when
// none can be read or it does not fit.
int wrapper_leading_int(const std::string& text, int fallback) {
  size_t at = text.find_first_not_of(" \t");
  if (at == std::string::npos) return fallback;
  if (text[at] == '+') ++at;
  int value = 0;
  const char* begin = text.data() + at;
  const auto [end, error] = std::from_chars(begin, text.data() + text.size(), value);
  return error == std::errc() && end != begin ? value : fallback;
}

int wrapper_keepalive_param(const korvi_extension_helper& headers, const char* param, int fallback) {
  std::string text;
  if (!headers.get_param(text, "K-Keepalive", param)) return fallback;
  return wrapper_leading_int(text, fallback);
}

std::string wrapper_header_value(const korvi_extension_helper& headers, const char* name) {
  std::string value;
  headers.get_param(value, name, "");
  return value;
}

}  // namespace

keepalive_range read_keepalive(const tag_st_list& list) {
  const korvi_extension_helper headers(list);
  keepalive_range range;
  range.minimum = wrapper_keepalive_param(headers, "min", range.minimum);
  range.maximum = wrapper_keepalive_param(headers, "max", range.maximum);
  return range;
}

st_reg::st_reg(const tag_st_reg_create_info& info, kcl::smx::event_queue& queue, const create_fn& create)
    : owned_service(info, create ? create : create_fn([](const tag_st_reg_create_info& i) { return st_reg_create(&i); }),
                    &st_reg_destroy, &st_reg_register_callback, &st_reg_unregister_callback),
      queue_(queue),
      protocol_(info.protocol) {}

void st_reg::on_callback(int code, void* data) { post_report(queue_, protocol_, incoming_factory_, code, data); }

void st_reg::post_report(kcl::smx::event_queue& queue, tag_service_handle* protocol,
                         const incoming_factory& factory, int code, const void* data) {
  switch (code) {
    case st_reg_logged_in: {
      streg::login_ok e;
      if (const auto* r = static_cast<const st_reg_login_ok_info*>(data)) {
        e.address = wrapper_text(r->local_address);
        e.port = r->server_port;
        const keepalive_range range = read_keepalive(r->custom.headers);
        e.keepalive_min = range.minimum;
        e.keepalive_max = range.maximum;
      }
      queue.post(std::move(e));
      return;
    }
    case st_reg_login_failed: {
      streg::login_failed e;
      if (const auto* r = static_cast<const st_reg_login_fail_info*>(data)) e.reason = r->reason;
      queue.post(e);
      return;
    }
    case st_reg_authenticating: {
      streg::authenticating e;
      if (const auto* r = static_cast<const tag_pod_string*>(data)) e.challenge = wrapper_text(*r);
      queue.post(std::move(e));
      return;
    }
    case st_reg_network_error_code: {
      streg::network_error e;
      if (const auto* r = static_cast<const int32_t*>(data)) e.code = *r;
      queue.post(e);
      return;
    }
    case st_reg_logged_out:
    case st_reg_logged_out_cleanup:
      queue.post(streg::logout_ok());
      return;
    case st_reg_incoming_session:
      if (const auto* r = static_cast<const st_reg_incoming_session_info*>(data)) {
        streg::new_incoming_session e;
        e.info = make_incoming_record(protocol, *r);
        if (factory) e.service = factory(e.info);
        queue.post(std::move(e));
      }
      return;
    default:
      return;
  }
}

std::shared_ptr<in::service_create_info> make_incoming_record(tag_service_handle* protocol,
                                                              const st_reg_incoming_session_info& record) {
  const st_session_params& p = record.params;
  media_connection_list offer;
  st_session_media_params media{};
  media.media = p.media;
  offer.assign(media);
  const korvi_extension_helper params(p.custom.contents);
  const korvi_extension_helper headers(p.custom.headers);
  const bool pstn = headers.is_pstn();
  in::incoming_parties parties;
  parties.calling_kind = pstn ? 0 : 1;
  parties.calling_identity = wrapper_text(p.remote_user);
  parties.calling_second = wrapper_text(p.remote_name);
  parties.called_identity = wrapper_text(p.local_user);
  parties.called_second = wrapper_text(p.local_name);
  return std::make_shared<in::service_create_info>(
      protocol, true, parties, record.session, offer, params, headers, wrapper_header_value(headers, "K-Token"),
      wrapper_header_value(headers, "K-Server-Info"), wrapper_header_value(headers, "K-Peer-User-Agent"), pstn,
      record.refresher, record.session_timer);
}

}  // namespace kmsdk
