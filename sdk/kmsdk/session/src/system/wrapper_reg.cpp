// The registration service's owner: its reports as st_reg:: events, the
// login's keep-alive range, and the creation record of a new incoming call.
#include <charconv>
#include <cstring>
#include <exception>

#include "kcl/log.h"
#include "kmsdk/helpers.h"
#include "kmsdk/incoming_session.h"
#include "kmsdk/signalling_wrappers.h"
#include "kmsdk/system_events.h"

namespace kmsdk {
namespace {

namespace streg = fsm::event::streg;

// Turns the registration service's callbacks into events on the system's queue. The callback hands
// its code and untyped data to post_report, which casts the data according to the code, copies
// what is needed into an event and posts it. A successful login also has its keep-alive range read
// from the headers, and an incoming call is first made into a creation record, from which the
// factory, if set, builds the session's service. Texts are copied into strings, so the events do
// not depend on the callback's buffers.
std::string wrapper_text(const tag_pod_string& s) { return std::string(kcl::to_view(s)); }

// A decimal integer from the start of `text` (after blanks); `fallback` when
// none can be read or it does not fit.
int wrapper_leading_int(const std::string& text, int fallback) {
  // std::from_chars accepts neither leading blanks nor a plus sign, so both are skipped first. For
  // " +30s", at moves from 1 to 2 and the result is 30, since reading stops at the "s".
  size_t at = text.find_first_not_of(" \t");
  if (at == std::string::npos) return fallback;
  if (text[at] == '+') ++at;
  int value = 0;
  const char* begin = text.data() + at;
  const auto [end, error] = std::from_chars(begin, text.data() + text.size(), value);
  // Text without digits, such as "abc" or a lone "+", and a number too large for int both give the
  // fallback.
  return error == std::errc() && end != begin ? value : fallback;
}

int wrapper_keepalive_param(const korvi_extension_helper& headers, const char* param, int fallback) {
  std::string text;
  if (!headers.get_param(text, "K-Keepalive", param)) return fallback;
  return wrapper_leading_int(text, fallback);
}

// The lookup's result is not passed on, so callers cannot tell a missing header from an empty one.
std::string wrapper_header_value(const korvi_extension_helper& headers, const char* name) {
  std::string value;
  headers.get_param(value, name, "");
  return value;
}

}  // namespace

keepalive_range read_keepalive(const tag_st_list& list) {
  const korvi_extension_helper headers(list);
  keepalive_range range;
  // The range's own defaults serve as fallbacks, and each end is read separately: a header with
  // only max leaves the minimum at its default.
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

// Works from its arguments alone and touches no member of the owner. The type behind data depends
// on code, so each cast must match its case.
void st_reg::post_report(kcl::smx::event_queue& queue, tag_service_handle* protocol,
                         const incoming_factory& factory, int code, const void* data) {
  switch (code) {
    case st_reg_logged_in: {
      streg::login_ok e;
      // Without data the event is still posted with its default fields, because the state machine
      // needs it to leave login. The failure, challenge and network error cases do the same.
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
    // Both codes end as one logout_ok, the event that takes the machine from relogin to
    // relogin_timeout.
    case st_reg_logged_out:
    case st_reg_logged_out_cleanup:
      queue.post(streg::logout_ok());
      return;
    case st_reg_incoming_session:
      // Unlike the other reports, this one is dropped when it has no data, as there would be no
      // call to describe.
      if (const auto* r = static_cast<const st_reg_incoming_session_info*>(data)) {
        streg::new_incoming_session e;
        e.info = make_incoming_record(protocol, *r);
        // Runs inside the callback, before the event is queued. The factory may return null, as
        // make_incoming_service does after an exception, and the event is posted all the same.
        if (factory) e.service = factory(e.info);
        queue.post(std::move(e));
      }
      return;
    default:
      return;
  }
}

std::shared_ptr<in::service> st_reg::make_incoming_service(const std::shared_ptr<in::service_create_info>& info) {
  try {
    return std::make_shared<in::service>(info);
  } catch (const std::exception& e) {
    // On the registration service's thread, inside its callback: nothing may
    // leave here. The peer's invitation times out.
    kcl_log_error("kmsdk", "kmsdk::st_reg::on_callback()", "unable to create the incoming session: %s", e.what());
    return nullptr;
  }
}

std::shared_ptr<in::service_create_info> make_incoming_record(tag_service_handle* protocol,
                                                              const st_reg_incoming_session_info& record) {
  const st_session_params& p = record.params;
  auto info = std::make_shared<in::service_create_info>();
  info->protocol = protocol;
  info->own_thread = true;
  st_session_media_params media{};
  media.media = p.media;
  info->offer.assign(media);
  // The lists are imported before the lookups further down, which read the token, server
  // information and agent name from info->headers.
  info->params.import_list(p.custom.contents);
  info->headers.import_list(p.custom.headers);
  info->caller.id = wrapper_text(p.remote_user);
  info->caller.display_name = wrapper_text(p.remote_name);
  info->callee.kind = 1;
  info->callee.id = wrapper_text(p.local_user);
  info->callee.display_name = wrapper_text(p.local_name);
  info->invitation = record.session;
  info->token = wrapper_header_value(info->headers, "K-Token");
  info->server_info = wrapper_header_value(info->headers, "K-Server-Info");
  // The service names the caller's agent; the caller names itself too.
  const std::string own_name = take_sender_name(info->headers);
  info->peer_user_agent = peer_name_of(wrapper_header_value(info->headers, "K-Peer-User-Agent"), own_name);
  info->refresher = record.refresher;
  // Zero and negative timers become 0. A plain cast would turn -1 into 4294967295, while 1800
  // stays 1800.
  info->refresh_interval = record.session_timer > 0 ? static_cast<uint32_t>(record.session_timer) : 0;
  // The phone-call mark of the headers decides the caller's kind, which the
  // caller's texts then depend on.
  info->read_invitation();
  info->caller.kind = info->pstn ? 0 : 1;
  info->read_invitation();
  return info;
}

}  // namespace kmsdk
