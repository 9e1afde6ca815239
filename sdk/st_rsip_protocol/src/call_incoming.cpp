// The called side of a call: a new INVITE reported by code 7, ringing,
// answering and rejecting it, the ACK of the answer, a CANCEL from the
// caller, and an INVITE that completes a call announced out of band.
#include "utilities.h"

#include "bodies.h"
#include "call_addresses.h"
#include "kcl/log.h"
#include "offer_checks.h"
#include "runloop.h"
#include "service.h"
#include "sip/builders.h"

namespace {

using st_protocol::kCategory;
namespace calls = st_protocol::calls;

}  // namespace

// Screens a new INVITE, then turns it into a call. A refused INVITE, one for an announced call,
// one with nobody to report to and one with too short a session timer all leave before a session
// is allocated, so they leave no session behind. After that the record is stored, the call
// reported, and a 100 sent unless the owner has answered already.
void st_protocol_rsip_sess_utl::handleInInvite(const sip::Message& msg) {
  static constexpr const char* kName = "st_protocol_rsip_sess_utl::handleInInvite";
  kcl_log_info(kCategory, kName, "%s", "entering function");
  rmp::custom_params custom;
  st_protocol::extract_custom_params(msg, custom);
  const std::string from = calls::from_text(msg);
  const std::string to = calls::to_text(msg);

  if (auto refusal = st_protocol::invite_refusal(msg)) {
    kcl_log_error(kCategory, kName, "refusing the INVITE Call-ID=[%s]: %d %s", msg.call_id().c_str(),
                  refusal->status, refusal->reason);
    sip::Message response = sip::make_response(msg, refusal->status, refusal->reason);
    if (refusal->header) response.add_header(refusal->header, refusal->value);
    send(std::move(response));
    return;
  }
  // The header's value is the key under which an announced call was recorded. If no record has
  // that key, the INVITE is treated as an ordinary new call.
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
    // A 422 has to name the shortest interval this side takes, so that the caller can try again
    // with a longer one.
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
  // With a minimum of 90, an INVITE asking for 60 seconds gets 422 while 90 itself passes. An
  // INVITE without a session timer is not held to the minimum.
  if (expires && expires->seconds < sys->min_session_timer()) {
    answer_plain(422);
    return;
  }

  // The address of this clone is the session handle that the owner passes back in later calls.
  // sessions_ records it as live; it is not freed in this method, because it must outlast the
  // INVITE being handled.
  auto* session = new sip::Message(msg.clone());
  sessions_.insert(session);
  tag_call_info info;
  info.inv = session;
  // This side's requests count on from the caller's number: after an INVITE with CSeq 101 its
  // first BYE is 102. A number other than 0 also tells alert_invite, accept_invite and
  // reject_invite that there is a SIP INVITE to respond to.
  info.seq = msg.cseq();
  info.remote_seq = msg.cseq();
  // The tag is made once per call. Responses to the INVITE take it from local_addr, requests of
  // this side send it in From, and answer_unacknowledged compares it, so it must not change while
  // the call lasts.
  info.local_addr = calls::with_tag(to, st_protocol::generate_uuid());
  info.remote_addr = from;
  info.route_set = calls::record_routes_of(msg);
  info.remote_target = calls::contact_uri_of(msg);
  st_incoming_session data;
  data.session = session;
  if (expires) {
    info.session_expires = expires->seconds;
    info.min_se = sys->min_session_timer();
    // Half the agreed interval, rounded down: 1800 seconds give 900 and 91 give 45, which leaves
    // time before the session expires.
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
  // Without an offer this side offers in its 200 and the ACK answers.
  if (!st_protocol::carries_sdp(msg)) {
    kcl_log_info(kCategory, kName, "an INVITE without an offer Call=[%p]", static_cast<void*>(session));
    params.media = st_protocol::stand_in_offer();
    info.ack_answer = tag_call_info::answer_in_ack::awaited;
  }
  params.custom = custom;
  // Must follow the assignment above, which replaces params.custom as a whole and would wipe out
  // what is added here.
  st_protocol::extract_sender_name(msg, params.custom);
  params.to_session_params(data.params);
  // The record has to exist before the report, since the owner may ring, accept or reject from
  // inside the callback and those methods look it up.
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

// Joins the SIP INVITE to a call that was announced and accepted earlier, and answers it at once
// with the params accept_invite kept. The session handle stays the same; the message behind it is
// replaced, so the owner goes on using the handle it has.
void st_protocol_rsip_sess_utl::handleOobInvite(const sip::Message& msg, tag_call_info oob,
                                                const std::string& oob_key) {
  static constexpr const char* kName = "st_protocol_rsip_sess_utl::handleInInvite";
  kcl_log_info(kCategory, kName, "%s", "SIP invite message received for OOB call");
  // Media in answer_params shows that the call was accepted, and live_session that its handle
  // still stands. Without both, the record is left as it was.
  if (oob.answer_params.media.medias.items.empty() || !live_session(oob.inv)) {
    kcl_log_error(kCategory, kName, "%s", "****ERROR***** SIP INVITE received before OOB INVITE was accepted");
    return;
  }
  *message_of(oob.inv) = msg.clone();
  oob.connected = false;
  oob.caller = false;
  // Until now seq was 0 for an announced call; from here on the call's methods respond by SIP
  // instead of using the hooks.
  oob.seq = msg.cseq();
  oob.remote_seq = msg.cseq();
  oob.local_addr = calls::with_tag(calls::to_text(msg), st_protocol::generate_uuid());
  oob.remote_addr = calls::from_text(msg);
  oob.terminated = false;
  // respond_to_invite refuses to answer an INVITE marked as answered, so the mark must be clear
  // for the 200 below.
  oob.answered = false;
  // The record moves from the announced key to the INVITE's own Call-ID. respond_to_invite finds
  // it through the stored message, which has that Call-ID now, so the move must come before the
  // answer.
  remove_call_info(oob_key);
  add_call_info(msg, oob);
  kcl_log_info(kCategory, kName, "%s", "Sending 200 ok response");
  respond_to_invite(oob.inv, 200, &oob.answer_params, false);
}

// Tells the caller that the call is ringing (180) or in progress (183). For a call that is
// announced but has no INVITE yet, nothing is sent.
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
  // The offer of an INVITE without one waits for the 200.
  const bool offer_waits = info.ack_answer == tag_call_info::answer_in_ack::awaited;
  if (info.seq != 0) respond_to_invite(session, progress ? 183 : 180, offer_waits ? nullptr : &params, false);
}

// Accepts a call. With an INVITE at hand the 200 goes out at once; with seq 0 the accept hook is
// run and the params are kept, for handleOobInvite to answer with when the INVITE arrives.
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

// Rejects a call by a final response to its INVITE or, while there is no INVITE yet, through the
// reject hook. Either way the owner is told that the call has ended.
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

// The entry for callers that hold a service handle, which is checked first. Handlers inside this
// class that hold a bare session call respond_to_invite directly.
bool st_protocol_rsip_sess_utl::send_invite_resp(tag_service_handle* handle, void* session, short status,
                                                 const st_protocol::session_params* params, bool reinvite) {
  if (!checked(handle, session, "st_protocol_rsip_sess_utl::send_invite_resp")) return false;
  return respond_to_invite(session, status, params, reinvite);
}

// Builds and sends a response to the call's first INVITE or, with reinvite, to the request in
// current_request, and records what follows from it. It returns true once the response is handed
// to send. On false nothing is sent and the record is unchanged, since the work is done on a copy.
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
    // The first INVITE comes without a tag in To, so this side's tag is added here, the same one
    // in each response and in later requests.
    response = sip::make_response(stored, status, {}, calls::tag_of(info.local_addr));
  }
  if (!response) return false;
  // An answer has one line for each offered line, in order, listing only
  // formats the offer lists; a re-offer of which no line is taken is
  // refused, the call going on as it was.
  st_protocol::session_params narrowed;
  // A 180, a 183 or a 200 with media is fitted to the offer; a 100, a refusal or a response
  // without media skips this.
  if (params && status > 100 && status < 300 && !params->media.medias.items.empty()) {
    const std::string offer = st_protocol::sdp_text_of(reinvite ? *info.current_request : stored);
    narrowed = *params;
    const bool answerable = st_protocol::answer_line_by_line(narrowed.media, offer);
    // From here on params points at the narrowed copy, so the SDP sent and the local_media saved
    // below are the same description.
    params = &narrowed;
    if (!answerable && reinvite && status == 200) {
      kcl_log_error(kCategory, kName, "no format of the offer in the answer; refusing it Call=[%p]", session);
      // The changed status governs all that follows: no SDP, timer or Contact is added,
      // local_media stays as it was, and no ACK is waited for.
      status = 488;
      params = nullptr;
      response = sip::make_response(*info.current_request, status);
    }
  }
  if (params && !st_protocol::add_session_params(response, *params, &info.origin)) return false;
  // The first INVITE decides whether the call has a session timer, also when a later re-INVITE is
  // being answered. Provisional responses do not carry it.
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
  // The SDP's origin moved on when a description went out.
  bool changed = params && !params->media.medias.items.empty();
  if (params && status > 100 && status < 300 && !params->media.medias.items.empty()) {
    info.local_media = params->media;
    changed = true;
  }
  // Refusals count too: after a 486 or 487 the INVITE is finished just as after a 200, and a later
  // attempt to respond stops at the check above.
  if (!reinvite && status >= 200) {
    info.answered = true;
    changed = true;
  }
  if (reinvite && status >= 200 && info.reinvite_pending == tag_call_info::pending_reinvite::peer) {
    info.reinvite_pending = tag_call_info::pending_reinvite::none;
    // An UPDATE's answer is the end of its exchange: no ACK follows it.
    info.reinvite_unacknowledged = status < 300 && info.current_request->method() == "INVITE";
    changed = true;
  }
  if (changed) update_call_info(stored, info);
  return true;
}

