// The called side of a call: a new INVITE reported by code 7, ringing,
// answering and rejecting it, the ACK of the answer, a CANCEL from the
// caller, and an INVITE that completes a call announced out of band.
#include "utilities.h"

#include <optional>
#include <string_view>

#include "bodies.h"
#include "call_addresses.h"
#include "kcl/log.h"
#include "runloop.h"
#include "service.h"
#include "sip/body.h"
#include "sip/builders.h"

namespace {

using st_protocol::kCategory;
namespace calls = st_protocol::calls;
using st_protocol::iequal;

// The only extension this side implements.
constexpr std::string_view kSupportedExtension = "timer";
// The body types a new INVITE is read with: an SDP offer, alone or as a part
// next to custom bodies.
constexpr const char* kReadableBodies = "application/sdp, multipart/mixed";

std::string_view trimmed(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// The extensions a request requires that this side lacks, comma-separated.
std::string unsupported_requirements(const sip::Message& msg) {
  std::string out;
  for (const std::string& value : msg.headers("Require")) {
    std::string_view rest = value;
    while (!rest.empty()) {
      const size_t comma = rest.find(',');
      const std::string_view token = trimmed(rest.substr(0, comma));
      rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
      if (token.empty() || iequal(token, kSupportedExtension)) continue;
      if (!out.empty()) out += ", ";
      out += token;
    }
  }
  return out;
}

// Whether every m= line of an SDP text names a port this side can use: a
// decimal of at most five digits below 65536, with an optional count.
bool media_ports_sound(std::string_view sdp) {
  size_t start = 0;
  while (start < sdp.size()) {
    size_t end = sdp.find('\n', start);
    if (end == std::string_view::npos) end = sdp.size();
    std::string_view line = sdp.substr(start, end - start);
    start = end + 1;
    if (line.substr(0, 2) != "m=") continue;
    const size_t space = line.find(' ');
    if (space == std::string_view::npos) return false;
    std::string_view port = line.substr(space + 1);
    port = port.substr(0, port.find_first_of(" /\r"));
    if (port.empty() || port.size() > 5) return false;
    uint32_t value = 0;
    for (char c : port) {
      if (c < '0' || c > '9') return false;
      value = value * 10 + static_cast<uint32_t>(c - '0');
    }
    if (value > 65535) return false;
  }
  return true;
}

struct Refusal {
  int status;
  const char* reason;
  const char* header = nullptr;  // with its value
  std::string value;
};

// Why a new INVITE is refused before anyone is told of it, in the order a
// server inspects a request: an extension it requires that this side lacks
// (420), a body of a type this side does not read (415), an SDP offer with
// a media port that is none (400).
std::optional<Refusal> refusal_of(const sip::Message& msg) {
  std::string unsupported = unsupported_requirements(msg);
  if (!unsupported.empty()) return Refusal{420, "Bad Extension", "Unsupported", std::move(unsupported)};
  if (msg.body_count() == 0) return std::nullopt;
  const std::string type = msg.content_type();
  if (!iequal(type, "application/sdp") && !iequal(type, "multipart/mixed")) {
    return Refusal{415, "Unsupported Media Type", "Accept", kReadableBodies};
  }
  for (const auto& part : sip::body_parts(msg)) {
    if (iequal(part.content_type, "application/sdp") && !media_ports_sound(part.body)) {
      return Refusal{400, "Bad Media Port"};
    }
  }
  return std::nullopt;
}

}  // namespace

void st_protocol_rsip_sess_utl::handleInInvite(const sip::Message& msg) {
  static constexpr const char* kName = "st_protocol_rsip_sess_utl::handleInInvite";
  kcl_log_info(kCategory, kName, "%s", "entering function");
  rmp::custom_params custom;
  st_protocol::extract_custom_params(msg, custom);
  const std::string from = calls::from_text(msg);
  const std::string to = calls::to_text(msg);

  if (auto refusal = refusal_of(msg)) {
    kcl_log_error(kCategory, kName, "refusing the INVITE Call-ID=[%s]: %d %s", msg.call_id().c_str(),
                  refusal->status, refusal->reason);
    sip::Message response = sip::make_response(msg, refusal->status, refusal->reason);
    if (refusal->header) response.add_header(refusal->header, refusal->value);
    send(std::move(response));
    return;
  }
  if (auto oob_key = msg.header("K-Call-Id")) {
    tag_call_info oob;
    if (get_call_info(*oob_key, oob)) {
      handleOobInvite(msg, oob, *oob_key);
      return;
    }
  }
  st_protocol::system* sys = owner_system();
  auto answer_plain = [&](int status) {
    kcl_log_info(kCategory, kName, " creating %d response Call=[%p]", status, static_cast<const void*>(&msg));
    sip::Message response = sip::make_response(msg, status);
    if (status == 422 && sys) response.set_min_se(sys->min_session_timer());
    send(std::move(response));
    kcl_log_info(kCategory, kName, "Sent Invite response %d message for Call=[%p]", status,
                 static_cast<const void*>(&msg));
  };
  if (!sys || !sys->has_notification_callback()) {
    answer_plain(480);
    kcl_log_error(kCategory, kName, "%s", " couldnt find service/callback for incoming session");
    return;
  }
  const auto expires = msg.session_expires();
  if (expires && expires->seconds < sys->min_session_timer()) {
    answer_plain(422);
    return;
  }

  auto* session = new sip::Message(msg.clone());
  sessions_.insert(session);
  tag_call_info info;
  info.inv = session;
  info.seq = msg.cseq();
  info.local_addr = calls::with_tag(to, st_protocol::generate_uuid());
  info.remote_addr = from;
  info.route_set = calls::record_routes_of(msg);
  info.remote_target = calls::contact_uri_of(msg);
  st_incoming_session data;
  data.session = session;
  if (expires) {
    info.session_expires = expires->seconds;
    info.min_se = sys->min_session_timer();
    data.session_timer = expires->seconds / 2;
    kcl_log_info(kCategory, kName, "Reporting session timer value %d for Call=[%p]", data.session_timer,
                 static_cast<void*>(session));
  }
  st_protocol::session_params params;
  params.local_user = calls::user_of(to);
  params.local_name = calls::display_of(to);
  params.remote_user = calls::user_of(from);
  params.remote_name = calls::display_of(from);
  st_protocol::extract_sdp_params(&msg, params.media, nullptr);
  params.custom = custom;
  st_protocol::extract_sender_name(msg, params.custom);
  params.to_session_params(data.params);
  add_call_info(msg, info);

  kcl_log_info(kCategory, kName, " reporting incoming session Call=[%p]", static_cast<void*>(session));
  report(st_protocol_register_incoming_session, &data);

  // An owner that answered from inside the callback has ended the
  // transaction's provisional phase already.
  if (get_call_info(msg, info) && info.answered) return;
  kcl_log_info(kCategory, kName, " creating %d response Call=[%p]", 100, static_cast<void*>(session));
  sip::Message trying = sip::make_response(msg, 100);
  calls::set_allow(trying, allowed_methods_);
  send(std::move(trying));
  kcl_log_info(kCategory, kName, "Sent Invite response %d message for Call=[%p]", 100, static_cast<void*>(session));
}

void st_protocol_rsip_sess_utl::handleOobInvite(const sip::Message& msg, tag_call_info oob,
                                                const std::string& oob_key) {
  static constexpr const char* kName = "st_protocol_rsip_sess_utl::handleInInvite";
  kcl_log_info(kCategory, kName, "%s", "SIP invite message received for OOB call");
  if (oob.answer_params.media.medias.items.empty() || !live_session(oob.inv)) {
    kcl_log_error(kCategory, kName, "%s", "****ERROR***** SIP INVITE received before OOB INVITE was accepted");
    return;
  }
  *message_of(oob.inv) = msg.clone();
  oob.connected = false;
  oob.caller = false;
  oob.seq = msg.cseq();
  oob.local_addr = calls::with_tag(calls::to_text(msg), st_protocol::generate_uuid());
  oob.remote_addr = calls::from_text(msg);
  oob.terminated = false;
  oob.answered = false;
  remove_call_info(oob_key);
  add_call_info(msg, oob);
  kcl_log_info(kCategory, kName, "%s", "Sending 200 ok response");
  respond_to_invite(oob.inv, 200, &oob.answer_params, false);
}

void st_protocol_rsip_sess_utl::alert_invite(tag_service_handle* handle, void* session,
                                             st_protocol::session_params params, bool progress) {
  static constexpr const char* kName = "st_protocol_rsip_sess_utl::alert_invite";
  if (!checked(handle, session, kName)) return;
  tag_call_info info;
  if (!get_call_info(*message_of(session), info)) {
    kcl_log_error(kCategory, kName, "***error*** couldnt find session service handle dropping message Call=[%p]",
                  session);
    return;
  }
  if (info.seq != 0) respond_to_invite(session, progress ? 183 : 180, &params, false);
}

void st_protocol_rsip_sess_utl::accept_invite(tag_service_handle* handle, void* session,
                                              st_protocol::session_params params) {
  static constexpr const char* kName = "st_protocol_rsip_sess_utl::accept_invite";
  if (!checked(handle, session, kName)) return;
  tag_call_info info;
  if (!get_call_info(*message_of(session), info)) {
    kcl_log_error(kCategory, kName, "***error*** couldnt find session service handle dropping message Call=[%p]",
                  session);
    return;
  }
  if (info.seq != 0) {
    respond_to_invite(session, 200, &params, false);
    return;
  }
  if (info.oob_accept_hook) info.oob_accept_hook(info.oob_hook_context);
  info.answer_params = params;
  update_call_info(*message_of(session), info);
}

void st_protocol_rsip_sess_utl::reject_invite(tag_service_handle* handle, void* session, short status) {
  static constexpr const char* kName = "st_protocol_rsip_sess_utl::reject_invite";
  if (!checked(handle, session, kName)) return;
  tag_call_info info;
  if (!get_call_info(*message_of(session), info)) {
    kcl_log_error(kCategory, kName, "***error*** couldnt find session service handle dropping message Call=[%p]",
                  session);
    return;
  }
  if (info.seq != 0) {
    respond_to_invite(session, status, nullptr, false);
  } else if (info.oob_reject_hook) {
    info.oob_reject_hook(info.oob_hook_context);
  }
  // A rejected call is over: a later terminate only confirms it, instead of
  // sending the INVITE a second final response.
  if (get_call_info(*message_of(session), info)) {
    info.terminated = true;
    update_call_info(*message_of(session), info);
  }
  st_session_word data;
  data.session = session;
  report(st_protocol_session_terminate_ok, &data);
}

bool st_protocol_rsip_sess_utl::send_invite_resp(tag_service_handle* handle, void* session, short status,
                                                 const st_protocol::session_params* params, bool reinvite) {
  if (!checked(handle, session, "st_protocol_rsip_sess_utl::send_invite_resp")) return false;
  return respond_to_invite(session, status, params, reinvite);
}

bool st_protocol_rsip_sess_utl::respond_to_invite(void* session, int status,
                                                  const st_protocol::session_params* params, bool reinvite) {
  static constexpr const char* kName = "st_protocol_rsip_sess_utl::send_invite_resp";
  const sip::Message& stored = *message_of(session);
  tag_call_info info;
  if (!get_call_info(stored, info)) {
    kcl_log_error(kCategory, kName, "***error*** couldnt find session service handle dropping message Call=[%p]",
                  session);
    return false;
  }
  // The INVITE's transaction ends with its first final response; nothing
  // follows it there.
  if (!reinvite && info.answered) {
    kcl_log_info(kCategory, kName, "already answered, not sending %d Call=[%p]", status, session);
    return false;
  }
  kcl_log_info(kCategory, kName, "creating %d response", status);
  sip::Message response;
  if (reinvite) {
    if (!info.current_request || !info.current_request->is_request()) return false;
    response = sip::make_response(*info.current_request, status);
  } else {
    response = sip::make_response(stored, status, {}, calls::tag_of(info.local_addr));
  }
  if (!response) return false;
  if (params && !st_protocol::add_session_params(response, *params)) return false;
  if (status == 200 && stored.session_expires()) {
    calls::add_supported_timer(response);
    response.set_session_expires({info.session_expires, "uac"});
    response.set_min_se(info.min_se);
  }
  // Answers that make or confirm a dialog name this end as its target.
  if (status > 100 && status < 300) {
    if (st_protocol::system* sys = owner_system()) {
      calls::set_contact(response, calls::own_contact(sys->login().user, sys->login().server_port));
    }
  }
  calls::set_allow(response, allowed_methods_);
  send(std::move(response));
  kcl_log_info(kCategory, kName, "Sent Invite response %d message for Call=[%p]", status, session);
  if (!reinvite && status >= 200) {
    info.answered = true;
    update_call_info(stored, info);
  }
  return true;
}

void st_protocol_rsip_sess_utl::handleInviteAck(const sip::Message& msg, void* session) {
  static constexpr const char* kName = "st_protocol_rsip_sess_utl::handleInviteAck";
  kcl_log_info(kCategory, kName, "entering function Call=[%p]", session);
  tag_call_info info;
  if (!get_call_info(msg, info)) {
    kcl_log_error(kCategory, kName, "***error*** couldnt find session service handle dropping message Call=[%p]",
                  session);
    return;
  }
  info.connected = true;
  update_call_info(msg, info);
  st_session_only data;
  data.session = session;
  report(st_protocol_session_acknowledge, &data);
}

void st_protocol_rsip_sess_utl::handleCancel(const sip::Message& msg, void* session) {
  static constexpr const char* kName = "st_protocol_rsip_sess_utl::handleCancel";
  kcl_log_info(kCategory, kName, "entering function Call=[%p]", session);
  tag_call_info info;
  if (!get_call_info(msg, info)) return;
  kcl_log_info(kCategory, kName, "creating %d response Call=[%p]", 200, session);
  send(sip::make_response(msg, 200));
  kcl_log_info(kCategory, kName, "sent cancel response %d message for Call=[%p]", 200, session);
  // A CANCEL that crosses the final answer changes nothing: the call stays
  // as that answer made it, and the caller ends an answered call with BYE.
  if (info.caller || info.answered || info.terminated) {
    kcl_log_info(kCategory, kName, "INVITE already answered, cancel ignored Call=[%p]", session);
    return;
  }
  respond_to_invite(session, 487, nullptr, false);
  get_call_info(msg, info);
  info.terminated = true;
  update_call_info(msg, info);
  st_session_word data;
  data.session = session;
  report(st_protocol_session_cancel, &data);
}
