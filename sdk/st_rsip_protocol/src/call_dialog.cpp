// Inside a call: media updates by re-INVITE, session refreshes by UPDATE and
// in-call MESSAGEs, each way; and the end of a call by BYE, CANCEL or 486.
#include "utilities.h"

#include "bodies.h"
#include "call_addresses.h"
#include "kcl/log.h"
#include "kcl/sys/system.h"
#include "offer_checks.h"
#include "runloop.h"
#include "service.h"
#include "sip/builders.h"

namespace {

using st_protocol::kCategory;
namespace calls = st_protocol::calls;

constexpr const char* kNoRecord = "***error*** couldnt find session service handle dropping message Call=[%p]";

// True for 100 to 199: 180 passes, 200 and 486 do not. The response handlers below return early on
// it, so a request's outcome is reported once its final answer is in.
bool provisional(int status) { return status >= 100 && status < 200; }

// Timer B: the time an INVITE transaction gives its final answer.
constexpr int64_t kReinviteAnswerMs = 32000;

}  // namespace

// Builds the part that this side's requests inside a call have in common, from the stored INVITE
// and the call's record. An empty message means it could not be built, so callers test the result
// before using it. info is const here: the CSeq set below is the last number already used, and the
// caller has to raise info.seq, put the new number on the message and save the record.
sip::Message st_protocol_rsip_sess_utl::dialog_request(const tag_call_info& info, const char* method,
                                                       bool message_target) const {
  const sip::Message& stored = *message_of(info.inv);
  // On the calling side the peer is the To of the INVITE it sent; on the called side the peer is
  // in remote_addr, taken from the From of the INVITE it received. message_target selects the
  // stored To for either side.
  const std::string target = info.caller || message_target ? calls::to_text(stored) : info.remote_addr;
  const std::string uri = calls::uri_of(target);
  sip::RequestSpec spec;
  spec.method = method;
  spec.request_uri = uri;
  // From and To start out as the same bare URI and are placeholders. set_to and set_from below put
  // the dialog's own addresses in, with the tags by which the peer matches the request to this
  // call; if either fails, an empty message is returned instead of a request with the placeholder.
  spec.from = "<" + uri + ">";
  spec.to = spec.from;
  spec.call_id = stored.call_id();
  spec.cseq = info.seq;
  sip::Message msg = sip::make_request(spec);
  if (!msg) return msg;
  // The method picks the text for the log and nothing else; a MESSAGE falls into the last case and
  // is logged as an UPDATE.
  const char* line = std::string_view(method) == "INVITE" ? "REINVITE calid=%s"
                     : std::string_view(method) == "BYE"  ? "BYE callid=%s"
                                                          : "UPDATE callid=%s";
  kcl_log_info(kCategory, "st_protocol_rsip_sess_utl::create_request", line, spec.call_id.c_str());
  if (!calls::set_to(msg, info.remote_addr) || !calls::set_from(msg, info.local_addr)) return sip::Message();
  calls::set_contact(msg, info.local_addr);
  calls::copy_routes(msg, stored);
  calls::follow_route_set(msg, info.route_set, info.remote_target);
  return msg;
}

