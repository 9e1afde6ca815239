// The incoming call's system: construction over the invitation, ringing,
// answer and rejection, statistics and the end report.
#include "incoming_system.h"

#include <strings.h>

#include <algorithm>
#include <cinttypes>
#include <ctime>

#include "kcl/kcl_callstat.h"
#include "kcl/log.h"
#include "kcl/types.h"

namespace kmsdk::in {
namespace {

constexpr const char* kCtorContext = "kmsdk::in::system::system(kmsdk::in::service_create_info_ptr, kcl::smx::event_queue&)";
constexpr const char* kDtorContext = "virtual kmsdk::in::system::~system()";

std::vector<std::string> invitation_tokens(const service_create_info& info) {
  if (info.token.empty()) return {};
  return {info.token};
}

}  // namespace

system::system(const service_create_info_ptr& created, kcl::smx::event_queue& q, const st_session::creator& create)
    : kcl::sf::light_system(q, "kmsdk", "in"),
      session_system(created, q, created->offer, created->params, created->headers, created->peer_user_agent),
      info(created) {
  on_report = [this](int32_t code, const kcl::smx::event& e) { notify(code, const_cast<kcl::smx::event*>(&e)); };
  tag_st_session_create_info record;
  fill_st_session_create_info(record);
  record.session_handle = info->invitation;
  record.refresher = info->refresher;
  record.refresh_interval = info->refresh_interval;
  signalling = std::make_unique<st_session>(record, q, create);
  set_allocation_info(invitation_tokens(*info), info->peer_user_agent, info->pstn);
  st_session_start(signalling->handle());
  kcl_log_info("kmsdk", kCtorContext, "%s", "created");
}

system::~system() {
  kcl_log_info("kmsdk", kDtorContext, "%s", "enter");
  if (signalling && signalling->handle()) st_session_stop(signalling->handle());
  signalling.reset();
  kcl_log_info("kmsdk", kDtorContext, "%s", "exit");
  ringtone_player.reset();
  sound_players.clear();
  ringing.clear();
}

void system::start_ringing() {
  media_devices& devices = current_media_devices();
  for (const auto& entry : ringing) {
    try {
      if (entry.device.device_type == 1) {
        ringtone_player = devices.create_rtttl_player(entry.path, entry.flag != 0);
      } else if (auto player = devices.create_audio_player(entry.device, entry.path, entry.flag)) {
        sound_players.push_back(std::move(player));
      }
    } catch (const std::exception&) {
      kcl_log_error("kmsdk", "void kmsdk::in::system::start_ringing()", "%s", "Unable to play ringtone");
    }
  }
}

void system::stop_ringing() {
  sound_players.clear();
  ringtone_player.reset();
  ring_devices.clear();
}

void system::stop_ringing_for_answer() {
  ringtone_player.reset();
  for (auto& player : sound_players) {
    player->silence();
    ring_devices.push_back(std::move(player));
  }
  sound_players.clear();
}

void system::accept() {
  kcl_log_info("kmsdk", "void kmsdk::in::system::accept()", "Enter: system=[%" PRIuPTR "]",
               reinterpret_cast<uintptr_t>(this));
  verify_stream_connection_info();
  media_connection_list local;
  get_local_connection_list(local);
  to_peer_view(local, peer_media.get());
  if (local.entries.empty()) {
    kcl_log_info("kmsdk", "void kmsdk::in::system::accept()", "%s", "empty media list");
    queue.post(kmsdk::fsm::event::media_error(0, 3, 21));
    reject(st_reject_unsupported);
    return;
  }
  uint16_t port = 0;
  const std::string address = get_primary_connection_address(local, port);
  st_session_media_params params{};
  local.to_st_params(params);
  params.media.address = kcl::to_pod(address);
  if (!signalling_handle()) return;
  st_session_accept_incoming(signalling_handle(), &params);
  answered = true;
}

void system::reject(int32_t cause) {
  if (signalling_handle()) st_session_reject_incoming(signalling_handle(), static_cast<st_session_reject_cause>(cause));
}

void system::record_pstn_caller_info() {
  if (!info->pstn || !stats) return;
  std::string value;
  if (info->headers.get_param(value, "K-PSTN-Info", "carrier")) callstat_addstats(stats, 55, value.c_str());
  if (info->headers.get_param(value, "K-PSTN-Info", "callzone")) callstat_addstats(stats, 56, value.c_str());
}

void system::record_call_kind() {
  if (!stats) return;
  callstat_addstats(stats, 51, info->pstn ? "PSTN" : "PC2PC");
  callstat_addstats(stats, 53, "CALLEE");
  callstat_addstats(stats, 54, info->caller_name().c_str());
}

void system::release_stream_players() {
  for (const auto& s : streams) s->stop_local_sound();
}

void system::report_end(int32_t end_kind, const kmsdk::fsm::event::sts::released* release) {
  kmsdk::fsm::event::notify_session_state e;
  e.state = 10;
  e.end_kind = end_kind;
  // A call that fails after it connected was never stamped ended: no
  // negative duration.
  e.duration = static_cast<int32_t>(std::max<int64_t>(0, end_time - start_time));
  e.peer_text = peer_text();
  e.end_reason = own_end_reason;
  if (release) {
    e.release_reason = release->reason;
    e.sip_status = release->sip_status;
    e.params = release->params;
  }
  report(cb_session_state, e);
}

void system::stop() {
  // A call that failed while it rang must not go on ringing.
  stop_ringing();
  record_call_kind();
  session_system::stop();
}

void service_create_info::read_invitation() {
  std::string value;
  pstn = (headers.get_param(value, "K-PSTN-Info", "pstn") && value == "yes") ||
         (headers.get_param(value, "K-PSTN-Info", "pstn-handling") && value == "yes");
  conf_id = headers.get_conf_id();
  has_conf_id = !conf_id.empty();
  local_user = caller.id;
  local_display = caller_display_name();
  remote_user = callee.id;
  remote_display = callee.display_name;
}

bool service_create_info::anonymous_caller() const {
  return caller.kind == 0 && strcasecmp(caller.display_name.c_str(), "anonymous") == 0;
}

std::string service_create_info::caller_name() const {
  if (anonymous_caller()) return {};
  return caller.display_name.empty() ? caller.id : caller.display_name;
}

std::string service_create_info::caller_display_name() const {
  return anonymous_caller() ? std::string() : caller.display_name;
}

}  // namespace kmsdk::in
