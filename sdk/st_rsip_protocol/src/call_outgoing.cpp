// The caller's side of a call: session handles, the relay-allocation INVITE,
// the INVITE and its repetition with credentials, the answers to it, its ACK
// and the CANCEL of an unanswered call.
#include "utilities.h"

#include <algorithm>


#include "bodies.h"
#include "call_addresses.h"
#include "kcl/log.h"
#include "kcl/text.h"
#include "runloop.h"
#include "service.h"
#include "sip/builders.h"
#include "sip/digest.h"

namespace {

using st_protocol::kCategory;
namespace calls = st_protocol::calls;

// An empty display name gives an empty string, so the address starts directly with its angle
// bracket. A name such as Bob gives the name in double quotes plus the space that parts it from
// the bracket. Nothing is escaped here; create_request passes names it has already encoded.
std::string quoted(const std::string& display) { return display.empty() ? "" : "\"" + display + "\" "; }

}  // namespace

// The handle given out is the address of a heap message owned through sessions_. It lives until
// destroy, or until the destructor of the utility deletes what is left.
void st_protocol_rsip_sess_utl::create(tag_service_handle* handle, void** result) {
  static constexpr const char* kName = "st_protocol_rsip_sess_utl::create";
  kcl_log_info(kCategory, kName, "%s", "entering function");
  // Cleared before the checks, so the caller reads null after any refusal.
  if (result) *result = nullptr;
  st_protocol::service* owner = handle ? st_protocol::from_handle(handle) : nullptr;
  if (!owner || !owner->system() || !result) return;
  // The message starts out blank, and send_invite takes that blankness as the sign that the handle
  // has not placed a call yet.
  auto* session = new sip::Message();
  sessions_.insert(session);
  *result = session;
  kcl_log_info(kCategory, kName, "username=%s Call=[%p]", owner->system()->login().user.c_str(),
               static_cast<void*>(session));
}

// This only clears local state: no CANCEL or BYE goes out from here, so a running call has to be
// ended before its handle is destroyed.
void st_protocol_rsip_sess_utl::destroy(tag_service_handle*, void* session) {
  static constexpr const char* kName = "st_protocol_rsip_sess_utl::destroy";
  // A later session at the same address must not inherit this one's store.
  callstat_handles_.erase(session);
  // The pointer is followed only after this check. The erase above used it merely as a map key,
  // which does no harm for an unknown address.
  if (!live_session(session)) {
    kcl_log_info(kCategory, kName, "%s", "invalid session handle");
    return;
  }
  sip::Message* msg = message_of(session);
  // Copied out because the key is still needed for the record and the transaction list, while the
  // message itself is deleted at the end.
  const std::string key = msg->call_id();
  remove_call_info(key);
  // Nothing of the call outlives its handle: a late allocation answer is
  // dropped, and the reported transactions are forgotten.
  for (auto it = allocations_.begin(); it != allocations_.end();) {
    // One handle can have several allocations pending, each under its own Call-ID, so the whole
    // map is walked. erase returns the next element, which keeps the iterator usable.
    it = it->second == session ? allocations_.erase(it) : std::next(it);
  }
  if (!key.empty()) {
    for (auto it = answered_transactions_.begin(); it != answered_transactions_.end();) {
      it = it->second == key ? answered_transactions_.erase(it) : std::next(it);
    }
  }
  // Taken out of the set before the delete; an address left there would be deleted a second time
  // by the destructor.
  sessions_.erase(session);
  delete msg;
}

