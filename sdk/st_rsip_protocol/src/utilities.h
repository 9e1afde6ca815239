// The three message utilities of the signalling service, as the C interface
// binds them: registration, subscription and calls. Each registers itself
// with the run loop, which hands it the messages routed to it.
//
// The registration and subscription utilities build, send and answer their
// messages. The call utility keeps its call records, routes received call
// messages (refusing requests of unknown calls) and attaches call statistics;
// its call operations still only log their call, and its waiting ones leave
// their result null.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "bodies.h"
#include "kcl/sf/service.h"
#include "st_protocol/records.h"
#include "sip/message.h"

namespace st_protocol {
class st_protocol_rsip_runloop;
class system;
}

using st_protocol::st_protocol_rsip_runloop;

// What the run loop calls on a utility, always from an api_event on the
// machine's thread. The utility owns the message.
class st_protocol_rsip_runloop_cb {
 public:
  virtual void process_cb(sip::Message msg, kcl::sf::service* service) = 0;
  virtual ~st_protocol_rsip_runloop_cb() = default;
};

class st_protocol_rsip_reg_utl : public virtual st_protocol_rsip_runloop_cb {
 public:
  st_protocol_rsip_reg_utl(std::shared_ptr<st_protocol_rsip_runloop> runloop, kcl::sf::service* service);
  ~st_protocol_rsip_reg_utl() override = default;

  void process_cb(sip::Message msg, kcl::sf::service* service) override;
  virtual void create(tag_service_handle* handle, st_protocol::login_info login, rmp::custom_params custom);
  virtual void reg(tag_service_handle* handle, st_protocol::login_info login, rmp::custom_params custom);
  virtual void auth_response(tag_service_handle* handle, st_protocol::auth_response auth);
  virtual void refresh(tag_service_handle* handle);
  virtual void keepalive(tag_service_handle* handle);
  virtual void unreg(tag_service_handle* handle);
  virtual void destroy(tag_service_handle* handle);

  // A new REGISTER for the login; null when its addresses do not parse.
  sip::Message create_register_message(const st_protocol::login_info& login);
  void add_handle(const sip::Message& msg, tag_service_handle* handle);
  bool get_handle(const sip::Message& msg, tag_service_handle*& handle) const;
  void remove_handle(const sip::Message& msg);

 protected:
  std::shared_ptr<st_protocol_rsip_runloop> runloop_;
  kcl::sf::service* service_;

 private:
  std::map<std::string, tag_service_handle*> handles_;  // Call-ID -> owner
};

class st_protocol_rsip_sub_utl : public virtual st_protocol_rsip_runloop_cb {
 public:
  st_protocol_rsip_sub_utl(std::shared_ptr<st_protocol_rsip_runloop> runloop, kcl::sf::service* service);
  ~st_protocol_rsip_sub_utl() override;

  void process_cb(sip::Message msg, kcl::sf::service* service) override;
  virtual void create(tag_service_handle* handle, st_protocol::subscribe_params params, void** result);
  virtual void subscribe(tag_service_handle* handle, void* subscription);
  virtual void unsubscribe(tag_service_handle* handle, void* subscription);
  virtual void destroy(tag_service_handle* handle, void* subscription);

  // Whether `subscription` was made by create and not destroyed yet.
  bool live(const void* subscription) const;

 protected:
  std::shared_ptr<st_protocol_rsip_runloop> runloop_;
  kcl::sf::service* service_;

 private:
  std::map<std::string, tag_service_handle*> owners_;    // Call-ID -> creator
  std::map<std::string, sip::Message*> subscriptions_;   // Call-ID -> SUBSCRIBE
  std::map<const void*, bool> live_;                     // made and not destroyed -> sent once
};