// Offers the peer new media by a re-INVITE. The work is done on a copy of the call's record, which
// is written back just before sending, so a return on the way leaves the call's CSeq, SDP origin
// and pending state as they were. The outcome arrives in handleReInviteResponse.
void st_protocol_rsip_sess_utl::update_session(tag_service_handle* handle, void* session,
                                               st_protocol::session_params params) {
  static constexpr const char* kName = "st_protocol_rsip_sess_utl::update_session";
  if (!checked(handle, session, kName)) return;
  const sip::Message& stored = *message_of(session);
  tag_call_info info;
  if (!get_call_info(stored, info)) {
    kcl_log_info(kCategory, kName, "invalid session handle Call=[%p]", session);
    return;
  }
  sip::Message invite = dialog_request(info, "INVITE", false);
  if (!invite) return;
  if (stored.session_expires()) {
    calls::add_supported_timer(invite);
    // The refresher is named by its role in this request, not in the call. When the caller sends
    // it, "uac" is the caller; when the called side sends it, "uas" is the peer, again the caller.
    // So the duty to refresh stays with the call's original caller.
    invite.set_session_expires({info.session_expires, info.caller ? "uac" : "uas"});
    invite.set_min_se(info.min_se);
  }
  calls::set_allow(invite, allowed_methods_);
  // With the last number at 5 this request goes out as 6, and 6 is saved with the record, so the
  // next request of the dialog becomes 7.
  invite.set_cseq(++info.seq);
  // A new branch makes this a transaction of its own. handleReInviteResponse recognises repeated
  // answers by branch, so a reused one would make the answer to this request look like a copy of
  // an earlier answer and be dropped.
  calls::new_branch(invite);
  if (!st_protocol::add_session_params(invite, params, &info.origin)) return;
  // A clone is kept because the message itself is moved into send below.
  info.current_request = std::make_shared<sip::Message>(invite.clone());
  // local_media is what this side last described. Later re-offers are checked against it and it is
  // offered again when a re-INVITE comes without an offer, so an update without media must not
  // empty it.
  if (!params.media.medias.items.empty()) info.local_media = params.media;
  // From here until the final answer, handleReInvite refuses a re-INVITE of the peer's with 491.
  info.reinvite_pending = tag_call_info::pending_reinvite::own;
  update_call_info(stored, info);
  send(std::move(invite));
  kcl_log_info(kCategory, kName, "Sent Invite message Call=[%p]", session);
}

// Handles an answer to this side's re-INVITE: provisional ones are skipped, repeated final ones
// are filtered out by branch, and the first final one clears the pending mark and is reported as
// success or failure.
void st_protocol_rsip_sess_utl::handleReInviteResponse(const sip::Message& msg, void* session) {
  static constexpr const char* kName = "st_protocol_rsip_sess_utl::handleReInviteResponse";
  kcl_log_info(kCategory, kName, "entering function Call=[%p]", session);
  tag_call_info info;
  if (!get_call_info(msg, info)) {
    kcl_log_error(kCategory, kName, kNoRecord, session);
    return;
  }
  const int status = msg.status();
  kcl_log_info(kCategory, kName, "%d response received Call=[%p]", status, session);
  // Only a final answer is a result; the 200 after a 180 is still awaited.
  if (provisional(status)) return;
  const std::string transaction = msg.branch();
  if (answered_transactions_.count(transaction)) {
    kcl_log_info(kCategory, kName, "dropping reinvite resp=%d retransmission Call=[%p]", status, session);
    // A copy of a 2xx already acknowledged is acknowledged again.
    if (status >= 200 && status < 300) ack_again(info, msg);
    return;
  }
  // Marked before the report, so a copy that comes later takes the path above and the call hears
  // of one outcome. The Call-ID is kept as the value beside the branch.
  answered_transactions_[transaction] = msg.call_id();
  // A mark of peer is left alone: it belongs to a re-INVITE that still waits for this side's
  // answer. The record is saved before the report because the owner may call back in from inside
  // it.
  if (info.reinvite_pending == tag_call_info::pending_reinvite::own) {
    info.reinvite_pending = tag_call_info::pending_reinvite::none;
    update_call_info(msg, info);
  }
  if (status == 200) {
    calls::message_params params(msg);
    st_session_report data;
    data.session = session;
    params.to_report(data);
    kcl_log_info(kCategory, kName, "reporting update session ok Call=[%p]", session);
    report(st_protocol_session_update_ok, &data);
    return;
  }
  rmp::custom_params custom;
  st_protocol::extract_custom_params(msg, custom);
  st_session_failure data;
  data.session = session;
  // The kind tells the owner which request failed: 5 for a media update, 3 for a session refresh
  // (handleUpdateResponse) and 4 for an in-call message (handleMessageResponse).
  data.kind = 5;
  data.status = status;
  custom.to_custom_params(data.custom);
  kcl_log_info(kCategory, kName, "reporting update session fail Call=[%p]", session);
  report(st_protocol_session_update_fail, &data);
}

// Answers the update last reported by report_peer_update. That was either a re-offer, which gets a
// 200 with these params, or the answer carried by an ACK, which settle_answer_of_ack finishes
// without a response. checked has to come first, since settling already dereferences the session
// handle.
void st_protocol_rsip_sess_utl::accept_session_update(tag_service_handle* handle, void* session,
                                                      st_protocol::session_params params) {
  static constexpr const char* kName = "st_protocol_rsip_sess_utl::accept_session_update";
  kcl_log_info(kCategory, kName, "Call=[%p]", session);
  if (!checked(handle, session, kName) || settle_answer_of_ack(session, true)) return;
  if (send_invite_resp(handle, session, 200, &params, true)) update_answered(session, true);
}