// Builds a request outside any dialog, with a fresh Call-ID and branch on each call. The result
// can be blank when no message could be made from the addresses, so callers test it before use.
sip::Message st_protocol_rsip_sess_utl::create_request(const st_protocol::login_info& login,
                                                       const st_protocol::session_params& params,
                                                       const char* method) const {
  const std::string local_display = kcl::url_encode(params.local_name);
  const std::string remote_user = kcl::url_encode(params.remote_user);
  const std::string remote_display = kcl::url_encode(params.remote_name);
  const std::string host_port = login.server_address + ":" + std::to_string(login.server_port) + ";transport=tcp";
  // User 1001 on host h and port 5060 gives sip:1001@h:5060;transport=tcp. Without a user the at
  // sign goes too, leaving sip:h:5060;transport=tcp. The same text serves as Request-URI and as
  // the To address.
  const std::string target = "sip:" + (remote_user.empty() ? "" : remote_user + "@") + host_port;
  sip::RequestSpec spec;
  spec.method = method;
  spec.request_uri = target;
  spec.from = quoted(local_display) + "<sip:" + login.user + "@" + host_port + ">";
  spec.to = quoted(remote_display) + "<" + target + ">";
  spec.contact = calls::own_contact(login.user, login.server_port);
  spec.call_id = st_protocol::generate_uuid();
  spec.rport = false;
  // The prefix is the fixed start SIP demands of a branch, telling receivers that the rest is
  // unique to this transaction.
  spec.branch = "z9hG4bK" + st_protocol::generate_uuid();
  sip::Message msg = sip::make_request(spec);
  if (msg) msg.set_user_agent(st_protocol::kUserAgent);
  return msg;
}

// The INVITE is not stored in the handle and gets no call record; only its Call-ID is remembered.
// The handle therefore stays blank, and send_invite can still use it for the real call.
void st_protocol_rsip_sess_utl::send_allocation_invite(tag_service_handle* handle, void* session,
                                                       st_protocol::session_params params) {
  static constexpr const char* kName = "st_protocol_rsip_sess_utl::send_allocation_invite";
  st_protocol::system* sys = checked(handle, session, kName);
  if (!sys) return;
  sip::Message invite = create_request(sys->login(), params, "INVITE");
  if (!invite) {
    kcl_log_error(kCategory, kName, "invalid address Call=[%p]", session);
    return;
  }
  if (!st_protocol::add_session_params(invite, params)) return;
  // Entered before sending, so that route can match the answer, and before the move below, after
  // which the Call-ID could no longer be read from the message.
  allocations_[invite.call_id()] = session;
  send(std::move(invite));
  kcl_log_info(kCategory, kName, "Sent Allocation Invite message Call=[%p]", session);
}

void st_protocol_rsip_sess_utl::handleAllocateResponse(const sip::Message& msg, void* session) {
  static constexpr const char* kName = "st_protocol_rsip_sess_utl::handleAllocateResponse";
  const int status = msg.status();
  // The entry in allocations_ stays for these, because the final answer still has to find the
  // session through it.
  if (status == 100 || status == 180 || status == 181 || status == 183) {
    kcl_log_info(kCategory, kName,
                 "Received provisional allocation response=[%x] for Call=[%p]; ignoring response", status, session);
    return;
  }
  // The final answer uses up the entry: a second one with this Call-ID matches nothing in route
  // and is dropped.
  allocations_.erase(msg.call_id());
  // For an allocation the 401 is the successful outcome: the parameters it carries are what the
  // owner is waiting for.
  if (status == 401) {
    kcl_log_info(kCategory, kName, "Received 401 allocation response for Call=[%p]", session);
    rmp::custom_params custom;
    st_protocol::extract_custom_params(msg, custom);
    st_session_custom_report data;
    data.session = session;
    custom.to_custom_params(data.custom);
    report(st_protocol_allocation_ok, &data);
    return;
  }
  kcl_log_error(kCategory, kName, "Received final allocation response=[%x] for Call=[%p]; reporing allocation fail",
                status, session);
  st_session_status data;
  data.session = session;
  data.status = status;
  report(st_protocol_allocation_fail, &data);
}

