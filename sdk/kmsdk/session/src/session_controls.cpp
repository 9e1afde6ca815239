// What a call reports as it connects, stops and fails, and the audio
// commands, DTMF and custom data that act on its lines.
#include <algorithm>
#include <cstdint>

#include "kcl/log.h"
#include "kcl/types.h"
#include "kmsdk/audio_stream.h"
#include "kmsdk/session_system.h"
#include "kmsdk/st_session_adapter.h"

namespace kmsdk {
namespace {

std::vector<audio_stream*> audio_lines(const std::vector<media_stream_ptr>& streams) {
  std::vector<audio_stream*> out;
  for (const auto& s : streams)
    if (auto* a = dynamic_cast<audio_stream*>(s.get())) out.push_back(a);
  return out;
}

int32_t type_of_line(const media_stream& s) { return s.allocation.media ? s.allocation.media->media_type : 0; }

// 24 audio, 25 video, 26 anything else.
int32_t network_failure_info(int32_t type) { return type == 1 ? 24 : type == 2 ? 25 : 26; }

}  // namespace

void session_system::merge_desired_media(media_info_list& list) const {
  for (auto& entry : list) {
    if (!entry || (entry->media_type != 1 && entry->media_type != 2)) continue;
    for (const auto& m : media) {
      if (!m || m->media_type != entry->media_type) continue;
      entry->capture_devices = m->capture_devices;
      entry->render_devices = m->render_devices;
      entry->flag = m->flag;
      entry->service = m->service;
      break;
    }
  }
}

void session_system::notify_connected(const korvi_extension_helper& params, const korvi_extension_helper& headers) {
  notify_media_state(5, params, headers);
}

void session_system::notify_media_changed() { notify_media_state(6, {}, {}); }

void session_system::notify_media_state(int32_t state, const korvi_extension_helper& params,
                                        const korvi_extension_helper& headers) {
  media_connection_list local;
  get_local_connection_list(local);
  fsm::event::notify_session_state e;
  e.state = state;
  for (const auto& c : local.entries) {
    const int32_t type = connection_type_to_media_type(c->media_type);
    if (type < 1 || type > 3) continue;
    e.media.push_back(std::make_shared<media_info>(type, connection_direction_to_media_direction(c->mode)));
  }
  merge_desired_media(e.media);
  e.params = params;
  e.headers = headers;
  report(cb_session_state, e);
}

void session_system::stop() {
  kcl_log_info("kmsdk", "virtual void kmsdk::session_system::stop()", "%s", "enter");
  while (!streams.empty()) destroy_stream(streams.size() - 1);
  fsm::event::notify_call_stats stats;
  report(cb_call_stats, stats);
  report_state(11);
  kcl_log_info("kmsdk", "virtual void kmsdk::session_system::stop()", "%s", "exit");
}

bool session_system::send_dtmf(int digit) {
  bool ok = true;
  for (auto* a : audio_lines(streams)) ok = a->send_dtmf(digit) && ok;
  return ok;
}

void session_system::send_custom_data(const std::string& text, int32_t kind) {
  korvi_extension_helper first, second;
  first.set_param(text, "k-custom-data", "");
  st_custom_params params{};
  first.export_list(params.contents);
  second.export_list(params.headers);
  if (signalling && signalling->handle()) st_session_send_custom_msg(signalling->handle(), &params, reinterpret_cast<void*>(static_cast<intptr_t>(kind)));
}

bool session_system::get_render_level(int32_t& level) {
  // Without an audio line there is no level to read.
  auto lines = audio_lines(streams);
  if (lines.empty()) return false;
  int volume = 0;
  if (!lines.front()->get_render_volume(volume)) return false;
  level = render_percent_from_volume(volume);
  return true;
}

bool session_system::set_render_volume(int32_t percent) {
  auto lines = audio_lines(streams);
  if (lines.empty()) return false;
  bool ok = true;
  for (auto* a : lines) ok = a->set_render_volume(render_volume_from_percent(percent)) && ok;
  return ok;
}

bool session_system::mute_render(bool mute) {
  auto lines = audio_lines(streams);
  if (lines.empty()) return false;
  bool ok = true;
  for (auto* a : lines) ok = a->set_render_mute(mute) && ok;
  return ok;
}

bool session_system::mute_capture(bool mute) {
  auto lines = audio_lines(streams);
  if (lines.empty()) return false;
  bool ok = true;
  for (auto* a : lines) ok = a->set_capture_mute(mute) && ok;
  return ok;
}

void session_system::on_connection_status(media_stream* stream, int32_t status, bool rtp) {
  if (!stream || !owns_stream(stream)) return;
  if (status == 0) {
    stream->connected = true;
    return;
  }
  const int32_t type = type_of_line(*stream);
  if (rtp)
    report_info(network_failure_info(type));
  else if (type == 2)
    report_info(25);
}

void session_system::on_comp_status(media_stream* stream, int32_t value) {
  if (stream && owns_stream(stream)) stream->set_connection_type(value);
}

void session_system::process_rmc_channel_error(media_stream* stream, int32_t error) {
  if (!stream || !owns_stream(stream)) return;
  const int32_t type = type_of_line(*stream);
  kcl_log_error("kmsdk",
                "virtual void kmsdk::session_system::process_rmc_channel_error(kmsdk::media_stream*, rmc_error_code)",
                "rmc channel error: media=[%d], error=[%d]", type, error);
  int32_t code = type == 1 ? 7 : type == 2 ? 8 : 9;
  switch (error) {
    case 8035: code = type == 1 ? 10 : type == 2 ? 11 : code; break;
    case 9003: code = 20; break;
    case 9004: case 9005: code = 5; break;
    case 12105: code = 52; break;
    case 120103: code = 53; break;
    case 120104: code = 54; break;
    default: break;
  }
  report_info(code);
}

}  // namespace kmsdk