class st_protocol_rsip_sess_utl : public virtual st_protocol_rsip_runloop_cb {
 public:
  // One call, copied whole into and out of the record map.
  struct tag_call_info {
    void* inv = nullptr;  // the session handle
    std::shared_ptr<sip::Message> current_request, challenge, answer, refresh_request;
    std::string local_addr;
    std::string remote_addr;
    bool connected = false;
    uint32_t seq = 0;
    bool terminated = false;
    bool caller = false;
    int32_t session_expires = 0;
    int32_t min_se = 0;
    void (*oob_accept_hook)(void*) = nullptr;
    void (*oob_reject_hook)(void*) = nullptr;
    void* oob_hook_context = nullptr;
    st_protocol::session_params answer_params;
    // The media this side last described in the call (its offer, or its
    // answer): what a re-offer must share a format with to be taken.
    st_protocol::media_data local_media;
    // A re-INVITE of the call whose final answer is still to come: this
    // side's own (the peer answers it) or the peer's (this side answers it,
    // received at `reinvite_since_ms` on the monotonic clock). Another
    // re-INVITE of the peer meanwhile is refused, 491 or 500.
    enum class pending_reinvite { none, own, peer };
    pending_reinvite reinvite_pending = pending_reinvite::none;
    int64_t reinvite_since_ms = 0;
    // The peer's re-INVITE (the current request) was answered 2xx and its
    // ACK is still to come: its exchange is not over, so the peer's next
    // re-INVITE is refused 491 and leaves it the current one.
    bool reinvite_unacknowledged = false;
    std::map<uint32_t, void*> message_contexts;  // CSeq of an own MESSAGE -> caller's context
    // A final response to the received INVITE has gone out: it gets no
    // second one (no 487 to a crossing CANCEL, no 486 on terminate).
    bool answered = false;
    // The sent INVITE was answered with a final failure: its transaction is
    // over, so ending the call sends nothing. A CANCEL then would match no
    // transaction, get no answer, and its time-out would read as a lost
    // connection (a new login that cuts off the next call's signalling).
    bool refused = false;
    // The dialog's route set (Record-Route of the received INVITE, or of the
    // 2xx to the sent one, reversed) and the peer's Contact URI; in-dialog
    // requests go through them. Empty: no route set.
    std::vector<std::string> route_set;
    std::string remote_target;
    // The run loop's connection the call began on (set as it is added).
    uint64_t connection = 0;
    // The peer's tags of the provisional answers to the sent INVITE (its
    // early dialogs, at most kMaxDialogs): before the answer, only a request
    // from one of them is the call's.
    std::vector<std::string> early_tags;
    // The ACK last sent in each dialog the sent INVITE made (the one kept
    // and each other fork that answered, at most kMaxDialogs), by the
    // peer's tag: each copy of the 2xx it acknowledges gets it again.
    std::map<std::string, std::shared_ptr<sip::Message>> acks;
    // The CSeq number of the peer's last request in the call; none before
    // its first (a caller's callee may never send one).
    std::optional<uint32_t> remote_seq;
    // The origin line of the SDP this side writes in the call.
    st_protocol::sdp_origin origin;
    // The peer's re-INVITE without an offer: this side's 200 carried one
    // (`awaited`, the answer comes with the ACK); the ACK's answer was
    // handed to the call as the peer's update (`reported`): the call's
    // acceptance only closes the exchange, its refusal ends the call.
    enum class answer_in_ack { none, awaited, reported };
    answer_in_ack ack_answer = answer_in_ack::none;
  };

  // Early dialogs and answered forks a call keeps track of; more forks are
  // still acknowledged and ended, only not remembered.
  static constexpr size_t kMaxDialogs = 8;

  st_protocol_rsip_sess_utl(std::shared_ptr<st_protocol_rsip_runloop> runloop, kcl::sf::service* service);
  ~st_protocol_rsip_sess_utl() override;

  // "inv=0x..;connected=0;seq=0;terminated=0;caller=0", for log lines.
  static std::string call_info_text(const tag_call_info& info);
  void add_call_info(const sip::Message& msg, const tag_call_info& info);
  bool update_call_info(const sip::Message& msg, const tag_call_info& info);
  bool get_call_info(const std::string& key, tag_call_info& info) const;
  bool get_call_info(const sip::Message& msg, tag_call_info& info) const;
  // The record itself, for a reader that only looks (null when there is
  // none); valid until the records change.
  const tag_call_info* find_call_info(const std::string& key) const;
  void remove_call_info(const std::string& key);
  void remove_call_info(const sip::Message& msg);
  // Adds K-Call-Stats from the store attached to `session`; false (and the
  // message unchanged) without one.
  bool add_call_stats(sip::Message& msg, void* session) const;
  const std::vector<std::string>& allowed_methods() const { return allowed_methods_; }
  // Whether `session` is a handle this utility made and has not destroyed.
  bool live_session(const void* session) const { return session && sessions_.count(session) != 0; }
  size_t answered_transaction_count() const { return answered_transactions_.size(); }