// The INVITE is kept in the handle and its record in the map, both before anything is sent. The
// later repetition, ACK and CANCEL are all derived from that kept message.
void st_protocol_rsip_sess_utl::send_invite(tag_service_handle* handle, void* session,
                                            st_protocol::session_params params) {
  static constexpr const char* kName = "st_protocol_rsip_sess_utl::send_invite";
  st_protocol::system* sys = checked(handle, session, kName, true);
  if (!sys) return;
  // A reference into the handle's own message, so the changes made below remain there after
  // sending.
  sip::Message& stored = *message_of(session);
  // One handle places one call: its record is keyed by this INVITE's Call-ID.
  if (stored) {
    kcl_log_info(kCategory, kName, "invalid session handle Call=[%p]", session);
    return;
  }
  sip::Message invite = create_request(sys->login(), params, "INVITE");
  if (!invite) {
    kcl_log_error(kCategory, kName, "invalid address Call=[%p]", session);
    return;
  }
  tag_call_info info;
  // A failure here leaves the handle blank and without a record, so it can be used for another
  // attempt. The origin is written into the record and handed in again when the INVITE is
  // repeated.
  if (!st_protocol::add_session_params(invite, params, &info.origin)) return;
  stored = std::move(invite);
  info.inv = session;
  // The record's count of the INVITE's CSeq; each repetition raises it, the first one to 2.
  info.seq = 1;
  info.caller = true;
  info.session_expires = sys->session_timer();
  info.min_se = sys->min_session_timer();
  // The local address holds the tag that in_call compares with the To tag of the peer's requests.
  // The remote address is provisional and is replaced by the To of the first 200.
  info.local_addr = calls::from_text(stored);
  info.remote_addr = calls::to_text(stored);
  info.local_media = params.media;
  // The map takes a copy, so later changes to info would need update_call_info. It must be there
  // before the send, since route finds the call of an answer by its Call-ID.
  add_call_info(stored, info);
  // Here uac names the caller, this side, as the one to refresh the session.
  stored.set_session_expires({sys->session_timer(), "uac"});
  stored.set_min_se(sys->min_session_timer());
  calls::add_supported_timer(stored);
  calls::set_allow(stored, allowed_methods_);
  // Passed as an lvalue, so the handle keeps its message; moving it would leave nothing to repeat,
  // acknowledge or cancel.
  send(stored);
  kcl_log_info(kCategory, kName, "Sent Invite message Call=[%p]", session);
}

// Meant to follow the report of a 401: it needs the stored INVITE, its record and the challenge
// kept in that record. The INVITE is changed in place, so the Call-ID stays and the same record
// goes on serving the call.
void st_protocol_rsip_sess_utl::send_invite_auth(tag_service_handle* handle, void* session,
                                                 st_protocol::session_params params) {
  static constexpr const char* kName = "st_protocol_rsip_sess_utl::send_invite_auth";
  st_protocol::system* sys = checked(handle, session, kName, true);
  if (!sys) return;
  sip::Message& stored = *message_of(session);
  tag_call_info info;
  std::optional<sip::DigestChallenge> challenge;
  // The order of the tests matters: the challenge pointer is followed only once the record was
  // found and the pointer is known to be set.
  if (!stored || !get_call_info(stored, info) || !info.challenge ||
      !(challenge = sip::digest_challenge(*info.challenge))) {
    kcl_log_info(kCategory, kName, "invalid session handle Call=[%p]", session);
    return;
  }
  // A first 401 raises 1 to 2; with a 422 repetition in between, this one becomes 3. Message and
  // record must agree, because route recognises answers to the call's own INVITE by the stored
  // message's CSeq.
  ++info.seq;
  stored.set_cseq(info.seq);
  for (const auto& header : stored.extension_headers()) {
    kcl_log_info(kCategory, kName, "removed Header %s", header.name.c_str());
  }
  stored.remove_extension_headers();
  // After a second challenge the old credentials would otherwise stand beside the new ones.
  calls::remove_authorization(stored);
  const st_protocol::login_info& login = sys->login();
  sip::add_authorization(stored, *challenge, login.user, login.password);
  calls::new_branch(stored);
  if (!st_protocol::add_session_params(stored, params, &info.origin)) return;
  // Parameters without media leave the description from the first INVITE in force.
  if (!params.media.medias.items.empty()) info.local_media = params.media;
  update_call_info(stored, info);
  send(stored);
  kcl_log_info(kCategory, kName, "Sent Invite message Call=[%p]", session);
}

