#include "sip/transactions.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>

#include <osip2/osip.h>
#include <osip2/osip_time.h>
#include <osipparser2/osip_port.h>

#include "fnd/clock.h"
#include "sip/adaptations.h"
#include "sip/builders.h"

namespace sip {

namespace {

int64_t now_ms() { return fnd::Clock::monotonicMs(); }

type_t incoming_type(osip_message_t* msg) {
  if (MSG_IS_REQUEST(msg)) {
    if (MSG_IS_INVITE(msg)) return RCV_REQINVITE;
    if (MSG_IS_ACK(msg)) return RCV_REQACK;
    return RCV_REQUEST;
  }
  if (MSG_IS_STATUS_1XX(msg)) return RCV_STATUS_1XX;
  if (MSG_IS_STATUS_2XX(msg)) return RCV_STATUS_2XX;
  return RCV_STATUS_3456XX;
}

osip_event_t* new_event(type_t type, osip_message_t* msg) {
  auto* ev = static_cast<osip_event_t*>(osip_malloc(sizeof(osip_event_t)));
  std::memset(ev, 0, sizeof *ev);
  ev->type = type;
  ev->sip = msg;
  return ev;
}

constexpr int kDeliveredTypes[] = {OSIP_ICT_STATUS_1XX_RECEIVED,       OSIP_ICT_STATUS_2XX_RECEIVED,
                                   OSIP_ICT_STATUS_2XX_RECEIVED_AGAIN, OSIP_ICT_STATUS_3XX_RECEIVED,
                                   OSIP_ICT_STATUS_4XX_RECEIVED,       OSIP_ICT_STATUS_5XX_RECEIVED,
                                   OSIP_ICT_STATUS_6XX_RECEIVED,       OSIP_IST_INVITE_RECEIVED,
                                   OSIP_NICT_STATUS_1XX_RECEIVED,      OSIP_NICT_STATUS_2XX_RECEIVED,
                                   OSIP_NICT_STATUS_3XX_RECEIVED,      OSIP_NICT_STATUS_4XX_RECEIVED,
                                   OSIP_NICT_STATUS_5XX_RECEIVED,      OSIP_NICT_STATUS_6XX_RECEIVED,
                                   OSIP_NIST_REGISTER_RECEIVED,        OSIP_NIST_BYE_RECEIVED,
                                   OSIP_NIST_OPTIONS_RECEIVED,         OSIP_NIST_INFO_RECEIVED,
                                   OSIP_NIST_CANCEL_RECEIVED,          OSIP_NIST_NOTIFY_RECEIVED,
                                   OSIP_NIST_SUBSCRIBE_RECEIVED,       OSIP_NIST_UNKNOWN_REQUEST_RECEIVED};

// The callbacks by which a client transaction reports a response it has
// just made its last one (a retransmitted final response to an INVITE is
// not among them: the stack frees that one itself).
bool takes_received_response(int type) {
  switch (type) {
    case OSIP_ICT_STATUS_1XX_RECEIVED:
    case OSIP_ICT_STATUS_2XX_RECEIVED:
    case OSIP_ICT_STATUS_3XX_RECEIVED:
    case OSIP_ICT_STATUS_4XX_RECEIVED:
    case OSIP_ICT_STATUS_5XX_RECEIVED:
    case OSIP_ICT_STATUS_6XX_RECEIVED:
    case OSIP_NICT_STATUS_1XX_RECEIVED:
    case OSIP_NICT_STATUS_2XX_RECEIVED:
    case OSIP_NICT_STATUS_3XX_RECEIVED:
    case OSIP_NICT_STATUS_4XX_RECEIVED:
    case OSIP_NICT_STATUS_5XX_RECEIVED:
    case OSIP_NICT_STATUS_6XX_RECEIVED:
      return true;
    default:
      return false;
  }
}

// The index key of the server transaction of `msg` (its request, or a
// response to that request): CSeq method, top Via branch and sent-by. Empty
// when the branch lacks the magic cookie; such peers are matched by the
// stack's own rules.
std::string server_key(osip_message_t* msg) {
  if (!msg || !msg->cseq || !msg->cseq->method) return {};
  auto* via = static_cast<osip_via_t*>(osip_list_get(&msg->vias, 0));
  if (!via) return {};
  osip_generic_param_t* branch = nullptr;
  osip_via_param_get_byname(via, const_cast<char*>("branch"), &branch);
  if (!branch || !branch->gvalue || std::strncmp(branch->gvalue, "z9hG4bK", 7) != 0) return {};
  std::string key = msg->cseq->method;
  key += '\n';
  key += branch->gvalue;
  key += '\n';
  if (via->host) key += via->host;
  key += ':';
  if (via->port) key += via->port;
  return key;
}

// One timer of a transaction: the state in which it counts (a second state
// for NICT's trying/proceeding pair) and the event it raises.
struct TimerSlot {
  const timeval* start;
  int state;
  int other_state;
  type_t event;
};

// The timers of a transaction in the order the stack's own timer pass asks
// them (time-outs before retransmissions); one event per transaction a pass.
std::array<TimerSlot, 3> timer_slots(osip_transaction_t* tr) {
  if (auto* c = tr->ict_context) {
    return {{{&c->timer_b_start, ICT_CALLING, -1, TIMEOUT_B},
             {&c->timer_a_start, ICT_CALLING, -1, TIMEOUT_A},
             {&c->timer_d_start, ICT_COMPLETED, -1, TIMEOUT_D}}};
  }
  if (auto* c = tr->ist_context) {
    return {{{&c->timer_h_start, IST_COMPLETED, -1, TIMEOUT_H},
             {&c->timer_g_start, IST_COMPLETED, -1, TIMEOUT_G},
             {&c->timer_i_start, IST_CONFIRMED, -1, TIMEOUT_I}}};
  }
  if (auto* c = tr->nict_context) {
    return {{{&c->timer_f_start, NICT_TRYING, NICT_PROCEEDING, TIMEOUT_F},
             {&c->timer_e_start, NICT_TRYING, NICT_PROCEEDING, TIMEOUT_E},
             {&c->timer_k_start, NICT_COMPLETED, -1, TIMEOUT_K}}};
  }
  if (auto* c = tr->nist_context) {
    return {{{&c->timer_j_start, NIST_COMPLETED, -1, TIMEOUT_J}, {}, {}}};
  }
  return {};
}

// The timer event due on `tr` at `now`, or none. Reads the timer fields
// against one clock reading: the stack's own pass reads the clock once per
// transaction, which costs more than the pass has to do.
// A running timer that is not due yet lowers `next` (the earliest one).
osip_event_t* due_timer_event(osip_transaction_t* tr, const timeval& now, std::optional<timeval>& next) {
  for (const TimerSlot& slot : timer_slots(tr)) {
    if (!slot.start || slot.start->tv_sec == -1) continue;
    if (tr->state != slot.state && tr->state != slot.other_state) continue;
    if (!timercmp(&now, slot.start, >)) {
      if (!next || timercmp(slot.start, &*next, <)) next = *slot.start;
      continue;
    }
    osip_event_t* ev = new_event(slot.event, nullptr);
    ev->transactionid = tr->transactionid;
    return ev;
  }
  return nullptr;
}

// Runs the events queued on one transaction, as the stack's execute passes
// do for every transaction of a list.
void drain(osip_transaction* tr) {
  while (auto* ev = static_cast<osip_event_t*>(osip_fifo_tryget(tr->transactionff))) osip_transaction_execute(tr, ev);
}

// Ends a completed non-INVITE server transaction whose Timer J is zero (a
// reliable transport: the peer does not retransmit its request) in the turn
// its final response went out. Waiting for the timer pass would only keep it
// open, and make that pass walk every open transaction after each answer.
void end_if_no_wait(osip_transaction* tr) {
  auto* c = tr->nist_context;
  if (!c || tr->state != NIST_COMPLETED || c->timer_j_length != 0 || c->timer_j_start.tv_sec == -1) return;
  osip_event_t* ev = new_event(TIMEOUT_J, nullptr);
  ev->transactionid = tr->transactionid;
  osip_transaction_execute(tr, ev);
}

}  // namespace

TransactionLayer::TransactionLayer(Callbacks callbacks) : cb_(std::move(callbacks)) {
  ensure_parser();
  sync_stack_log();
  osip_init(&osip_);
  osip_set_application_context(osip_, this);
  osip_set_cb_send_message(osip_, &TransactionLayer::on_send);
  for (int type : kDeliveredTypes) osip_set_message_callback(osip_, type, &TransactionLayer::on_message);
  osip_set_message_callback(osip_, OSIP_ICT_STATUS_TIMEOUT, &TransactionLayer::on_message);
  osip_set_message_callback(osip_, OSIP_NICT_STATUS_TIMEOUT, &TransactionLayer::on_message);
  for (int type :
       {OSIP_ICT_KILL_TRANSACTION, OSIP_IST_KILL_TRANSACTION, OSIP_NICT_KILL_TRANSACTION, OSIP_NIST_KILL_TRANSACTION}) {
    osip_set_kill_transaction_callback(osip_, type, &TransactionLayer::on_kill);
  }
  for (int type :
       {OSIP_ICT_TRANSPORT_ERROR, OSIP_IST_TRANSPORT_ERROR, OSIP_NICT_TRANSPORT_ERROR, OSIP_NIST_TRANSPORT_ERROR}) {
    osip_set_transport_error_callback(osip_, type, &TransactionLayer::on_transport_error);
  }
}

TransactionLayer::~TransactionLayer() {
  // Free every transaction still alive; no callback runs any more.
  for (osip_list_t* list : {&osip_->osip_ict_transactions, &osip_->osip_ist_transactions,
                            &osip_->osip_nict_transactions, &osip_->osip_nist_transactions}) {
    while (osip_list_size(list) > 0) {
      auto* tr = static_cast<osip_transaction_t*>(osip_list_get(list, 0));
      osip_list_remove(list, 0);
      osip_transaction_free2(tr);
    }
  }
  for (auto* tr : dead_) osip_transaction_free2(tr);
  servers_.clear();
  server_keys_.clear();
  osip_release(osip_);
}

TransactionLayer* TransactionLayer::self(osip_transaction* tr) {
  return static_cast<TransactionLayer*>(osip_get_application_context(static_cast<osip_t*>(tr->config)));
}

int TransactionLayer::on_send(osip_transaction* tr, osip_message_t* msg, char*, int, int) {
  TransactionLayer* layer = self(tr);
  Message view = Message::borrow(msg);
  if (view.is_request())
    ++layer->counters_.requests_sent[view.method()];
  else
    ++layer->counters_.responses_sent[view.status()];
  bool ok = layer->cb_.send && layer->cb_.send(view.to_string(), view);
  // 0 even on failure: the transport reports its own failure, and 1 would
  // make a client transaction retry as "in progress".
  if (!ok) layer->sending_ok_ = false;
  return 0;
}

void TransactionLayer::on_message(int type, osip_transaction* tr, osip_message_t* msg) {
  TransactionLayer* layer = self(tr);
  if (type == OSIP_ICT_STATUS_TIMEOUT || type == OSIP_NICT_STATUS_TIMEOUT) {
    layer->deliver_timeout(tr);
    return;
  }
  if (!msg) return;
  // A non-INVITE server transaction found through the index hands its
  // request over instead of a copy. The stack reads that request again only
  // in its log and to match a request whose branch lacks the magic cookie,
  // which never matches a transaction whose own branch has it; every other
  // match reads the transaction's own copies of Via, From, To, Call-ID and
  // CSeq. The others keep theirs: it is how this layer and the stack match
  // them.
  if (tr->nist_context && msg == tr->orig_request && layer->server_keys_.count(tr) != 0) {
    tr->orig_request = nullptr;
    layer->deliveries_.push_back({Message::adopt(msg), Delivery::transaction});
    return;
  }
  // A response a client transaction has just taken in is handed over as
  // well. The stack keeps it only as the transaction's last response, which
  // it frees when a later response replaces it or the transaction ends and
  // reads nowhere else: a client transaction matches responses on its own
  // copies of the request's Via and CSeq, and answers a repeated final
  // response with the ACK it built before this call.
  if (takes_received_response(type) && msg == tr->last_response) {
    tr->last_response = nullptr;
    layer->deliveries_.push_back({Message::adopt(msg), Delivery::transaction});
    return;
  }
  layer->deliveries_.push_back({Message::borrow(msg).clone(), Delivery::transaction});
}

void TransactionLayer::on_kill(int, osip_transaction* tr) {
  TransactionLayer* layer = self(tr);
  osip_remove_transaction(layer->osip_, tr);
  layer->forget(tr);
  layer->unindex_server(tr);
  layer->dead_.push_back(tr);
}

void TransactionLayer::on_transport_error(int, osip_transaction* tr, int) {
  TransactionLayer* layer = self(tr);
  layer->transport_errors_++;
}

void TransactionLayer::index_server(osip_transaction* tr, std::string key) {
  if (key.empty()) return;
  servers_[key] = tr;
  server_keys_[tr] = std::move(key);
}

void TransactionLayer::unindex_server(osip_transaction* tr) {
  auto it = server_keys_.find(tr);
  if (it == server_keys_.end()) return;
  if (auto s = servers_.find(it->second); s != servers_.end() && s->second == tr) servers_.erase(s);
  server_keys_.erase(it);
}

void TransactionLayer::forget(osip_transaction* tr) {
  clients_.erase(std::remove_if(clients_.begin(), clients_.end(), [tr](const Client& c) { return c.tr == tr; }),
                 clients_.end());
}

void TransactionLayer::note_provisional(const Message& response) {
  if (response.status() < 100 || response.status() > 199 || response.cseq_method() != "INVITE") return;
  const std::string branch = response.branch();
  for (auto& c : clients_) {
    if (!c.tr->ict_context || !c.tr->orig_request) continue;
    if (Message::borrow(c.tr->orig_request).branch() != branch) continue;
    c.deadline_ms = now_ms() + kProceedingTimeoutMs;
    return;
  }
}

namespace {

// Whether `a` and `b` belong to one INVITE of one dialog: Call-ID, CSeq
// number and both tags.
bool same_invite(const Message& a, const Message& b) {
  return a.call_id() == b.call_id() && a.cseq() == b.cseq() && a.from_tag() == b.from_tag() &&
         a.to_tag() == b.to_tag();
}

}  // namespace

void TransactionLayer::keep_answer(const Message& response) {
  const int64_t now = now_ms();
  Answer kept{response.clone(), response.to_string(), now + kAnswerT1Ms, kAnswerT1Ms, now + 64 * kAnswerT1Ms};
  for (auto& answer : answers_) {
    if (same_invite(answer.response, response)) {
      answer = std::move(kept);
      return;
    }
  }
  answers_.push_back(std::move(kept));
}

void TransactionLayer::acknowledged(const Message& ack) {
  answers_.erase(std::remove_if(answers_.begin(), answers_.end(),
                                [&](const Answer& answer) { return same_invite(answer.response, ack); }),
                 answers_.end());
}

void TransactionLayer::repeat_answers(int64_t now) {
  for (auto it = answers_.begin(); it != answers_.end();) {
    if (it->give_up_ms <= now) {
      deliveries_.push_back({std::move(it->response), Delivery::unacknowledged});
      it = answers_.erase(it);
      continue;
    }
    if (it->next_ms <= now) {
      ++counters_.retransmissions_sent;
      ++counters_.responses_sent[it->response.status()];
      if (cb_.send) cb_.send(it->bytes, it->response);
      it->interval_ms = std::min<int64_t>(it->interval_ms * 2, kAnswerT2Ms);
      it->next_ms = std::min(now + it->interval_ms, it->give_up_ms);
    }
    ++it;
  }
}

void TransactionLayer::deliver_timeout(osip_transaction* tr) {
  ++counters_.timeouts;
  if (tr->orig_request) {
    Message request = Message::borrow(tr->orig_request);
    deliveries_.push_back({make_response(request, 408, "Request Timeout"), Delivery::timeout});
  }
}

bool TransactionLayer::send_request(Message request, int timeout_ms) {
  if (!request.is_request()) return false;
  sync_stack_log();
  osip_message_t* msg = request.get();
  if (MSG_IS_ACK(msg)) {
    ++counters_.requests_sent["ACK"];
    return cb_.send && cb_.send(request.to_string(), request);
  }
  osip_transaction_t* tr = nullptr;
  osip_fsm_type_t kind = MSG_IS_INVITE(msg) ? ICT : NICT;
  if (osip_transaction_init(&tr, kind, osip_, msg) != OSIP_SUCCESS) return false;
  osip_transaction_add_event(tr, new_event(kind == ICT ? SND_REQINVITE : SND_REQUEST, request.release()));
  clients_.push_back({tr, now_ms() + timeout_ms});
  sending_ok_ = true;
  execute(tr);
  // Our own clock times the transaction out; the stack's wall-clock timer is off.
  for (auto& c : clients_) {
    if (c.tr->ict_context) c.tr->ict_context->timer_b_start.tv_sec = -1;
    if (c.tr->nict_context) c.tr->nict_context->timer_f_start.tv_sec = -1;
  }
  return sending_ok_;
}

bool TransactionLayer::send_response(Message response) {
  if (!response.is_response()) return false;
  sync_stack_log();
  if (response.status() >= 200 && response.status() < 300 && response.cseq_method() == "INVITE") {
    keep_answer(response);
  }
  osip_message_t* msg = response.get();
  type_t type = MSG_IS_STATUS_1XX(msg) ? SND_STATUS_1XX : MSG_IS_STATUS_2XX(msg) ? SND_STATUS_2XX : SND_STATUS_3456XX;
  if (osip_transaction* tr = server_transaction_for(response)) {
    // The stack finds outgoing messages by transaction id only: the event
    // carries the id of the request's transaction, which then sends the
    // response, absorbs retransmissions and ends.
    osip_event_t* ev = new_event(type, response.release());
    ev->transactionid = tr->transactionid;
    osip_transaction_add_event(tr, ev);
    sending_ok_ = true;
    execute(tr);
    return sending_ok_;
  }
  ++counters_.responses_sent[response.status()];
  return cb_.send && cb_.send(response.to_string(), response);
}

osip_transaction* TransactionLayer::server_transaction_for(const Message& response) const {
  if (std::string key = server_key(response.get()); !key.empty()) {
    if (auto it = servers_.find(key); it != servers_.end()) return it->second;
  }
  const bool invite = response.cseq_method() == "INVITE";
  osip_list_t* list = invite ? &osip_->osip_ist_transactions : &osip_->osip_nist_transactions;
  const std::string branch = response.branch();
  const std::string method = response.cseq_method();
  osip_list_iterator_t it;
  for (auto* tr = static_cast<osip_transaction_t*>(osip_list_get_first(list, &it)); tr;
       tr = static_cast<osip_transaction_t*>(osip_list_get_next(&it))) {
    if (!tr->orig_request) continue;
    Message request = Message::borrow(tr->orig_request);
    if (request.cseq_method() != method) continue;
    // A peer without branches is matched by its Call-ID.
    if (branch.empty() ? request.branch().empty() && request.call_id() == response.call_id()
                       : request.branch() == branch) {
      return tr;
    }
  }
  return nullptr;
}

void TransactionLayer::receive(Message msg) {
  if (!msg) return;
  sync_stack_log();
  if (msg.is_request())
    ++counters_.requests_received[msg.method()];
  else
    ++counters_.responses_received[msg.status()];
  if (msg.is_response()) note_provisional(msg);
  if (MSG_IS_ACK(msg.get())) acknowledged(msg);
  osip_event_t* ev = new_event(incoming_type(msg.get()), msg.get());
  // A request with a cookie branch finds its server transaction in the
  // index; one that is not there starts a new transaction. ACK and CANCEL,
  // which the stack matches against other methods, take the stack's search.
  if (msg.is_request() && !MSG_IS_ACK(msg.get()) && !MSG_IS_CANCEL(msg.get())) {
    if (std::string key = server_key(msg.get()); !key.empty()) {
      osip_transaction_t* tr = nullptr;
      if (auto it = servers_.find(key); it != servers_.end()) {
        tr = it->second;
      } else {
        tr = osip_create_transaction(osip_, ev);
        if (tr) index_server(tr, key);
      }
      if (tr) {
        msg.release();
        osip_transaction_add_event(tr, ev);
        execute(tr);
        return;
      }
      osip_free(ev);
      ++counters_.strays;
      deliveries_.push_back({std::move(msg), Delivery::stray});
      execute();
      return;
    }
  }
  if (osip_find_transaction_and_add_event(osip_, ev) == OSIP_SUCCESS) {
    msg.release();
    execute();
    return;
  }
  if (msg.is_request() && !MSG_IS_ACK(msg.get())) {
    osip_transaction_t* tr = osip_create_transaction(osip_, ev);
    if (tr) {
      index_server(tr, server_key(msg.get()));
      msg.release();
      osip_transaction_add_event(tr, ev);
      execute();
      return;
    }
  }
  osip_free(ev);
  ++counters_.strays;
  deliveries_.push_back({std::move(msg), Delivery::stray});
  execute();
}

int64_t TransactionLayer::next_timer_ms() const {
  int64_t best = -1;
  int64_t now = now_ms();
  for (const auto& c : clients_) {
    int64_t left = c.deadline_ms - now;
    if (best < 0 || left < best) best = std::max<int64_t>(left, 0);
  }
  for (const auto& answer : answers_) {
    int64_t left = std::min(answer.next_ms, answer.give_up_ms) - now;
    if (best < 0 || left < best) best = std::max<int64_t>(left, 0);
  }
  if (!dead_.empty() || !deliveries_.empty()) return 0;
  struct timeval tv {};
  if (stack_next_known_) {
    if (!stack_next_) return best;
    timeval clock{};
    osip_gettimeofday(&clock, nullptr);
    if (timercmp(&*stack_next_, &clock, >)) timersub(&*stack_next_, &clock, &tv);
  } else {
    osip_timers_gettimeout(osip_, &tv);
  }
  int64_t stack_ms = int64_t{tv.tv_sec} * 1000 + tv.tv_usec / 1000;
  if (stack_ms < 24 * 3600 * 1000) {  // the stack answers a year when it has nothing armed
    if (best < 0 || stack_ms < best) best = std::max<int64_t>(stack_ms, 0);
  }
  return best;
}

void TransactionLayer::process() {
  sync_stack_log();
  int64_t now = now_ms();
  repeat_answers(now);
  std::vector<osip_transaction_t*> expired;
  for (const auto& c : clients_) {
    if (c.deadline_ms <= now) expired.push_back(c.tr);
  }
  for (auto* tr : expired) {
    forget(tr);
    deliver_timeout(tr);
    unindex_server(tr);
    osip_remove_transaction(osip_, tr);
    dead_.push_back(tr);
  }
  // Receiving and sending run the events they queue at once, so only the
  // transactions with a due timer have work here.
  timeval clock{};
  osip_gettimeofday(&clock, nullptr);
  if (expired.empty() && stack_next_known_ && (!stack_next_ || timercmp(&*stack_next_, &clock, >))) {
    execute(nullptr, false);
    return;
  }
  std::vector<osip_transaction_t*> due;
  std::optional<timeval> next;
  for (osip_list_t* list : {&osip_->osip_ict_transactions, &osip_->osip_ist_transactions,
                            &osip_->osip_nict_transactions, &osip_->osip_nist_transactions}) {
    osip_list_iterator_t it;
    for (auto* tr = static_cast<osip_transaction_t*>(osip_list_get_first(list, &it)); tr;
         tr = static_cast<osip_transaction_t*>(osip_list_get_next(&it))) {
      if (osip_event_t* ev = due_timer_event(tr, clock, next)) {
        osip_fifo_add(tr->transactionff, ev);
        due.push_back(tr);
      }
    }
  }
  if (due.empty()) {
    // The pass saw every running timer: the next one is known until a
    // transaction runs again.
    stack_next_ = next;
    stack_next_known_ = true;
    execute(nullptr, false);
  } else if (due.size() == 1) {
    execute(due.front());
  } else {
    execute();
  }
}

void TransactionLayer::execute(osip_transaction* touched, bool walk_all) {
  if (executing_) {
    again_ = true;
    return;
  }
  executing_ = true;
  walk_all = walk_all && touched == nullptr;
  do {
    again_ = false;
    if (walk_all) stack_next_known_ = false;
    if (walk_all) {
      osip_ict_execute(osip_);
      osip_ist_execute(osip_);
      osip_nict_execute(osip_);
      osip_nist_execute(osip_);
    } else if (touched) {
      drain(touched);
      end_if_no_wait(touched);
      // Only this transaction's timers can have changed: folding them in
      // keeps the earliest timer known (at worst early, never late).
      if (stack_next_known_) {
        timeval never{};
        never.tv_sec = -1;
        (void)due_timer_event(touched, never, stack_next_);
      }
    }
    touched = nullptr;  // it may be freed below
    for (auto* tr : dead_) osip_transaction_free2(tr);
    dead_.clear();
    auto batch = std::move(deliveries_);
    deliveries_.clear();
    int errors = transport_errors_;
    transport_errors_ = 0;
    for (auto& [m, how] : batch) {
      if (cb_.deliver) cb_.deliver(std::move(m), how);
    }
    for (int i = 0; i < errors; ++i) {
      if (cb_.transport_error) cb_.transport_error();
    }
    // Events queued by nested calls may sit on any transaction.
    walk_all = again_;
  } while (again_ || !deliveries_.empty() || !dead_.empty());
  executing_ = false;
}

size_t TransactionLayer::transaction_count() const {
  return static_cast<size_t>(
      osip_list_size(&osip_->osip_ict_transactions) + osip_list_size(&osip_->osip_ist_transactions) +
      osip_list_size(&osip_->osip_nict_transactions) + osip_list_size(&osip_->osip_nist_transactions));
}

}  // namespace sip