  void process_cb(sip::Message msg, kcl::sf::service* service) override;
  virtual void create(tag_service_handle* handle, void** result);
  virtual void send_allocation_invite(tag_service_handle* handle, void* session, st_protocol::session_params params);
  virtual void send_invite(tag_service_handle* handle, void* session, st_protocol::session_params params);
  virtual void send_invite_auth(tag_service_handle* handle, void* session, st_protocol::session_params params);
  virtual void ack_invite_response(tag_service_handle* handle, void* session, bool flag);
  virtual void alert_invite(tag_service_handle* handle, void* session, st_protocol::session_params params, bool flag);
  virtual void accept_invite(tag_service_handle* handle, void* session, st_protocol::session_params params);
  virtual void reject_invite(tag_service_handle* handle, void* session, short status);
  virtual void update_session(tag_service_handle* handle, void* session, st_protocol::session_params params);
  virtual void accept_session_update(tag_service_handle* handle, void* session, st_protocol::session_params params);
  virtual void reject_session_update(tag_service_handle* handle, void* session, short status);
  virtual void ack_session_update(tag_service_handle* handle, void* session);
  virtual void refresh_session(tag_service_handle* handle, void* session);
  virtual void send_custom_message(tag_service_handle* handle, void* session, rmp::custom_params custom, void* context);
  virtual void terminate(tag_service_handle* handle, void* session, bool flag);
  virtual void set_callstat_handle(tag_service_handle* handle, void* session, tag_service_handle* callstat);
  virtual void destroy(tag_service_handle* handle, void* session);

  // The stack gave up a 2xx to one of the call's INVITEs that no ACK
  // followed: the call, unless over already, ends with a BYE and is
  // reported ended by the peer.
  void answer_unacknowledged(const sip::Message& answer);

  // Answers the stored INVITE (or, for a re-INVITE, the current request).
  bool send_invite_resp(tag_service_handle* handle, void* session, short status,
                        const st_protocol::session_params* params, bool reinvite);

 protected:
  std::shared_ptr<st_protocol_rsip_runloop> runloop_;
  kcl::sf::service* service_;

 private:
  void route(sip::Message& msg);
  // Whether a request received under a call's Call-ID is that call's own.
  bool in_call(const sip::Message& msg, const tag_call_info& info, const std::string& method) const;
  // Answers a request that matches no call or transaction 481 (an ACK, nothing).
  void refuse_outside_call(const sip::Message& msg, const std::string& method);
  // Answers `msg` with `status` and the methods the calls take in Allow.
  void answer_with_allow(const sip::Message& msg, int status, const char* reason = nullptr);
  // Refuses an offer that meets one under way: 491 when this side's own
  // offer is unanswered (`crossed`), else 500 with a time to try again, as
  // the peer's own offer still waits for this side's answer.
  void refuse_pending_offer(const sip::Message& msg, bool crossed);
  // Gives a request of the call's dialog that nothing else handles the
  // final answer its method gets.
  void answer_other_method(const sip::Message& msg, const std::string& method);
  // The system of the owning service, or null.
  st_protocol::system* owner_system() const;
  void report(int code, void* data) const;
  // The checks every owner-started operation makes; the system on success.
  st_protocol::system* checked(tag_service_handle* handle, void* session, const char* context,
                               bool blank = false) const;
  void send(const sip::Message& msg);
  void send(sip::Message&& msg);  // an owned message, sent without a copy

  // Outgoing calls.
  sip::Message create_request(const st_protocol::login_info& login, const st_protocol::session_params& params,
                              const char* method) const;
  void send_cancel(const tag_call_info& info);
  void handleInviteResponse(const sip::Message& msg, void* session);
  void handleAllocateResponse(const sip::Message& msg, void* session);