void st_protocol_rsip_sess_utl::handleInviteResponse(const sip::Message& msg, void* session) {
  static constexpr const char* kName = "st_protocol_rsip_sess_utl::handleInviteResponse";
  kcl_log_info(kCategory, kName, "entering function Call=[%p]", session);
  tag_call_info info;
  // info is a copy, so changes count only after update_call_info. Branches that report do so after
  // writing it back: an owner reacting with ack_invite_response changes the stored record, and a
  // later write of this copy would undo that.
  if (!get_call_info(msg, info)) {
    kcl_log_error(kCategory, kName, "***error*** couldnt find session service handle dropping message Call=[%p]",
                  session);
    return;
  }
  st_protocol::system* sys = owner_system();
  const int status = msg.status();
  // The INVITE's transaction ended with the answer the call kept: only
  // 2xx (copies, or other forks') are still taken.
  if (info.answer && status != 200) return;
  switch (status) {
    case 100: {
      kcl_log_info(kCategory, kName, "ST_SIP_RESPONSE_TRYING Call=[%p]", session);
      st_session_only data;
      data.session = session;
      report(st_protocol_session_trying, &data);
      return;
    }
    case 180:
    case 181:
    case 183: {
      // Remembering the tag lets in_call accept requests from this phone before the call is
      // answered.
      note_early_dialog(info, msg.to_tag());
      update_call_info(msg, info);
      kcl_log_info(kCategory, kName, "Received [%d ST_SIP_RESPONSE_INPROGRESS/ST_SIP_RESPONSE_OFFERING] Call=[%p]",
                   status, session);
      calls::message_params params(msg);
      st_session_report data;
      data.session = session;
      params.to_report(data);
      report(status == 183 ? st_protocol_session_progress : st_protocol_session_ringing, &data);
      return;
    }
    case 200: {
      if (info.answer) {
        // If the first 200 had To tag a, another 200 with tag a is a copy, while one with tag b
        // comes from a second phone.
        if (msg.to_tag() != calls::tag_of(info.remote_addr)) {
          // Another fork answered too: that dialog is acknowledged and ended.
          kcl_log_info(kCategory, kName, "answer of another fork, ending it Call=[%p]", session);
          end_other_fork(msg, info);
          // end_other_fork may have added its ACK to this copy of the record; it has to be saved
          // so that a repeated answer of that fork is recognised.
          update_call_info(msg, info);
          return;
        }
        // A copy of the answer (the peer has not had the ACK): acknowledged
        // again once the ACK went out.
        kcl_log_info(kCategory, kName,
                     "Retransmission Received [%d ST_SIP_RESPONSE_INPROGRESS/ST_SIP_RESPONSE_OFFERING] Call=[%p]",
                     status, session);
        // While the owner has not acknowledged yet, no ACK is kept and nothing is sent; its own
        // ack_invite_response will do it.
        ack_again(info, msg);
        return;
      }
      const std::string transaction = msg.branch();
      if (answered_transactions_.count(transaction)) {
        kcl_log_info(kCategory, kName, "dropping reinvite resp=200 retransmission Call=[%p]", session);
        return;
      }
      // Being set also marks the call as answered, both for the checks above and for in_call.
      // ack_message later builds the ACK from it.
      info.answer = std::make_shared<sip::Message>(msg.clone());
      info.remote_addr = calls::to_text(msg);
      info.route_set = calls::record_routes_of(msg);
      // The caller uses the recorded proxies in reverse: an answer listing p2, p1 gives the route
      // p1, p2, nearest proxy first.
      std::reverse(info.route_set.begin(), info.route_set.end());
      info.remote_target = calls::contact_uri_of(msg);
      // Saved ahead of the report, since the owner may acknowledge at once and ack_message needs
      // the answer and the route set.
      update_call_info(msg, info);
      if (info.terminated) {
        // The callee answered while the call was being cancelled: the answer
        // is acknowledged and the call ended at once; the owner was told
        // already.
        kcl_log_info(kCategory, kName, "answer after cancel, ending the call Call=[%p]", session);
        answered_transactions_[transaction] = msg.call_id();
        if (ack_of(info, false)) info.connected = true;
        send_bye(info);
        return;
      }
      kcl_log_info(kCategory, kName, "Received [%d ST_SIP_RESPONSE_INPROGRESS/ST_SIP_RESPONSE_OFFERING] Call=[%p]",
                   status, session);
      calls::message_params params(msg);
      st_session_report data;
      data.session = session;
      if (auto expires = msg.session_expires()) {
        info.session_expires = expires->seconds;
        info.min_se = sys ? sys->min_session_timer() : info.min_se;
        update_call_info(msg, info);
        // The owner gets half the agreed interval, so 1800 seconds become 900, which leaves time
        // to refresh before expiry. The refresher is 1 when this side has that duty, otherwise 0.
        // Without the header neither field is set here.
        data.session_timer = expires->seconds / 2;
        data.refresher = expires->refresher == "uac" ? 1 : 0;
      }
      params.to_report(data);
      answered_transactions_[transaction] = msg.call_id();
      report(st_protocol_session_connected, &data);
      return;
    }
    case 401: {
      // Kept whole for send_invite_auth, which reads the digest challenge from it. Nothing is
      // repeated here; the owner decides on that after the report.
      info.challenge = std::make_shared<sip::Message>(msg.clone());
      update_call_info(msg, info);
      rmp::custom_params custom;
      st_protocol::extract_custom_params(msg, custom);
      st_session_custom_report data;
      data.session = session;
      custom.to_custom_params(data.custom);
      report(st_protocol_session_authenticating, &data);
      return;
    }
    case 422: {
      // An answer without Min-SE counts as 0, which leads to the branch that drops the timer.
      const int suggested = msg.min_se().value_or(0);
      kcl_log_info(kCategory, kName, "Session timer value rejected suggested value=%d", suggested);
      if (!live_session(session) || !sys) {
        kcl_log_info(kCategory, kName, "Invalid session handle Call=[%p]", session);
        return;
      }
      sip::Message& stored = *message_of(session);
      // With an own minimum of 90, a suggestion of 120 is taken over and asked for again. A
      // suggestion of 60 or 90 offers nothing higher than this side's minimum, so the INVITE is
      // repeated without a timer.
      if (sys->min_session_timer() >= suggested) {
        kcl_log_info(kCategory, kName, "Cant negotiate session timer removing session timer attributes Call=[%p]",
                     session);
        calls::clear_supported(stored);
        stored.remove_header("Session-Expires");
        // The compact name of Session-Expires, which would otherwise keep the timer in the
        // request.
        stored.remove_header("x");
        stored.remove_header("Min-SE");
      } else {
        // The peer names the interval it accepts: ask again with it.
        info.session_expires = suggested;
        info.min_se = suggested;
        stored.set_session_expires({suggested, "uac"});
        stored.set_min_se(suggested);
      }
      ++info.seq;
      stored.set_cseq(info.seq);
      calls::set_allow(stored, allowed_methods_);
      // A new request, so a new transaction.
      calls::new_branch(stored);
      update_call_info(stored, info);
      send(stored);
      return;
    }
    // The expected end of a cancelled INVITE, so it is logged without being reported as a failed
    // connection.
    case 487:
      kcl_log_info(kCategory, kName, "Cancel terminated Call=[%p]", session);
      return;
    default:
      break;
  }
  // Statuses below 300 without a case of their own, such as 182, end here with no effect on the
  // call.
  if (status >= 300) {
    kcl_log_info(kCategory, kName, "Received [%d error response] Call=[%p]", status, session);
    info.refused = true;
    update_call_info(msg, info);
    rmp::custom_params custom;
    st_protocol::extract_custom_params(msg, custom);
    st_session_failure data;
    data.session = session;
    data.kind = 4;
    data.status = status;
    custom.to_custom_params(data.custom);
    report(st_protocol_session_connect_fail, &data);
  }
}