// Refuses the update last reported. A re-offer gets the given status and the call goes on; an
// answer carried by an ACK can no longer be refused by status, because the 200 has gone out, so
// settle_answer_of_ack ends the call instead.
void st_protocol_rsip_sess_utl::reject_session_update(tag_service_handle* handle, void* session, short status) {
  static constexpr const char* kName = "st_protocol_rsip_sess_utl::reject_session_update";
  kcl_log_info(kCategory, kName, "Call=[%p]", session);
  if (!checked(handle, session, kName) || settle_answer_of_ack(session, false)) return;
  if (send_invite_resp(handle, session, status, nullptr, true)) update_answered(session, false);
}

// Reports for an UPDATE what handleReInviteAck reports for a re-INVITE once the ACK is in. For a
// re-INVITE it returns without a report, so that the acknowledgement is not announced before the
// ACK has come.
void st_protocol_rsip_sess_utl::update_answered(void* session, bool accepted) {
  // An UPDATE's final answer ends its exchange: no ACK follows. Accepted,
  // it refreshes the session as an UPDATE without an offer does.
  const tag_call_info* info = find_call_info(message_of(session)->call_id());
  if (!info || !info->current_request || info->current_request->method() != "UPDATE") return;
  st_session_only data;
  data.session = session;
  report(st_protocol_session_update_acknowledge, &data);
  if (accepted) report(st_protocol_session_timer, &data);
}

// Answers a re-INVITE that carries no SDP by putting this side's own description in the 200. The
// call is not asked: it first hears of the exchange when the ACK brings the peer's answer, through
// take_answer_of_ack.
void st_protocol_rsip_sess_utl::offer_in_answer(const sip::Message& msg, tag_call_info& info, void* session) {
  static constexpr const char* kName = "st_protocol_rsip_sess_utl::offer_in_answer";
  if (info.local_media.medias.items.empty()) {
    kcl_log_error(kCategory, kName, "nothing described yet to offer; refusing Call=[%p]", session);
    sip::Message response = sip::make_response(msg, 488, "Not Acceptable Here");
    calls::set_allow(response, allowed_methods_);
    send(std::move(response));
    return;
  }
  kcl_log_info(kCategory, kName, "a re-INVITE without an offer: offering in the 200 Call=[%p]", session);
  // respond_to_invite reads the record afresh, answers current_request and, seeing peer, clears
  // that mark and notes that an ACK is due. These fields must therefore be saved before it is
  // called, or it would answer an older request or none.
  info.current_request = std::make_shared<sip::Message>(msg.clone());
  info.reinvite_pending = tag_call_info::pending_reinvite::peer;
  info.reinvite_since_ms = kcl::sys::get_monotonic_ms();
  // ack_answer goes from awaited to reported when the ACK brings a usable answer, and to none when
  // the call has accepted or refused that answer. A bad answer takes it to none directly.
  info.ack_answer = tag_call_info::answer_in_ack::awaited;
  update_call_info(msg, info);
  // What this side last described, as it stands: the origin's version
  // stays while the description does.
  st_protocol::session_params own;
  own.media = info.local_media;
  respond_to_invite(session, 200, &own, true);
}

// Takes the SDP answer that arrives in an ACK, after a 200 in which this side made the offer. Both
// ACK handlers come here while ack_answer is awaited. An ACK cannot be refused with a response, so
// an answer that does not fit local_media ends the call.
void st_protocol_rsip_sess_utl::take_answer_of_ack(const sip::Message& msg, tag_call_info& info, void* session) {
  static constexpr const char* kName = "st_protocol_rsip_sess_utl::take_answer_of_ack";
  if (const char* fault = st_protocol::answer_fault(msg, info.local_media)) {
    kcl_log_error(kCategory, kName, "the ACK's answer to the offer in the 200 cannot be taken (%s); ending Call=[%p]",
                  fault, session);
    end_call_unanswered(info, session);
    return;
  }
  info.ack_answer = tag_call_info::answer_in_ack::reported;
  // This also saves what the calling handler changed in info, such as the cleared
  // reinvite_unacknowledged. It comes before the report because the owner may accept at once, and
  // settle_answer_of_ack acts on a saved state of reported.
  update_call_info(msg, info);
  // The answer reaches the call as the peer's update of the media; its
  // acceptance sends nothing more (settle_answer_of_ack).
  kcl_log_info(kCategory, kName, "reporting the ACK's answer as an update Call=[%p]", session);
  report_peer_update(msg, session);
}

