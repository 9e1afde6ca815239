// What a call reports as it connects, stops and fails, and the audio
// commands, DTMF and custom data that act on its lines.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "kcl/callstat.h"
#include "kcl/log.h"
#include "kcl/types.h"
#include "kmsdk/audio_stream.h"
#include "kmsdk/media_records.h"
#include "kmsdk/session_system.h"
#include "kmsdk/st_session_adapter.h"

namespace kmsdk {
namespace {

// The pointers are borrowed from `streams`, so they hold only while that list keeps its lines. A
// null entry or a line of another kind fails the cast and is left out.
std::vector<audio_stream*> audio_lines(const std::vector<media_stream_ptr>& streams) {
  std::vector<audio_stream*> out;
  for (const auto& s : streams)
    if (auto* a = dynamic_cast<audio_stream*>(s.get())) out.push_back(a);
  return out;
}

// Runs `op` on every audio line; true when each one succeeded, false for a
// call without audio.
template <class Op>
bool on_every_audio_line(const std::vector<media_stream_ptr>& streams, Op op) {
  auto lines = audio_lines(streams);
  bool ok = !lines.empty();
  // `op` stands left of `&&` so that it runs on later lines even after one has failed; swapped,
  // the first failure would leave the rest untouched.
  for (auto* a : lines) ok = op(*a) && ok;
  return ok;
}

int32_t type_of_line(const media_stream& s) { return s.allocation.media ? s.allocation.media->media_type : 0; }

// 24 audio, 25 video, 26 anything else.
int32_t network_failure_info(int32_t type) { return type == 1 ? 24 : type == 2 ? 25 : 26; }

}  // namespace

// Only audio (1) and video (2) entries are completed, each from the first entry of that type in
// `media`. An entry without a counterpart there keeps what it has.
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
  // The media as the application's records describe them, read back into
  // descriptions and completed with the devices the application chose.
  media_export_records records;
  kmsdk_media_info_list c_list;
  make_session_media_info(local, records, c_list);
  e.media = make_media_info_list(&c_list);
  merge_desired_media(e.media);
  e.params = params;
  e.headers = headers;
  report(cb_session_state, e);
}

// The order matters. The frame rate is written first because update_frame_rate_stat() looks for a
// video line in `streams`, which the loop then empties from the back. The statistics record goes
// out after that, and state 11 is reported last.
void session_system::stop() {
  kcl_log_info("kmsdk", "virtual void kmsdk::session_system::stop()", "%s", "enter");
  update_frame_rate_stat();
  ring_devices.clear();
  while (!streams.empty()) destroy_stream(streams.size() - 1);
  fsm::event::notify_call_stats record;
  record.stats = stats;
  report(cb_call_stats, record);
  report_state(11);
  kcl_log_info("kmsdk", "virtual void kmsdk::session_system::stop()", "%s", "exit");
}

// Once the cap is passed further samples are dropped, so the mean covers the early part of the
// call and the sum stays bounded.
void session_system::add_frame_rate_sample(int32_t value) {
  if (frame_rate_samples > 500) return;
  frame_rate_sum += value;
  ++frame_rate_samples;
}

void session_system::update_frame_rate_stat() {
  const bool has_video = std::any_of(streams.begin(), streams.end(),
                                     [](const media_stream_ptr& s) { return type_of_line(*s) == 2; });
  if (!has_video || !stats) return;
  // Without samples the mean is 0, which avoids a division by zero. A sum of 45 over 2 samples is
  // stored as "22.5".
  const double mean = frame_rate_samples ? static_cast<double>(frame_rate_sum) / frame_rate_samples : 0.0;
  char text[32];
  std::snprintf(text, sizeof text, "%g", mean);
  callstat_replacestats(stats, 104, text);
}

// Refreshes the frame rate before reading, so that statistic is current even in mid-call. Without
// `stats` the text is empty and the length 0.
void session_system::read_call_stat(int32_t id, char* buffer, size_t size, size_t* length) {
  kcl::string text;
  if (stats) {
    update_frame_rate_stat();
    callstat_getstat(stats, id, text);
  }
  // The length is that of the whole text, not of what fits. For "12.5" and a buffer of 3 bytes the
  // caller gets "12" and a length of 4, and can tell that the text was cut.
  if (length) *length = text.size();
  if (!buffer || size == 0) return;
  std::memset(buffer, 0, size);
  // At most size - 1 bytes are copied over the zeroed buffer, so the result ends in a null byte.
  std::memcpy(buffer, text.data(), std::min(text.size(), size - 1));
}

bool session_system::send_dtmf(int digit) {
  bool ok = true;
  // The digit goes to each audio line, even after one has refused it. A call without audio lines
  // returns true here, unlike the volume and mute commands.
  for (auto* a : audio_lines(streams)) ok = a->send_dtmf(digit) && ok;
  return ok;
}

void session_system::send_custom_data(const std::string& text, int32_t kind) {
  korvi_extension_helper first, second;
  first.set_param(text, "k-custom-data", "");
  st_custom_params params{};
  first.export_list(params.contents);
  second.export_list(params.headers);
  // `kind` travels as a plain number inside the pointer argument and must not be dereferenced.
  // Without a signalling handle nothing is sent.
  if (signalling && signalling->handle()) st_session_send_custom_msg(signalling->handle(), &params, reinterpret_cast<void*>(static_cast<intptr_t>(kind)));
}

// Reads the first audio line only, and leaves `level` untouched when it returns false.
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
  // Both conversions cut off fractions: 50 percent becomes 127, and get_render_level() turns 127
  // back into 49.
  const int volume = render_volume_from_percent(percent);
  return on_every_audio_line(streams, [volume](audio_stream& a) { return a.set_render_volume(volume); });
}

bool session_system::mute_render(bool mute) {
  return on_every_audio_line(streams, [mute](audio_stream& a) { return a.set_render_mute(mute); });
}

bool session_system::mute_capture(bool mute) {
  return on_every_audio_line(streams, [mute](audio_stream& a) { return a.set_capture_mute(mute); });
}

// Status 0 marks the line as connected, which start_streams() requires before it starts it. Any
// other status is a failure: with `rtp` set it is reported for every media type, otherwise for
// video alone.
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
  // The media type gives the general code, and the switch replaces it for the errors it lists.
  // Error 8035 on a video line reports 11, on a custom line it stays 9, and an unlisted error on
  // audio reports 7.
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