// The first answer's ACK is made from the handle's INVITE and the kept answer; for a re-INVITE
// both come from current_request. If either is missing or blank the result is a blank message,
// which callers must test for.
sip::Message st_protocol_rsip_sess_utl::ack_message(const tag_call_info& info, bool reinvite) const {
  const sip::Message* source = reinvite ? info.current_request.get() : message_of(info.inv);
  const sip::Message* answer = reinvite ? info.current_request.get() : info.answer.get();
  if (!source || !*source || !answer || !*answer) return {};
  sip::Message ack = sip::make_ack(*source, *answer);
  if (!ack) return ack;
  // The ACK of a 2xx is a transaction of its own, with a branch of its own:
  // one matched to the INVITE's would be taken for that transaction's ACK
  // of a failure by a proxy on the way and go no further.
  calls::new_branch(ack);
  // Request-URI and Route of the request it acknowledges; the ACK of the
  // first answer goes through the route set that answer made.
  calls::set_request_uri(ack, source->request_uri());
  calls::copy_routes(ack, *source);
  // A re-INVITE's ACK keeps the routes just copied from its source.
  if (!reinvite) calls::follow_route_set(ack, info.route_set, info.remote_target);
  return ack;
}

void st_protocol_rsip_sess_utl::send_ack(tag_call_info& info, sip::Message ack) {
  // Kept for the copies of the answer; one per dialog, the latest.
  const std::string tag = ack.to_tag();
  // A known tag is always overwritten, a new one added only below the limit. The ACK goes out in
  // either case, but one that was not kept cannot be repeated by ack_again.
  if (info.acks.count(tag) || info.acks.size() < kMaxDialogs) {
    // A clone, because the original is moved into the send below. The caller has to save info, or
    // the kept ACK is lost with its copy.
    info.acks[tag] = std::make_shared<sip::Message>(ack.clone());
  }
  send(std::move(ack));
}