// Hands the media described in msg to the call. Re-offers and answers carried by an ACK share this
// report, so the call replies to both with accept_session_update or reject_session_update.
void st_protocol_rsip_sess_utl::report_peer_update(const sip::Message& msg, void* session) {
  calls::message_params params(msg);
  st_session_report data;
  data.session = session;
  params.to_report(data);
  report(st_protocol_session_update, &data);
}

// Returns true when the call's decision was about an answer carried by an ACK and is now dealt
// with; the caller must then send nothing. Returns false in the other states, awaited included,
// and changes nothing, so the caller goes on to answer a request.
bool st_protocol_rsip_sess_utl::settle_answer_of_ack(void* session, bool accepted) {
  const sip::Message& stored = *message_of(session);
  tag_call_info info;
  if (!get_call_info(stored, info) || info.ack_answer != tag_call_info::answer_in_ack::reported) return false;
  // Cleared and saved before the report, so that a second accept or reject does not settle the
  // same answer again.
  info.ack_answer = tag_call_info::answer_in_ack::none;
  update_call_info(stored, info);
  if (!accepted) {
    kcl_log_error(kCategory, "st_protocol_rsip_sess_utl::settle_answer_of_ack",
                  "the call refused the ACK's answer; ending Call=[%p]", session);
    end_call_unanswered(info, session);
    return true;
  }
  st_session_only data;
  data.session = session;
  report(st_protocol_session_update_acknowledge, &data);
  return true;
}

// Ends a call whose offer in the 200 got no usable answer, and reports it as if the peer had hung
// up. ack_answer is reset first because send_bye is what writes info back to the record.
void st_protocol_rsip_sess_utl::end_call_unanswered(tag_call_info& info, void* session) {
  info.ack_answer = tag_call_info::answer_in_ack::none;
  send_bye(info);
  st_session_custom_report data;
  data.session = session;
  report(st_protocol_session_terminate, &data);
}

void st_protocol_rsip_sess_utl::ack_session_update(tag_service_handle* handle, void* session) {
  kcl_log_info(kCategory, "st_protocol_rsip_sess_utl::ack_session_update", "Call=[%p]", session);
  ack_invite_response(handle, session, true);
}

