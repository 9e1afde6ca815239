// The per-call system of an outgoing call: what the call was created with,
// its call-session signalling, ringback and early media, the invitation
// with its custom headers, the answer, the call's own statistics, and the
// reports it makes to its parent through its callback list.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "kcl/sf/system.h"
#include "kmsdk/events.h"
#include "kmsdk/session_system.h"
#include "kmsdk/st_session_adapter.h"

namespace kmsdk::out {

// The party that places the call, as the SDK system describes it.
struct peer_party {
  int32_t kind = 1;  // 0 phone call, 1 otherwise
  std::string identity;
  std::string display;
  std::string caller_id;  // digits presented on a phone call
};

struct service_create_info : session_create_info {
  service_create_info() {
    kind = 1;
    direction = 1;
  }
  // Fills the four identity texts of the base from the fields below: the
  // identity, the display text (the identity for a computer caller without
  // one), the called id and the called display name.
  void fill_identities();

  peer_party party;
  int32_t call_kind = 1;  // 0 phone network, 1 computer to computer, 2 a conference's own call
  std::string called_id;
  std::string called_display;  // the called id when the application gave none
  std::string custom_data;     // the application's data for the invitation
  bool logged_in = false;      // the SDK system was logged in when the call was made
};
using service_create_info_ptr = std::shared_ptr<service_create_info>;

// Whether the peer's client is at least major.minor (1.8: it reads the
// invitation's custom data).
bool peer_version_at_least(const std::string& user_agent, int major, int minor);

class system : public kcl::sf::light_system, public session_system {
 public:
  // Creates the call's signalling service (`create` makes it; the default is
  // the real one) and registers for its reports. Raises "unable to create
  // the service" or "unable to register the service callback".
  system(service_create_info_ptr info, kcl::smx::event_queue& queue, const st_session::creator& create = {});
  ~system() override;

  // session_system
  std::string peer_text() const override { return info->called_id; }
  int32_t first_query() const override { return info->call_kind == 2 ? 1 : 0; }
  // A conference's own call mixes its audio with the conference's other calls.
  int32_t second_query() const override { return info->call_kind == 2 ? 1 : 0; }
  // This call's statistics, the signalling stopped, then the session's stop
  // (statistics report and state 11).
  void stop() override;

  const service_create_info& create() const { return *info; }
  service_create_info& create() { return *info; }
  tag_service_handle* signalling_handle() const;

  // Ringback: the ring-back file when the peer sent no media, else the
  // peer's early media.
  void play_ringback(const session_update_info& update);
  void stop_ringback();
  bool ringback_playing() const { return ringback; }
  // A call that ends before its answer stops the peer's early media, which
  // otherwise run on into the answer.
  void stop_early_media();

  // Billing (code 9) from "K-PSTN-Info" and the forward destination (code
  // 12) from "K-Call-Forward" of a report's header set.
  void report_billing_and_forward(const korvi_extension_helper& headers);
  // The relay allocation: its server, tokens and peer, then the call's lines.
  void take_allocation(const kmsdk::fsm::event::sts::allocation_info& e);
  // The peer's answer: connect time, the peer's media, lines it dropped,
  // the phone network's carrier and call zone, then state 5.
  void take_answer(const session_update_info& answer);
  // The invitation from the lines' local connections; without any, a media
  // error 21 and the call released.
  void start_media_negotiation();

  // The end report (state 10) with the end kind and the call's duration;
  // `stamp` takes the end time now.
  void report_end(int32_t end_kind, kmsdk::fsm::event::notify_session_state& report, bool stamp);
  // Every line drops its local sound player.
  void release_stream_players();

 private:
  service_create_info_ptr info;
  bool ringback = false;
  bool answered = false;  // take_answer ran
};

}  // namespace kmsdk::out