// False means there was nothing to build an ACK from. The connected flag and saving the record are
// left to the caller.
bool st_protocol_rsip_sess_utl::ack_of(tag_call_info& info, bool reinvite) {
  sip::Message ack = ack_message(info, reinvite);
  if (!ack) return false;
  send_ack(info, std::move(ack));
  return true;
}

bool st_protocol_rsip_sess_utl::ack_again(const tag_call_info& info, const sip::Message& answer) {
  auto it = info.acks.find(answer.to_tag());
  // An ACK carries the number of its INVITE. One kept for CSeq 2 answers copies of that 200, but
  // not a 200 to a later INVITE with CSeq 3 in the same dialog.
  if (it == info.acks.end() || !it->second || it->second->cseq() != answer.cseq()) return false;
  kcl_log_info(kCategory, "st_protocol_rsip_sess_utl::ack_again", "ACK sent again for CSeq %u Call=[%p]",
               answer.cseq(), info.inv);
  send(*it->second);
  return true;
}

void st_protocol_rsip_sess_utl::note_early_dialog(tag_call_info& info, const std::string& tag) {
  // An answer without a tag names no dialog. The limit keeps the list from growing with each new
  // tag the network sends; tags beyond it are not accepted by in_call before the answer.
  if (tag.empty() || info.early_tags.size() >= kMaxDialogs) return;
  if (std::find(info.early_tags.begin(), info.early_tags.end(), tag) == info.early_tags.end()) {
    info.early_tags.push_back(tag);
  }
}