// Takes an offer of the peer's inside the call, from a re-INVITE or from an UPDATE with SDP. It is
// refused here if another exchange is open or the offer is unfit, answered here if a re-INVITE has
// no offer, and otherwise stored and reported for the call to answer later.
void st_protocol_rsip_sess_utl::handleReInvite(const sip::Message& msg, void* session) {
  static constexpr const char* kName = "st_protocol_rsip_sess_utl::handleReInvite";
  kcl_log_info(kCategory, kName, "entering function Call=[%p]", session);
  tag_call_info info;
  if (!get_call_info(msg, info)) return;
  // While a re-INVITE waits for its final answer, the peer's next one is
  // refused: 491 when the two cross or the peer's last one still waits for
  // its ACK (which then acknowledges it still), 500 with a time to try
  // again when the peer's own is still unanswered (whose answer then goes
  // to it alone). A re-INVITE of the peer's left unanswered past an INVITE
  // transaction's time is given up: the next one is the call's.
  const bool crossed =
      info.reinvite_pending == tag_call_info::pending_reinvite::own || info.reinvite_unacknowledged;
  // A re-INVITE taken at 10000 ms blocks the next one up to 41999 ms. At 42000 the difference is
  // 32000, no longer below the limit, and the new one replaces it.
  const bool waiting = info.reinvite_pending == tag_call_info::pending_reinvite::peer &&
                       kcl::sys::get_monotonic_ms() - info.reinvite_since_ms < kReinviteAnswerMs;
  if (crossed || waiting) {
    kcl_log_error(kCategory, kName, "a re-INVITE is pending; refusing this one %d Call=[%p]", crossed ? 491 : 500,
                  session);
    // The record is not written on this path, so the exchange already under way keeps its request,
    // its start time and its pending mark.
    refuse_pending_offer(msg, crossed);
    return;
  }
  // A re-offer this side cannot take is refused here, before the call hears
  // of it: the call goes on as it was.
  if (auto refusal = st_protocol::reoffer_refusal(msg, info.local_media)) {
    kcl_log_error(kCategory, kName, "refusing the re-INVITE Call=[%p]: %d %s", session, refusal->status,
                  refusal->reason);
    sip::Message response = sip::make_response(msg, refusal->status, refusal->reason,
                                                calls::tag_of(info.local_addr));
    if (refusal->header) response.add_header(refusal->header, refusal->value);
    calls::set_allow(response, allowed_methods_);
    send(std::move(response));
    return;
  }
  // A re-INVITE without an offer asks this side for one; an UPDATE
  // without one is a session refresh (handleUpdate).
  const bool update = msg.method() == "UPDATE";
  if (!update && !st_protocol::carries_sdp(msg)) {
    offer_in_answer(msg, info, session);
    return;
  }
  // The answer is built from this clone, perhaps long after msg is gone. It replaces the previous
  // current_request, which is why the pending checks above must come first.
  info.current_request = std::make_shared<sip::Message>(msg.clone());
  info.reinvite_pending = tag_call_info::pending_reinvite::peer;
  info.reinvite_since_ms = kcl::sys::get_monotonic_ms();
  // Saved before the report: an owner that accepts from inside the callback reaches
  // respond_to_invite, which needs current_request and the pending mark in the record.
  update_call_info(msg, info);
  kcl_log_info(kCategory, kName, "reporting update session Call=[%p]", session);
  report_peer_update(msg, session);
  // The 100 tells the sender of an INVITE that it was received while the call decides. An UPDATE
  // gets its final answer alone.
  if (update) return;
  kcl_log_info(kCategory, kName, "creating %d response Call=[%p]", 100, session);
  sip::Message trying = sip::make_response(msg, 100);
  calls::set_allow(trying, allowed_methods_);
  send(std::move(trying));
  kcl_log_info(kCategory, kName, "Sent ReInvite response %d message for Call=[%p]", 100, session);
}

// Takes the ACK for a re-INVITE of the peer's that this side answered with a 2xx. If the 200
// carried this side's offer, the ACK's SDP goes to take_answer_of_ack; otherwise the exchange is
// over and is reported as acknowledged.
void st_protocol_rsip_sess_utl::handleReInviteAck(const sip::Message& msg, void* session) {
  static constexpr const char* kName = "st_protocol_rsip_sess_utl::handleReInviteAck";
  kcl_log_info(kCategory, kName, "entering function Call=[%p]", session);
  // Only the ACK of the peer's re-INVITE is reported; a repeated ACK of the
  // call's first answer, or one of nothing, is not.
  tag_call_info info;
  const sip::Message* reinvite = get_call_info(msg, info) ? info.current_request.get() : nullptr;
  // An ACK has the CSeq number of the INVITE it acknowledges. The number alone is not enough,
  // since current_request may also be this side's own INVITE with the same number; the From tags
  // tell the two apart, as the peer's ACK bears the peer's tag.
  if (!reinvite || reinvite->cseq() != msg.cseq() || reinvite->from_tag() != msg.from_tag() ||
      calls::tag_of(info.remote_addr) != msg.from_tag()) {
    kcl_log_info(kCategory, kName, "no re-INVITE to acknowledge Call=[%p]", session);
    return;
  }
  // Changed in the local copy. It reaches the record through update_call_info below or inside
  // take_answer_of_ack, and from then on a new re-INVITE is no longer answered 491 on this ground.
  info.reinvite_unacknowledged = false;
  if (info.ack_answer == tag_call_info::answer_in_ack::awaited) {
    take_answer_of_ack(msg, info, session);
    return;
  }
  // A copy of the ACK whose answer the call is still taking.
  if (info.ack_answer == tag_call_info::answer_in_ack::reported) return;
  update_call_info(msg, info);
  st_session_only data;
  data.session = session;
  report(st_protocol_session_update_acknowledge, &data);
}