  // Incoming calls.
  void handleInInvite(const sip::Message& msg);
  void handleOobInvite(const sip::Message& msg, tag_call_info oob, const std::string& oob_key);
  void handleInviteAck(const sip::Message& msg, void* session);
  void handleCancel(const sip::Message& msg, void* session);
  // send_invite_resp after its checks; false when nothing was sent.
  bool respond_to_invite(void* session, int status, const st_protocol::session_params* params, bool reinvite);

  // In-call requests.
  sip::Message dialog_request(const tag_call_info& info, const char* method, bool message_target) const;
  void handleReInvite(const sip::Message& msg, void* session);
  void handleReInviteAck(const sip::Message& msg, void* session);
  void handleReInviteResponse(const sip::Message& msg, void* session);
  // Reports the SDP and custom parameters of `msg` as the peer's update.
  void report_peer_update(const sip::Message& msg, void* session);
  // The peer's re-INVITE without an offer: the 200 offers what this side
  // last described, the ACK brings the answer.
  void offer_in_answer(const sip::Message& msg, tag_call_info& info, void* session);
  // The ACK of that 200: its answer goes to the call, or, without one it
  // can take, the call ends with a BYE.
  void take_answer_of_ack(const sip::Message& msg, tag_call_info& info, void* session);
  // The call's word on an answer taken from an ACK (`accepted` or not);
  // false when the update under way is none such.
  bool settle_answer_of_ack(void* session, bool accepted);
  // After the call's final answer to the peer's offer (`accepted` or
  // not): an UPDATE's exchange ends there, reported as a re-INVITE's ACK
  // is.
  void update_answered(void* session, bool accepted);
  // Ends a connected call this side can no longer describe: a BYE, and
  // the call told as if the peer had ended it.
  void end_call_unanswered(tag_call_info& info, void* session);
  void handleUpdate(const sip::Message& msg, void* session);
  void handleUpdateResponse(const sip::Message& msg, void* session);
  void handleMessage(const sip::Message& msg, void* session);
  void handleMessageResponse(const sip::Message& msg, void* session);
  void handleBye(const sip::Message& msg, void* session);
  // The 200 that handleUpdate and handleMessage send.
  void answer_in_dialog(const sip::Message& msg, void* session);
  // Sends the ACK of the first answer or of the current re-INVITE's, and
  // keeps it in `info` (which the caller stores) for the answer's copies.
  bool ack_of(tag_call_info& info, bool reinvite);
  // The ACK ack_of sends; null when there is nothing to acknowledge.
  sip::Message ack_message(const tag_call_info& info, bool reinvite) const;
  // Sends an ACK, kept in `info` for the copies of the answer it acknowledges.
  void send_ack(tag_call_info& info, sip::Message ack);
  // Sends again the ACK kept for the dialog and CSeq of a 2xx; false when
  // none was sent for it yet.
  bool ack_again(const tag_call_info& info, const sip::Message& answer);
  // Adds a tag to the early dialogs of a sent INVITE.
  static void note_early_dialog(tag_call_info& info, const std::string& tag);
  // A 2xx of a fork other than the answer the call kept: the ACK and at
  // once a BYE, both through that dialog's own route set and target.
  void end_other_fork(const sip::Message& answer, tag_call_info& info);
  // Sends the call's BYE (CSeq raised, call statistics attached); `info` is
  // stored with `terminated` set.
  void send_bye(tag_call_info& info);

  std::vector<std::string> allowed_methods_;
  std::map<std::string, tag_call_info> call_infos_;
  // Reported answers by transaction (top Via branch) -> Call-ID of their call,
  // pruned when the call's handle is destroyed.
  std::map<std::string, std::string> answered_transactions_;
  std::map<void*, tag_service_handle*> callstat_handles_;
  std::map<std::string, void*> allocations_;
  std::set<const void*> sessions_;  // handles made here and not yet destroyed
};

// The SIP message behind a call utility's session pointer.
inline sip::Message* message_of(void* session) { return static_cast<sip::Message*>(session); }