void st_protocol_rsip_sess_utl::end_other_fork(const sip::Message& answer, tag_call_info& info) {
  static constexpr const char* kName = "st_protocol_rsip_sess_utl::end_other_fork";
  if (ack_again(info, answer)) return;  // a copy of a fork's answer: ended already
  // The fork's own dialog: its tag, route set and target, and the INVITE's
  // number as this side's.
  tag_call_info fork;
  // The temporary record never enters the map; it only feeds ack_message and dialog_request. The
  // handle is needed in it because ack_message takes the INVITE from there.
  fork.inv = info.inv;
  fork.caller = true;
  fork.local_addr = info.local_addr;
  fork.remote_addr = calls::to_text(answer);
  fork.route_set = calls::record_routes_of(answer);
  std::reverse(fork.route_set.begin(), fork.route_set.end());
  fork.remote_target = calls::contact_uri_of(answer);
  fork.answer = std::make_shared<sip::Message>(answer.clone());
  fork.seq = message_of(info.inv)->cseq();
  sip::Message ack = ack_message(fork, false);
  sip::Message bye = dialog_request(fork, "BYE", false);
  // Both messages are built before either is sent, so the fork gets the pair or nothing.
  if (!ack || !bye) return;
  // Without a route set only the fork's Contact names that phone rather
  // than every phone of the callee.
  if (fork.route_set.empty() && !fork.remote_target.empty()) {
    calls::set_request_uri(ack, fork.remote_target);
    calls::set_request_uri(bye, fork.remote_target);
  }
  // Stored in the call's own record, not in the temporary one, under the fork's tag. That is what
  // the check at the top finds when the answer is repeated.
  send_ack(info, std::move(ack));
  // The BYE follows the INVITE in the fork's numbering: an INVITE with CSeq 2 gives a BYE with 3.
  bye.set_cseq(fork.seq + 1);
  calls::new_branch(bye);
  calls::set_allow(bye, allowed_methods_);
  send(std::move(bye));
  const std::string tag = answer.to_tag();
  kcl_log_info(kCategory, kName, "Sent ACK and BYE to the fork tag=[%s] Call=[%p]", tag.c_str(), info.inv);
}

// Called by the owner once it has been told of the answer; an ordinary first 200 is not
// acknowledged until then.
void st_protocol_rsip_sess_utl::ack_invite_response(tag_service_handle* handle, void* session, bool reinvite) {
  static constexpr const char* kName = "st_protocol_rsip_sess_utl::ack_invite_response";
  if (!checked(handle, session, kName)) return;
  tag_call_info info;
  if (!get_call_info(*message_of(session), info)) {
    kcl_log_error(kCategory, kName, "%s", "***error*** couldnt find session service handle dropping message ");
    return;
  }
  if (!ack_of(info, reinvite)) {
    kcl_log_error(kCategory, kName, "nothing to acknowledge Call=[%p]", session);
    return;
  }
  kcl_log_info(kCategory, kName, "Sent ACK message Call=[%p]", session);
  // From here on route sends ACKs, and answers to later INVITEs, to the re-INVITE handlers.
  if (!reinvite) info.connected = true;
  // Saves the ACK kept by send_ack as well; without it ack_again would find nothing to repeat.
  update_call_info(*message_of(session), info);
}

// The session must be alive, as its message is used unchecked. The CANCEL is made from the INVITE
// as last sent, so after a repetition it concerns the newest transaction. The record is const
// here: marking the call as terminated is up to the caller.
void st_protocol_rsip_sess_utl::send_cancel(const tag_call_info& info) {
  static constexpr const char* kName = "st_protocol_rsip_sess_utl::send_cancel";
  sip::Message cancel = sip::make_cancel(*message_of(info.inv));
  if (!cancel) return;
  // Digest credentials are computed over the method, so those made for the INVITE would not fit a
  // CANCEL.
  calls::remove_authorization(cancel);
  calls::add_supported_timer(cancel);
  calls::set_allow(cancel, allowed_methods_);
  send(std::move(cancel));
  kcl_log_info(kCategory, kName, "Sent CANCEL message Call=[%p]", info.inv);
}