// Refreshes the session timer by an UPDATE without SDP. The request is built at the first refresh
// and kept in the record; later refreshes send it again with a new CSeq and branch, so its other
// headers stay as they were first built.
void st_protocol_rsip_sess_utl::refresh_session(tag_service_handle* handle, void* session) {
  static constexpr const char* kName = "st_protocol_rsip_sess_utl::refresh_session";
  if (!checked(handle, session, kName)) return;
  const sip::Message& stored = *message_of(session);
  tag_call_info info;
  if (!get_call_info(stored, info)) {
    kcl_log_info(kCategory, kName, "invalid session handle Call=[%p]", session);
    return;
  }
  if (!info.refresh_request) {
    sip::Message update = dialog_request(info, "UPDATE", false);
    if (!update) return;
    if (stored.session_expires()) {
      calls::add_supported_timer(update);
      // Here "uac" is this side, the sender of the UPDATE, whichever side began the call.
      update.set_session_expires({info.session_expires, "uac"});
      update.set_min_se(info.min_se);
    }
    calls::set_allow(update, allowed_methods_);
    info.refresh_request = std::make_shared<sip::Message>(std::move(update));
  }
  // Number and branch must both change on each use: the peer would take a repeated pair for a
  // retransmission and not for a new refresh.
  info.refresh_request->set_cseq(++info.seq);
  calls::new_branch(*info.refresh_request);
  update_call_info(stored, info);
  send(*info.refresh_request);
  kcl_log_info(kCategory, kName, "Sent Session Refresh message Call=[%p]", session);
}

// Reports how a session refresh ended. Neither the record nor the kept request is touched, so a
// failed refresh leaves the call itself standing and the owner decides what follows.
void st_protocol_rsip_sess_utl::handleUpdateResponse(const sip::Message& msg, void* session) {
  static constexpr const char* kName = "st_protocol_rsip_sess_utl::handleUpdateResponse";
  const int status = msg.status();
  kcl_log_info(kCategory, kName, "Session refresh response=%d Call=[%p]", status, session);
  if (provisional(status)) return;
  if (status == 200) {
    st_session_only data;
    data.session = session;
    report(st_protocol_session_timer_ok, &data);
    return;
  }
  rmp::custom_params custom;
  st_protocol::extract_custom_params(msg, custom);
  st_session_failure data;
  data.session = session;
  data.kind = 3;
  data.status = status;
  custom.to_custom_params(data.custom);
  report(st_protocol_session_timer_fail, &data);
}

// Sends the 200 for a request that needs no decision of the call. handleUpdate and handleMessage
// share it, so the log lines name handleUpdate for a MESSAGE too.
void st_protocol_rsip_sess_utl::answer_in_dialog(const sip::Message& msg, void* session) {
  static constexpr const char* kName = "st_protocol_rsip_sess_utl::handleUpdate";
  kcl_log_info(kCategory, kName, "creating %d response Call=[%p]", 200, session);
  sip::Message response = sip::make_response(msg, 200);
  if (!response) return;
  calls::clear_supported(response);
  const tag_call_info* info = find_call_info(msg.call_id());
  // Without a record, or when the call's INVITE asked for no session timer, the 200 goes out
  // without timer headers. In this response "uac" names the peer that sent the request, which is
  // thereby the one to refresh.
  if (info && message_of(session)->session_expires()) {
    response.set_session_expires({info->session_expires, "uac"});
    response.set_min_se(info->min_se);
    calls::add_supported_timer(response);
  }
  calls::set_allow(response, allowed_methods_);
  send(std::move(response));
  kcl_log_info(kCategory, kName, "sent update response %d message for Call=[%p]", 200, session);
}

// An UPDATE without SDP is a refresh: it is answered at once and reported so that the owner can
// restart its timer. One with SDP takes the path of a re-INVITE and gets no answer from here.
void st_protocol_rsip_sess_utl::handleUpdate(const sip::Message& msg, void* session) {
  kcl_log_info(kCategory, "st_protocol_rsip_sess_utl::handleUpdate", "entering function Call=[%p]", session);
  // An offer is the call's to answer, as a re-INVITE's would be.
  if (st_protocol::carries_sdp(msg)) {
    handleReInvite(msg, session);
    return;
  }
  answer_in_dialog(msg, session);
  st_session_only data;
  data.session = session;
  report(st_protocol_session_timer, &data);
}

