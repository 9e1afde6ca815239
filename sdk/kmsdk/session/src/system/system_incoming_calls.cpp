// Incoming calls at the SDK system: a call that names a running conference
// joins it; any other gets a handle, the defaults, its media and its ringing
// list, and the application learns of it with code 7. A call the system
// cannot take now is refused at once instead of being left unanswered.
#include <cinttypes>

#include "kcl/log.h"
#include "kcl/types.h"
#include "kmsdk/helpers.h"
#include "kmsdk/media_records.h"
#include "kmsdk/system_reports.h"
#include "kmsdk/system_sessions.h"

namespace kmsdk {

namespace {

constexpr const char* kIncCategory = "kmsdk";

namespace iev = fsm::event;

// One media info per offered stream the calls know, in the offer's
// direction: audio, video, or custom media (no name, payload type 0).
media_info_list inc_media_from_offer(const media_connection_list& offer) {
  media_info_list list;
  for (const auto& entry : offer.entries) {
    const int32_t type = connection_type_to_media_type(entry->media_type);
    const int32_t dir = connection_direction_to_media_direction(entry->mode);
    if (type == 1) list.push_back(std::make_shared<audio_media_info>(dir));
    if (type == 2) list.push_back(std::make_shared<video_media_info>(dir));
    if (type == 3) list.push_back(std::make_shared<custom_media_info>(std::string(), 0, dir));
  }
  return list;
}

}  // namespace

ringing_info_list default_ringing_info(const settings& s) {
  ringing_info_list list;
  std::string output;
  try {
    output = find_audio_device_name("", false);
  } catch (const std::exception& x) {
    kcl_log_error(kIncCategory, "kmsdk::system::default_ringing_info()", "Unable to find default ringing information: %s",
                  x.what());
    return list;
  }
  if (output.empty()) return list;
  ringing_info entry;
  entry.device.device_type = 2;
  entry.device.device_id = output;
  entry.path = s.ring_sound_path();
  entry.flag = 1;
  list.push_back(std::move(entry));
  return list;
}

ringing_info_list make_ringing_info_list(const settings& s, const ringing_info_list& defaults, bool only_session) {
  const std::string ring = only_session ? s.ring_sound_path() : s.flash_sound_path();
  ringing_info_list list;
  for (const auto& entry : defaults) {
    ringing_info kept = entry;
    if (entry.device.device_type == 1) {
      // A melody entry: only a call that rings alone plays it.
      if (!only_session) continue;
      if (kept.path.empty()) kept.path = s.ring_tone_path();
    } else if (!only_session || kept.path.empty()) {
      kept.path = ring;
    }
    list.push_back(std::move(kept));
  }
  return list;
}

void sdk_handlers::new_incoming_session(system& s, const iev::streg::new_incoming_session& e, bool may_take) {
  if (!e.service) return;
  if (!may_take) {
    kcl_log_error(kIncCategory, "kmsdk::system::new_incoming_session()",
                  "incoming call refused: the system is not logged in (state %s)", system_state_name(s.state.load()));
    if (makers_.reject) makers_.reject(*e.service);
    return;
  }
  if (add_to_conference(s, e.service)) return;
  if (!makers_.incoming) return;
  auto handle = makers_.incoming(e.service, &s.queue());
  if (!handle) return;
  setup_incoming_session(s, handle, *e.service);
}

bool sdk_handlers::add_to_conference(system& s, const std::shared_ptr<in::service>& call) {
  const auto& info = call->create_info();
  info->local_ip = s.login_address;
  info->nat_type = nat_type;
  if (info->conf_id.empty() || !makers_.conference_id || !makers_.to_conference) return false;
  for (const auto& [key, h] : table_.entries()) {
    if (h->get_kind() != 2 || makers_.conference_id(*h) != info->conf_id) continue;
    makers_.to_conference(*h, call, s.config);
    return true;
  }
  return false;
}

void sdk_handlers::setup_incoming_session(system& s, const std::shared_ptr<session_base>& handle, in::service& call) {
  const auto& info = call.create_info();
  table_.add(handle);
  handle->start();
  // The call server may name the relay this call is to use.
  settings call_settings = s.config;
  if (!info->server_info.empty()) call_settings.turn_server = info->server_info;
  handle->post(iev::update_settings(call_settings));
  post_default_devices(*handle);
  // The offer's directions from this side: the call's media and what the
  // application is shown.
  const media_connection_list offer = own_view_of(info->offer, is_standard_peer(info->peer_user_agent));
  const media_info_list media = inc_media_from_offer(offer);
  if (media.empty()) {
    kcl_log_error(kIncCategory, "kmsdk::system::setup_incoming_session()", "%s",
                  "** setup_incoming_session: empty media info list from get_default_media_connection_list()");
  } else {
    for (const auto& m : media) {
      iev::api::set_media sm;
      sm.enable = 1;
      sm.media = m;
      handle->post(sm);
    }
    handle->post(iev::api::update_media(2));
  }
  handle->post(iev::api::set_ringing_info(make_ringing_info_list(s.config, default_ringing, table_.count() == 1)));

  std::string custom;
  info->headers.get_param(custom, "k-custom-data", "");
  incoming_call_record rec{};
  rec.session = handle.get();
  rec.texts[0] = kcl::to_pod(info->local_user);
  rec.texts[1] = kcl::to_pod(info->local_display);
  rec.texts[2] = kcl::to_pod(info->remote_user);
  rec.texts[3] = kcl::to_pod(info->remote_display);
  rec.call_kind = info->pstn ? 2 : 1;
  // The offered media list points its audio and video into `offered`.
  media_export_records offered;
  make_session_media_info(offer, offered, rec.offered);
  rec.custom_data = kcl::to_pod(custom);
  s.notify(static_cast<void*>(handle.get()), 7, &rec);
  check_audio_devices(s, *handle);
}

}  // namespace kmsdk
