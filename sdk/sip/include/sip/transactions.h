// Transaction glue (the stack's "SipStack" role): one osip_t per owner, fed
// with received messages and driven by the owner's loop.
//
// - Requests go out as client transactions (INVITE: ICT, others: NICT; ACK
//   without one), responses through their server transaction when it still
//   exists, else directly.
// - Received messages reach their transaction; a request without one starts
//   a server transaction; what matches none (a 2xx retransmission, the ACK of
//   a 2xx, a late response) is delivered as it is, marked a stray, for the
//   owner to route by Call-ID or discard.
// - A 2xx to an INVITE is sent again until its ACK comes, whatever the
//   transport (a proxy's hop may still lose it): T1 after the first, the
//   interval doubling up to T2. One never acknowledged 64*T1 after it went
//   out is handed back, marked as such, for the owner to end its dialog.
// - Client time-outs (Timer B / F, per transaction, on fnd's clock so a
//   manual clock drives them) are delivered as a locally made 408, marked
//   as such: a 408 received from the peer is not one.
// - Everything runs on the owner's thread; nothing here has a thread or timer.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include <sys/time.h>

#include "sip/message.h"

struct osip;
struct osip_transaction;

namespace sip {

// Message counts for the run loop's statistics.
struct Counters {
  std::map<std::string, uint64_t> requests_sent;      // by method
  std::map<std::string, uint64_t> requests_received;  // by method
  std::map<int, uint64_t> responses_sent;             // by status
  std::map<int, uint64_t> responses_received;         // by status
  uint64_t retransmissions_sent = 0;
  uint64_t timeouts = 0;
  uint64_t strays = 0;  // received messages that matched no transaction
};

// Where a delivered message comes from.
enum class Delivery {
  transaction,  // received, and taken in by a transaction (or starting one)
  stray,        // received, and matching no transaction
  timeout,      // the 408 made here when a client transaction timed out
  unacknowledged,  // a 2xx to an INVITE sent here that no ACK followed
};

class TransactionLayer {
 public:
  struct Callbacks {
    // Writes the bytes of one message; false on a transport failure.
    std::function<bool(const std::string& bytes, const Message& msg)> send;
    // A received message (or a local 408), handed over with its origin.
    std::function<void(Message msg, Delivery how)> deliver;
    // A transport error reported by a transaction.
    std::function<void()> transport_error;
  };

  static constexpr int kDefaultTimeoutMs = 32000;  // 64*T1
  // An INVITE answered provisionally is past Timer B: it waits for its final
  // answer this long after the latest provisional one (Timer C), so a call
  // may ring for as long as its owner lets it.
  static constexpr int kProceedingTimeoutMs = 180000;
  // The timers of a 2xx's copies: the standard T1 and T2, not the client
  // transactions' time-outs.
  static constexpr int kAnswerT1Ms = 500;
  static constexpr int kAnswerT2Ms = 4000;

  explicit TransactionLayer(Callbacks callbacks);
  ~TransactionLayer();
  TransactionLayer(const TransactionLayer&) = delete;
  TransactionLayer& operator=(const TransactionLayer&) = delete;

  // Sends a request; a client transaction times out after `timeout_ms`
  // (Timer B for INVITE, F otherwise), an INVITE answered provisionally
  // kProceedingTimeoutMs after its latest provisional answer. False when it
  // could not be sent.
  bool send_request(Message request, int timeout_ms = kDefaultTimeoutMs);
  // Sends a response through its server transaction, else directly. A 2xx
  // to an INVITE is kept and sent again until its ACK is received.
  bool send_response(Message response);
  // Hands one received message to the transactions.
  void receive(Message msg);

  // Milliseconds until the next timer is due; 0 or less when one is due now,
  // -1 when none is armed.
  int64_t next_timer_ms() const;
  // Runs due timers and pending transaction events; delivers what they yield.
  void process();

  size_t transaction_count() const;
  // 2xx answers to INVITEs still waiting for their ACK.
  size_t unacknowledged_count() const { return answers_.size(); }
  const Counters& counters() const { return counters_; }

 private:
  struct Client {
    osip_transaction* tr;
    int64_t deadline_ms;
  };
  static TransactionLayer* self(osip_transaction* tr);
  static int on_send(osip_transaction* tr, osip_message_t* msg, char* host, int port, int socket);
  static void on_message(int type, osip_transaction* tr, osip_message_t* msg);
  static void on_kill(int type, osip_transaction* tr);
  static void on_transport_error(int type, osip_transaction* tr, int error);
  // Runs pending transaction events and delivers what they yield. With
  // `touched`, only that transaction has new events (unless a nested call
  // queued more), so the other transactions are not walked; with neither
  // `touched` nor `walk_all` only the dead and the deliveries are handled.
  void execute(osip_transaction* touched = nullptr, bool walk_all = true);
  // The live server transaction of the request `response` answers, if any.
  osip_transaction* server_transaction_for(const Message& response) const;
  void index_server(osip_transaction* tr, std::string key);
  void unindex_server(osip_transaction* tr);
  void deliver_timeout(osip_transaction* tr);
  void forget(osip_transaction* tr);
  // A provisional answer to one of our INVITEs moves its deadline on.
  void note_provisional(const Message& response);
  // Keeps a 2xx to an INVITE for its copies, in place of an earlier one of
  // the same request.
  void keep_answer(const Message& response);
  // Drops the kept 2xx that `ack` acknowledges.
  void acknowledged(const Message& ack);
  // Sends the copies due at `now`; hands back the answers given up.
  void repeat_answers(int64_t now);

  Callbacks cb_;
  struct osip* osip_ = nullptr;
  std::vector<Client> clients_;
  // A sent 2xx to an INVITE waiting for its ACK: its dialog (Call-ID, CSeq
  // number, the two tags), its bytes, when its next copy goes out and at
  // what interval, and when it is given up.
  struct Answer {
    Message response;
    std::string bytes;
    int64_t next_ms;
    int64_t interval_ms;
    int64_t give_up_ms;
  };
  std::vector<Answer> answers_;
  std::vector<osip_transaction*> dead_;
  // Live server transactions by method, top Via branch and sent-by, so that
  // matching a request or a response does not walk every transaction.
  std::unordered_map<std::string, osip_transaction*> servers_;
  std::unordered_map<osip_transaction*, std::string> server_keys_;
  struct Pending {
    Message msg;
    Delivery how;
  };
  std::vector<Pending> deliveries_;  // collected inside the stack's callbacks
  Counters counters_;
  // The earliest running stack timer as the last timer pass saw it (none:
  // no timer runs); known until a transaction runs again.
  std::optional<timeval> stack_next_;
  bool stack_next_known_ = false;
  int transport_errors_ = 0;
  bool sending_ok_ = true;
  bool executing_ = false;
  bool again_ = false;
};

}  // namespace sip