// Sends application data to the peer in a MESSAGE within the call. context is returned with the
// result; it must not be null, because handleMessageResponse takes a null context for an unknown
// message and reports nothing.
void st_protocol_rsip_sess_utl::send_custom_message(tag_service_handle* handle, void* session,
                                                    rmp::custom_params custom, void* context) {
  static constexpr const char* kName = "st_protocol_rsip_sess_utl::send_custom_message";
  if (!checked(handle, session, kName)) return;
  const sip::Message& stored = *message_of(session);
  tag_call_info info;
  if (!get_call_info(stored, info)) {
    kcl_log_info(kCategory, kName, "invalid session handle Call=[%p]", session);
    return;
  }
  sip::Message message = dialog_request(info, "MESSAGE", true);
  if (!message) return;
  // A new request of the dialog: its CSeq number rises first, like every
  // other one, so no two requests share a number.
  message.set_cseq(++info.seq);
  st_protocol::add_custom_params(message, custom);
  // Filed under the CSeq number just given out, which the response repeats. With several messages
  // open, say 8 and 9, each answer finds its own context in whatever order they arrive.
  info.message_contexts[info.seq] = context;
  update_call_info(stored, info);
  send(std::move(message));
  kcl_log_info(kCategory, kName, "Sent Session Custom message Call=[%p]", session);
}

void st_protocol_rsip_sess_utl::handleMessageResponse(const sip::Message& msg, void* session) {
  static constexpr const char* kName = "st_protocol_rsip_sess_utl::handleMessageResponse";
  tag_call_info info;
  void* context = nullptr;
  if (get_call_info(msg, info)) {
    auto it = info.message_contexts.find(msg.cseq());
    if (it != info.message_contexts.end()) context = it->second;
  }
  if (!context) {
    kcl_log_error(kCategory, kName, "***error*** couldnt find context for the message for Call=[%p]", session);
    return;
  }
  const int status = msg.status();
  kcl_log_info(kCategory, kName, "Message response=%d Call=[%p]", status, session);
  if (provisional(status)) return;
  if (status == 200) {
    st_session_context data;
    data.session = session;
    data.context = context;
    report(st_protocol_session_custom_msg_ok, &data);
    return;
  }
  st_session_failure data;
  data.session = session;
  data.kind = 4;
  data.status = status;
  data.context = context;
  report(st_protocol_session_custom_msg_fail, &data);
}

// The MESSAGE is acknowledged with a 200 before the call sees its content, so the peer's success
// means delivery to this side and says nothing of what the call does with it.
void st_protocol_rsip_sess_utl::handleMessage(const sip::Message& msg, void* session) {
  kcl_log_info(kCategory, "st_protocol_rsip_sess_utl::handleMessage", "entering function Call=[%p]", session);
  answer_in_dialog(msg, session);
  rmp::custom_params custom;
  st_protocol::extract_custom_params(msg, custom);
  st_session_custom_report data;
  data.session = session;
  custom.to_custom_params(data.custom);
  report(st_protocol_session_custom_msg, &data);
}

// Ends the call in the way its state demands: BYE once it is answered, CANCEL while the called
// side has not replied finally, 486 when this side is still being rung. Past the handle check,
// each path ends in st_protocol_session_terminate_ok, also for a call that is unknown or already
// over.
void st_protocol_rsip_sess_utl::terminate(tag_service_handle* handle, void* session, bool) {
  static constexpr const char* kName = "st_protocol_rsip_sess_utl::terminate";
  if (!checked(handle, session, kName)) return;
  const sip::Message& stored = *message_of(session);
  st_session_word done;
  done.session = session;
  tag_call_info info;
  if (!get_call_info(stored, info)) {
    kcl_log_debug(kCategory, kName, "Nothing to do for Call=[%p]", session);
    report(st_protocol_session_terminate_ok, &done);
    return;
  }
  if (info.terminated) {
    kcl_log_info(kCategory, kName, "already terminated Call=[%p]", session);
    report(st_protocol_session_terminate_ok, &done);
    return;
  }
  // An answered call that is not acknowledged yet has its dialog already:
  // the caller acknowledges the 200 first, and either side ends it by BYE
  // (a CANCEL or 486 no longer reaches a finished INVITE).
  const bool caller_answered = info.caller && info.answer;
  if (caller_answered && !info.connected) {
    ack_of(info, false);
    info.connected = true;
  }
  // For the called side, having sent a final answer is enough for BYE, even if the ACK is still to
  // come. A caller whose INVITE has neither an answer nor a refusal goes on to CANCEL.
  if (info.connected || caller_answered || (!info.caller && info.answered)) {
    send_bye(info);
  } else if (info.caller && info.refused) {
    kcl_log_info(kCategory, kName, "the INVITE was refused already; nothing to cancel Call=[%p]", session);
  } else if (info.caller) {
    send_cancel(info);
  } else {
    respond_to_invite(session, 486, nullptr, false);
    kcl_log_info(kCategory, kName, "Sent 486 message Call=[%p]", session);
  }
  kcl_log_info(kCategory, kName, "reporting  st_protocol_session_terminate_ok for Call=[%p]", session);
  // The record is read again because the steps above save their own changes, such as answered set
  // by respond_to_invite after the 486. Writing back the older copy would undo them.
  get_call_info(stored, info);
  info.terminated = true;
  update_call_info(stored, info);
  report(st_protocol_session_terminate_ok, &done);
}