// Takes the ACK of this side's answer to the first INVITE and marks the call connected. If the 200
// carried this side's offer, the ACK's SDP is then passed on as a media update.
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
  const bool answer_awaited = info.ack_answer == tag_call_info::answer_in_ack::awaited;
  // Tested before the call is reported as acknowledged, so a call whose ACK has no usable answer
  // is reported as ended and not first as connected.
  if (answer_awaited && st_protocol::answer_fault(msg, info.local_media)) {
    kcl_log_error(kCategory, kName, "the ACK does not answer the offer in the 200; ending Call=[%p]", session);
    end_call_unanswered(info, session);
    return;
  }
  update_call_info(msg, info);
  st_session_only data;
  data.session = session;
  report(st_protocol_session_acknowledge, &data);
  // Once connected, the call takes the peer's answer as its update.
  if (answer_awaited) take_answer_of_ack(msg, info, session);
}

// Ends the call when its answer got no ACK: the peer gets a BYE and the owner a report of the end.
// answer is the response this side sent.
void st_protocol_rsip_sess_utl::answer_unacknowledged(const sip::Message& answer) {
  static constexpr const char* kName = "st_protocol_rsip_sess_utl::answer_unacknowledged";
  tag_call_info info;
  // The To tag of a response is the tag of the side that sent it. Comparing it with this call's
  // own tag keeps a leftover answer under the same Call-ID from ending a call it does not belong
  // to.
  if (!get_call_info(answer, info) || info.terminated || calls::tag_of(info.local_addr) != answer.to_tag()) {
    kcl_log_info(kCategory, kName, "no call waits for this ACK Call-ID=[%s]", answer.call_id().c_str());
    return;
  }
  kcl_log_error(kCategory, kName, "no ACK of the %d to INVITE CSeq %u; ending the call Call=[%p]", answer.status(),
                answer.cseq(), info.inv);
  void* session = info.inv;
  send_bye(info);
  st_session_custom_report data;
  data.session = session;
  report(st_protocol_session_terminate, &data);
}

// A CANCEL is a request of its own, so two responses go out: 200 for the CANCEL and then 487 for
// the INVITE it cancels. The 200 is sent even if the CANCEL comes too late to have an effect.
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
  // Reloaded to pick up answered, which respond_to_invite saved with the 487; writing the earlier
  // copy back would let the INVITE be answered again.
  get_call_info(msg, info);
  info.terminated = true;
  update_call_info(msg, info);
  st_session_word data;
  data.session = session;
  report(st_protocol_session_cancel, &data);
}
