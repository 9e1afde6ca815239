// The per-call system of an incoming call: the session core with the call's
// signalling service started as the call arrives, the ringing while the call
// alerts, the answer to the invitation or its rejection, and the caller's
// statistics.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "kcl/sf/system.h"
#include "kmsdk/helpers.h"
#include "kmsdk/incoming_events.h"
#include "kmsdk/incoming_session.h"
#include "kmsdk/session_system.h"

namespace kmsdk::in {

class system final : public kcl::sf::light_system, public session_system {
 public:
  // Starts the call's signalling service, which takes up the invitation.
  // Raises when the signalling service cannot be made.
  system(const service_create_info_ptr& info, kcl::smx::event_queue& queue, const st_session::creator& create = {});
  ~system() override;

  using session_system::queue;

  void start_ringing();
  void stop_ringing();
  // The ringing stops for the answer: the sound players are silenced and
  // kept (ring_devices) for the call's audio line to take their devices over.
  void stop_ringing_for_answer();
  void store_ringing_info(const ringing_info_list& list) { ringing = list; }
  // Answers the invitation with the call's local media; with none left the
  // call fails with media error 21 and the invitation is rejected (cause 2).
  void accept();
  void reject(int32_t cause);
  // Whether the invitation has been answered (accept() reached the
  // signalling session): until then a hang-up declines it.
  bool answered = false;
  void record_pstn_caller_info();
  void record_call_kind();
  // Every line drops its local sound player.
  void release_stream_players();
  // Session state 10 with `end_kind`, the call's duration and the caller's
  // name; after a release its reason, status and first header set.
  void report_end(int32_t end_kind, const kmsdk::fsm::event::sts::released* release = nullptr);

  // The call-kind statistics, then the session core's stop.
  void stop() override;
  std::string peer_text() const override { return info->caller_name(); }
  int32_t first_query() const override { return info->has_conf_id ? 1 : 0; }
  int32_t second_query() const override { return info->has_conf_id ? 1 : 0; }

  tag_service_handle* signalling_handle() const { return signalling ? signalling->handle() : nullptr; }

  service_create_info_ptr info;
  ringing_info_list ringing;
  std::vector<std::shared_ptr<audio_player>> sound_players;
  std::shared_ptr<rtttl_player> ringtone_player;
};

}  // namespace kmsdk::in