// Sends the BYE and marks the call as over. It also writes back the info it is given, so changes a
// caller made to info are saved here.
void st_protocol_rsip_sess_utl::send_bye(tag_call_info& info) {
  static constexpr const char* kName = "st_protocol_rsip_sess_utl::terminate";
  const sip::Message& stored = *message_of(info.inv);
  info.terminated = true;
  // Saved before the BYE is built, so the call counts as ended even when dialog_request fails. The
  // second save below adds the new CSeq number.
  update_call_info(stored, info);
  sip::Message bye = dialog_request(info, "BYE", false);
  if (!bye) return;
  bye.set_cseq(++info.seq);
  calls::add_supported_timer(bye);
  calls::set_allow(bye, allowed_methods_);
  add_call_stats(bye, info.inv);
  update_call_info(stored, info);
  calls::new_branch(bye);
  // A live connection is not enough: a call that began on connection 2 while the run loop is now
  // on 3 has its BYE held back as well. Without a run loop the BYE is sent directly.
  if (runloop_ && (!runloop_->connection_alive() || info.connection != runloop_->connection_number())) {
    // The call is ended because the connection it began on was lost: the
    // peer, which never heard of that, gets the BYE over the next connection
    // once this side is registered on it, so that its call ends too.
    kcl_log_info(kCategory, kName, "BYE waits for a new connection Call=[%p]", info.inv);
    runloop_->send_when_registered(std::move(bye));
    return;
  }
  send(std::move(bye));
  kcl_log_info(kCategory, kName, "Sent BYE message Call=[%p]", info.inv);
}

// Answers the peer's BYE, settles an INVITE that is still open on either side, and reports the end
// with the custom parameters the BYE carried. The 200 and the report are given even when the call
// has no record.
void st_protocol_rsip_sess_utl::handleBye(const sip::Message& msg, void* session) {
  static constexpr const char* kName = "st_protocol_rsip_sess_utl::handleBye";
  tag_call_info info;
  // The caller's BYE while this side rings: its INVITE, still unanswered,
  // is answered 487 once the BYE is.
  bool ringing = false;
  if (get_call_info(msg, info)) {
    // A BYE in an early dialog ends the call: the INVITE still waiting for
    // its answer is cancelled.
    if (info.caller && !info.answer && !info.refused && !info.terminated) send_cancel(info);
    // Worked out before terminated is set on the next line, which would otherwise make it false in
    // every case.
    ringing = !info.caller && !info.answered && !info.terminated;
    info.terminated = true;
    update_call_info(msg, info);
  }
  kcl_log_info(kCategory, kName, "creating %d response Call=[%p]", 200, session);
  sip::Message response = sip::make_response(msg, 200);
  if (response) {
    add_call_stats(response, session);
    send(std::move(response));
    kcl_log_info(kCategory, kName, "sent bye response %d message for Call=[%p]", 200, session);
  }
  // respond_to_invite tests answered and not terminated, so the 487 still goes out although the
  // call was just saved as over.
  if (ringing) respond_to_invite(session, 487, nullptr, false);
  rmp::custom_params custom;
  st_protocol::extract_custom_params(msg, custom);
  st_session_custom_report data;
  data.session = session;
  custom.to_custom_params(data.custom);
  report(st_protocol_session_terminate, &data);
}
