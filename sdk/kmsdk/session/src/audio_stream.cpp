/*
 * Runs the audio line of a call: it builds an RMC audio channel on the capture and render devices,
 * moves RTP and RTCP between that channel and the network services, and turns channel callbacks
 * into queued events. start_media is the central step: it makes the channel if there is none,
 * starts the network, then the transport and device pins, and may run again on a live line to
 * apply a new mode or codecs. stop_pins undoes the pins but keeps the channel, for hold and local
 * tones; stop_media also releases channel and devices. Incoming packets reach the pins through
 * atomic slots.
 */
#include "kmsdk/audio_stream.h"

#include <cinttypes>
#include <cstring>
#include <stdexcept>

#include "kcl/exception.h"
#include "kcl/log.h"
#include "kcl/sys/system.h"
#include "kcl/text.h"
#include "kmsdk/events.h"
#include "kmsdk/helpers.h"
#include "kmsdk/settings.h"
#include "pin_slot.h"

namespace kmsdk {
namespace {

namespace ev = fsm::event;
constexpr const char* kAudioContext = "kmsdk::audio_stream";

// Without session settings a default-made set serves. It is static, so the returned reference
// stays valid after the call.
const settings& settings_of(const stream_allocation_info& a) {
  static const settings fallback;
  return a.session_settings ? *a.session_settings : fallback;
}

// Order counts: the same codecs in another order compare as different, so a reordered answer also
// switches the running sender in create_transport_pins.
bool same_codec_lists(const rmc_audio_codec_list& a, const rmc_audio_codec_list& b) {
  if (a.numCodecs != b.numCodecs) return false;
  for (int i = 0; i < a.numCodecs && i < 32; ++i) {
    const rmc_audio_codec_info& x = a.codecs[i];
    const rmc_audio_codec_info& y = b.codecs[i];
    // The name comparison is bounded by the field's size, so a plname that fills its array without
    // a terminator is not read past its end.
    if (x.pltype != y.pltype || x.plfreq != y.plfreq || x.pacsize != y.pacsize || x.channels != y.channels ||
        x.rate != y.rate || std::strncmp(x.plname, y.plname, sizeof x.plname) != 0)
      return false;
  }
  return true;
}

bool same_devices(const media_device_list& a, const media_device_list& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i].device_type != b[i].device_type || a[i].device_id != b[i].device_id || a[i].render != b[i].render) {
      return false;
    }
  }
  return true;
}

}  // namespace

// The object keeps the opened service until it goes, so the device closes when the last shared
// pointer to it is dropped.
kmdm_audio_device::~kmdm_audio_device() { current_media_devices().close_audio_device(handle_); }

kmdm_audio_device_ptr create_kmdm_audio_device(const media_device_info& entry, bool capture) {
  // Device type 0 is capture and 1 is render; unmute_capture passes the same 0 when it asks about
  // the capture device.
  const int type = capture ? 0 : 1;
  tag_service_handle* h = current_media_devices().open_audio_device(type, entry.device_id);
  // Failure is raised, not returned as null. The loops that open the devices catch it for each
  // entry, so one device that won't open does not end the list.
  if (!h) KCL_RAISE("kmsdk", "kmsdk::create_kmdm_audio_device()", "%s", "unable to create the service");
  return std::make_shared<kmdm_audio_device>(h, type, entry.device_id);
}

// The player is already running when it is returned. The ringback passes option 1 and the local
// sound passes 0.
file_player_ptr create_file_player(rmc::audio::channel& channel, const std::string& path, int option,
                                   rmc::audio::event_callback cb) {
  auto player = std::make_shared<rmc::audio::sound_file>(channel, path, std::move(cb), false, 1.0f, option, false);
  player->start();
  return player;
}

// The network is made in either case. With defer_channel the audio channel comes later, from the
// first of the methods that call create_audio_channel, such as start_local_discovery or
// start_media.
audio_stream::audio_stream(kcl::smx::event_queue& q, const stream_allocation_info& alloc, int32_t priority,
                           bool use_conference, bool defer_channel)
    : media_stream(q, alloc, priority), use_conference_(use_conference) {
  kcl_log_info("kmsdk", kAudioContext, "%s", "enter");
  create_rm_network(allocation.caller, 2);
  if (defer_channel) {
    kcl_log_info("kmsdk", kAudioContext, "%s", "exit (audio channel deferred)");
    return;
  }
  try {
    create_audio_channel();
  } catch (...) {
    // The destructor does not run for an object whose constructor throws, so the network made
    // above is taken down here.
    destroy_rm_network();
    throw;
  }
  kcl_log_info("kmsdk", kAudioContext, "%s", "exit");
}

audio_stream::~audio_stream() {
  destroy();
  kcl_log_info("kmsdk", kAudioContext, "%s", "done");
}

// Media stop before the network goes, because stop_pins still puts the RTP and RTCP services on
// hold and the output pin sends through them.
void audio_stream::destroy() {
  kcl_log_info("kmsdk", "kmsdk::audio_stream::destroy()", "%s", "enter");
  stop_media();
  destroy_rm_network();
  kcl_log_info("kmsdk", "kmsdk::audio_stream::destroy()", "%s", "exit");
}

// The device methods read 2 as render, 3 as capture and 4 as both. A line without media gives 0,
// which opens no device.
int32_t audio_stream::direction() const { return allocation.media ? allocation.media->direction : 0; }

void audio_stream::post_media_error(int32_t kind) {
  queue.post(ev::media_error(allocation.media ? allocation.media->media_type : 1, kind, 0));
}

// The channel hands back the `this` given at registration, so the callback must be unregistered
// before the stream goes; release_channel does that.
void audio_stream::channel_entry(int code, void* data, void* context) {
  static_cast<audio_stream*>(context)->on_channel_event(code, data);
}

// Does nothing when a channel exists, so callers may use it freely before they need one. The
// devices are opened first because their handles go into the channel's create record.
void audio_stream::create_audio_channel() {
  if (channel_) return;
  const settings& s = settings_of(allocation);
  create_capture_devices();
  create_render_devices();
  tag_service_handle* supplied = allocation.media ? allocation.media->media_service() : nullptr;
  // A service supplied with the media is wrapped and only gets the callback; it is not started
  // here, and the device handles are not passed to it.
  if (supplied) {
    channel_ = std::make_unique<rmc::audio::channel>(supplied);
    channel_cookie_ = rmc_audio_register_callback(channel_->handle(), &channel_entry, this);
  } else {
    rmc_audio_create_info info;
    info.own_thread = thread_priority;
    // Each mask is 3 when a device is there and 1 when the list is empty. Only the first device
    // that opened is given to the channel.
    info.rendering_mask = render_devices_.empty() ? 1 : 3;
    info.rendering_device = render_devices_.empty() ? nullptr : render_devices_.front()->handle();
    info.capture_mask = capture_devices_.empty() ? 1 : 3;
    info.capture_device = capture_devices_.empty() ? nullptr : capture_devices_.front()->handle();
    info.callstat_handle = allocation.stats;
    channel_ = std::make_unique<rmc::audio::channel>(info);
    channel_cookie_ = rmc_audio_register_callback(channel_->handle(), &channel_entry, this);
    rmc_audio_start(channel_->handle());
    kcl_log_info("kmsdk", kAudioContext, "%s", "audio_stream::audio_stream() RMC audio started");
  }
  configure_rcv_codecs();
  // An empty list is reported but does not end the setup; create_transport_pins then treats the
  // line as one that does not receive.
  if (rcv_codecs.codecs.empty()) {
    kcl_log_error("kmsdk", kAudioContext, "%s", "empty rcv codec list");
    post_media_error(1);
  }
  rmc_audio_vad_info vad;
  vad.enabled_ = s.rtp_enable_vad;
  vad.mode_ = s.rtp_vad_mode;
  vad.disableDTX_ = static_cast<uint8_t>(s.vad_flag);
  rmc_audio_set_vad_info(channel_->handle(), &vad);
  rmc_audio_noise_suppression_info ns;
  ns.mode_ = s.rtp_noise_suppression ? 1 : 0;
  ns.suppression_policy_ = s.rtp_noise_suppression_level;
  rmc_audio_set_noise_suppression_info(channel_->handle(), &ns);
  rmc_audio_echo_info echo;
  echo.mode_ = s.rtp_echo_cancellation ? 1 : 0;
  const int speed = kcl::sys::get_cpu_speed();
  // A CPU speed up to 700 forces suppression 1, while 0 and higher speeds keep the configured
  // mode: 600 gives 1, but 0 and 2400 give echo_mode.
  echo.suppression_ = speed != 0 && speed <= 700 ? 1 : s.echo_mode;
  rmc_audio_set_echo_info(channel_->handle(), &echo);
}

// Starts from an empty list, so it can run again for a new description. Old devices must have no
// pin left on them, which is why update_stream_media drops the pin first.
void audio_stream::create_capture_devices() {
  capture_devices_.clear();
  const int32_t d = direction();
  if (!allocation.media || (d != 3 && d != 4)) return;
  for (const auto& entry : allocation.media->capture_devices) {
    try {
      capture_devices_.push_back(create_kmdm_audio_device(entry, true));
    } catch (const std::exception&) {
    }
  }
}

void audio_stream::create_render_devices() {
  render_devices_.clear();
  const int32_t d = direction();
  if (!allocation.media || (d != 2 && d != 4)) return;
  for (const auto& entry : allocation.media->render_devices) {
    try {
      render_devices_.push_back(create_kmdm_audio_device(entry, false));
    } catch (const std::exception&) {
      // The failed render device is reported and the loop goes on, so a later entry can become the
      // first in the list and be the one used.
      post_media_error(5);
    }
  }
}

// Needs an existing channel, since the pin is built on it. The result may be no pin at all,
// without an error, when no device opened or the direction has no capture; start_capture copes
// with that.
void audio_stream::create_capture_pin() {
  capture_.reset();
  const int32_t d = direction();
  if (capture_devices_.empty() || (d != 3 && d != 4)) return;
  capture_ = std::make_shared<rmc::audio::capture>(
      *channel_, [](int, void*) {}, settings_of(allocation).audio_level_freq);
  // Clears a mute on the device itself, which would silence the line whatever the pin's own mute
  // says.
  unmute_capture();
}

void audio_stream::create_render_pin() {
  render_.reset();
  const int32_t d = direction();
  // As for capture, no device or a direction without render leaves render_ null, and the users of
  // the pin test for that.
  if (render_devices_.empty() || (d != 2 && d != 4)) return;
  render_ = std::make_shared<rmc::audio::render>(
      *channel_, [](int, void*) {}, settings_of(allocation).audio_level_freq);
}

void audio_stream::unmute_capture() {
  kcl_log_info("kmsdk", "kmsdk::audio_stream::unmute_capture()", "%s", "enter");
  // disable_audio_mixer_setup leaves the device's mute as the user set it. Only the first capture
  // device is looked at, the same one the channel was given.
  if (capture_devices_.empty() || settings_of(allocation).disable_audio_mixer_setup) return;
  media_devices& devices = current_media_devices();
  const std::string& name = capture_devices_.front()->name();
  bool muted = false;
  if (!devices.audio_device_is_muted(0, name, muted)) {
    kcl_log_error("kmsdk", "kmsdk::audio_stream::unmute_capture()", "%s", "kmdm_audio_device_is_muted failed");
    return;
  }
  // The device is written to only when it is really muted.
  if (!muted) return;
  kcl_log_info("kmsdk", "kmsdk::audio_stream::unmute_capture()", "%s", "unmute the device");
  if (!devices.audio_device_mute(0, name, false)) {
    kcl_log_error("kmsdk", "kmsdk::audio_stream::unmute_capture()", "%s", "kmdm_audio_device_mute failed");
  }
}

void audio_stream::drop_input_pins() {
  // A pin leaves its slot first, so that no write uses it as it goes.
  if (rtcp_in_)
    take_pin_slot(active_rtcp_pin_, rtcp_published_, rtcp_in_->pin(), "kmsdk::audio_stream::stop_media()", "RTCP");
  if (rtp_in_)
    take_pin_slot(active_rtp_pin_, rtp_published_, rtp_in_->pin(), "kmsdk::audio_stream::stop_media()", "RTP");
  rtp_in_.reset();
  rtcp_in_.reset();
}

// In `m`, 0 sends, 1 receives and 2 does both. An empty codec list counts as not sending or not
// receiving, whatever the mode says.
void audio_stream::create_transport_pins(int32_t m) {
  const settings& s = settings_of(allocation);
  const bool receives = (m == 1 || m == 2) && !rcv_codecs.codecs.empty();
  const bool sends = (m == 0 || m == 2) && !send_codecs.codecs.empty();
  // The pins of a line that goes on receiving or sending stay: the peer's
  // stream plays on through its jitter buffer, this side's keeps its SSRC,
  // sequence and timestamps.
  if (!receives) drop_input_pins();
  if (receives && !rtp_in_) {
    rtp_in_ = std::make_shared<rmc::audio::rtp_in_transport_stream>(
        *channel_, [](int, void*) {}, s.rtp_timeout_ms / 1000);
    rtcp_in_.reset();
    // The RTCP pin exists only with an RTCP service, and it is made and dropped together with the
    // RTP pin.
    if (rtcp_service) {
      rtcp_in_ = std::make_shared<rmc::audio::rtcp_in_transport_stream>(*channel_, [](int, void*) {});
      rtcp_in_->start();
    }
    rmc_audio_codec_list list{};
    rcv_codecs.to_rmc_audio_codec_list(list);
    // The codecs are set before the pin starts and before the held packets are written, so the
    // first packet already finds its payload type known.
    if (list.numCodecs > 0) rmc_audio_update_recv_codec(channel_->handle(), rtp_in_->pin(), &list);
    rtp_in_->start();
    {
      // What came before the first pin goes in first; the pin is published
      // under the same lock, so no packet is held after this.
      std::lock_guard lock(early_lock_);
      for (const auto& packet : early_packets_) {
        rmc_data data;
        data.length = static_cast<int>(packet.size());
        data.data = packet.data();
        rmc_audio_pin_write(rtp_in_->pin(), &data, 0);
      }
      early_packets_.clear();
      // Once this is false hold_early_packet refuses packets, so a later one that meets an empty
      // slot goes on to write_packet, which drops it.
      early_open_ = false;
      rtp_published_ = publish_pin_slot(active_rtp_pin_, rtp_in_->pin());
    }
    if (rtcp_in_) rtcp_published_ = publish_pin_slot(active_rtcp_pin_, rtcp_in_->pin());
  }
  if (!sends) {
    // Dropping the pin ends the stream; a later start makes a new one instead of continuing this
    // one.
    out_transport_.reset();
    return;
  }
  rmc_audio_codec_list list{};
  send_codecs.to_rmc_audio_codec_list(list);
  if (out_transport_) {
    // A new answer that names other codecs switches the running stream.
    if (list.numCodecs > 0 && !same_codec_lists(list, sent_codecs_)) {
      kcl_log_info("kmsdk", "kmsdk::audio_stream::start_media()", "%s", "send codecs changed");
      rmc_audio_update_send_codec(channel_->handle(), out_transport_->pin(), &list);
      sent_codecs_ = list;
    }
    return;
  }
  out_transport_ = std::make_shared<rmc::audio::out_transport_stream>(
      *channel_, [](int, void*) {}, false, rtcp_service != nullptr);
  // The callback and the codecs are in place before start, so the first packet the pin writes
  // already has its way to the network.
  out_transport_->set_data_callback([this](int code, void* data) { on_transport_write(code, data); });
  if (list.numCodecs > 0) rmc_audio_update_send_codec(channel_->handle(), out_transport_->pin(), &list);
  sent_codecs_ = list;
  out_transport_->start();
}

void audio_stream::start_local_discovery(const media_connection_info* peer, int timeout_ms) {
  // The network channels discover on their own threads; a deferred audio
  // channel is built meanwhile. Its receive codecs then already follow the
  // peer's order, so they are configured once.
  const bool building_channel = !channel_;
  media_stream::start_local_discovery(peer, timeout_ms);
  create_audio_channel();
  // Send codecs are chosen here only if none were set yet and the mode with this peer sends.
  if (peer && send_codecs.codecs.empty()) {
    const int32_t m = mode_with(*peer);
    if (m == 0 || m == 2) {
      configure_send_codecs(*peer);
      if (send_codecs.codecs.empty()) {
        kcl_log_error("kmsdk", kAudioContext, "%s", "empty send codec list");
        post_media_error(2);
        // Here an empty list ends the discovery with an exception; start_media only posts the same
        // error and goes on.
        KCL_RAISE("kmsdk", kAudioContext, "%s", "unable to find send audio codec");
      }
    }
  }
  // A channel that was there before had its receive codecs configured without this peer's order,
  // so they are done again. A channel just built did this inside create_audio_channel.
  if (!building_channel) configure_rcv_codecs();
}

media_connection_info_ptr audio_stream::get_local_connection_info() {
  media_connection_info_ptr info = media_stream::get_local_connection_info();
  // The codec is found by its base type 101, but the parameter carries the type it has in this
  // call: if that is 96, the line reads "96 0-15".
  const auto it = find_codec_by_base_payload_type(rcv_codecs, 101);
  if (it != rcv_codecs.codecs.end())
    info->params.set_param(std::to_string((*it)->payload_type()) + " 0-15", "fmtp", "");
  // A standard agent is told when its packets from this side are longer
  // than the 20 ms it reads without a word (its ptime or maxptime allowed it).
  if (allocation.standard_peer && info->ptime == 0 && !send_codecs.codecs.empty()) {
    const auto& voice = static_cast<const audio_codec&>(*send_codecs.codecs.front());
    // desc.ptime counts samples, so it is turned into milliseconds: 480 samples at 8000 Hz give 60
    // and are announced, while 160 give 20 and are not. A frequency of 0 gives 0 and announces
    // nothing.
    const int ms = voice.desc.freq > 0 ? voice.desc.ptime * 1000 / voice.desc.freq : 0;
    if (ms > 20) info->ptime = ms;
  }
  return info;
}

// Can be called at any time: without a pin, with a running pin or in a mode that does not receive
// it does nothing.
void audio_stream::start_render() {
  if (!render_ || render_->started() || !(mode == 1 || mode == 2)) return;
  render_->start();
  // A new pin knows nothing of an earlier mute, so the remembered state is applied each time one
  // starts.
  if (render_muted) rmc_audio_pin_set_mute(channel_->handle(), render_->pin(), true);
}

void audio_stream::start_capture() {
  if (!capture_ || capture_->started() || !(mode == 0 || mode == 2)) return;
  capture_->start();
  // As with render, capture_muted outlives the pin and is put on its successor.
  if (capture_muted) rmc_audio_pin_set_mute(channel_->handle(), capture_->pin(), true);
}

void audio_stream::start_media() {
  kcl_log_info("kmsdk", "kmsdk::audio_stream::start_media()", "%s", "enter");
  // A line that runs already takes its new mode and codecs in place: the
  // channel, its devices and the pins that still serve stay.
  const bool running = started.exchange(true);
  try {
    create_audio_channel();
    const bool sends = mode == 0 || mode == 2;
    const bool receives = mode == 1 || mode == 2;
    if (sends) {
      configure_send_codecs(negotiated);
      if (send_codecs.codecs.empty()) {
        kcl_log_error("kmsdk", kAudioContext, "%s", "empty send codec list");
        post_media_error(2);
      }
    }
    // The network services run before the pins are made, so the output pin can send as soon as it
    // starts.
    if (rtp_service) rm_network_start_media(rtp_service->handle());
    if (rtcp_service) rm_network_start_media(rtcp_service->handle());
    create_transport_pins(mode);
    // A pin that still serves is kept; one is made only when the line begins to send, and dropped
    // when it no longer does. Render follows the same rule below.
    if (!sends)
      capture_.reset();
    else if (!capture_)
      create_capture_pin();
    if (!receives)
      render_.reset();
    else if (!render_)
      create_render_pin();
    start_render();
    start_capture();
    // A running line has joined the conference already. stop_pins leaves it and clears `started`,
    // so a resumed line joins again.
    if (!running) start_conf_properties();
  } catch (...) {
    // A failure during an update also takes down the line that was running, channel and devices
    // included, before the exception goes on to the caller.
    stop_media();
    throw;
  }
  kcl_log_info("kmsdk", "kmsdk::audio_stream::start_media()", "%s", "exit");
}

void audio_stream::start_conf_properties() {
  if (!use_conference_ || !channel_) return;
  rmc_audio_add_to_conference_info info;
  info.enable = info.includeCSRCs = info.includeVoiceLevel = 1;
  if (!rmc_audio_add_to_conference(channel_->handle(), &info)) {
    kcl_log_error("kmsdk", kAudioContext, "%s", "*** start_conf_properties() add_to_conference Error");
  }
}

void audio_stream::stop_conf_properties() {
  if (!use_conference_ || !channel_) return;
  rmc_audio_add_to_conference_info info;
  if (!rmc_audio_add_to_conference(channel_->handle(), &info)) {
    kcl_log_error("kmsdk", kAudioContext, "%s", "*** stop_conf_properties() add_to_conference Error");
  }
}

// Leaves the channel and devices in place. The players and the output pin go before the network is
// put on hold, so nothing is still writing to it; the input slots are emptied before their pins
// go.
void audio_stream::stop_pins() {
  constexpr const char* ctx = "kmsdk::audio_stream::stop_media()";
  kcl_log_info("kmsdk", ctx, "%s", "enter");
  stop_conf_properties();
  ringback_player_.reset();
  local_sound_player_.reset();
  out_transport_.reset();
  kcl_log_info("kmsdk", ctx, "%s", "RMC transport output pin deleted");
  drop_input_pins();
  kcl_log_info("kmsdk", ctx, "%s", "RTP and RTCP pins deleted");
  if (rtp_service) rm_network_stop_media(rtp_service->handle());
  if (rtcp_service) rm_network_stop_media(rtcp_service->handle());
  kcl_log_info("kmsdk", ctx, "%s", "P2P is on hold");
  capture_.reset();
  kcl_log_info("kmsdk", ctx, "%s", "capture pin deleted");
  render_.reset();
  kcl_log_info("kmsdk", ctx, "%s", "render pin deleted");
  // From here the next start_media counts as a first start, and prepare_local_render no longer
  // returns early.
  started = false;
}

void audio_stream::stop_media() {
  stop_pins();
  release_channel();
  kcl_log_info("kmsdk", "kmsdk::audio_stream::stop_media()", "%s", "exit stop_media()");
}

// To be called when no pin or player is left, since they are built on the channel.
void audio_stream::release_channel() {
  constexpr const char* ctx = "kmsdk::audio_stream::stop_media()";
  if (channel_) {
    const bool supplied = allocation.media && allocation.media->media_service();
    if (!supplied) {
      rmc_audio_stop(channel_->handle());
      kcl_log_info("kmsdk", ctx, "%s", "stop_media() RMC audio stopped");
    }
    // The callback is removed while the channel still exists, so it can't report to the stream
    // after this.
    if (channel_cookie_) rmc_audio_unregister_callback(channel_->handle(), channel_cookie_);
    channel_cookie_ = nullptr;
    channel_.reset();
    // What was read of the old channel's capabilities goes with it, and the next channel starts
    // with nothing cached.
    capabilities_.clear();
    capabilities_read_ = false;
    kcl_log_info("kmsdk", ctx, "%s", "channel deleted");
  }
  // The devices close after the channel, which was created with their handles.
  render_devices_.clear();
  capture_devices_.clear();
}

void audio_stream::hold_media() {
  // Nothing is sent or played while held; the channel and its devices stay
  // for the call, and the resume starts its pins on them.
  stop_pins();
  held = true;
}

void audio_stream::resume_media() {
  start_media();
  // Cleared only after the start succeeded; if start_media throws, the line still counts as held.
  held = false;
}

void audio_stream::update_stream_media(const media_info_ptr& media) {
  constexpr const char* ctx = "kmsdk::audio_stream::update_stream_media()";
  kcl_log_info("kmsdk", ctx, "%s", "enter");
  media_info_ptr old = allocation.media;
  // Stored before anything else because the device and pin methods read the direction and the
  // device lists from allocation.media; `old` stays for the comparison.
  allocation.media = media;
  if (!started && channel_ && !render_ && !capture_ && !ringback_player_ && !local_sound_player_ &&
      (!old || old->direction != media->direction || !same_devices(old->render_devices, media->render_devices) ||
       !same_devices(old->capture_devices, media->capture_devices))) {
    // A line built ahead of its start (an incoming call's, while it rings)
    // holds the devices of the description it was built with: with nothing
    // playing on it, its channel is made again for the new ones.
    kcl_log_info("kmsdk", ctx, "%s", "devices changed before the start");
    release_channel();
    create_audio_channel();
    return;
  }
  // A line that is held or not started makes no pins now; the new description is only kept.
  if (!started || held) return;
  if (!old || old->direction != media->direction) {
    start_media();
    return;
  }
  if (!same_devices(old->render_devices, media->render_devices)) {
    kcl_log_info("kmsdk", ctx, "%s", "render update");
    // The pin goes before create_render_devices closes the device under it. start_render then
    // brings the remembered mute to the new pin.
    render_.reset();
    create_render_devices();
    create_render_pin();
    start_render();
  }
  if (!same_devices(old->capture_devices, media->capture_devices)) {
    kcl_log_info("kmsdk", ctx, "%s", "capture update");
    capture_.reset();
    create_capture_devices();
    create_capture_pin();
    start_capture();
  }
  kcl_log_info("kmsdk", ctx, "%s", "exit");
}

// Makes the line able to play a local sound without any peer. A running line is left as it is.
void audio_stream::prepare_local_render() {
  if (started && !held) return;
  create_audio_channel();
  if (!render_) {
    create_capture_pin();
    create_render_pin();
  }
  // Started directly, because start_render asks for a receiving mode and a local sound must play
  // before any mode is agreed.
  if (render_ && !render_->started()) render_->start();
}

void audio_stream::play_ringback(const session_update_info& update, const std::string& sound_path) {
  ringback_player_.reset();
  if (!update.connections.entries.empty()) {
    // The peer's early media, or a new description of them: a running line
    // goes on with what changed.
    update_media(update);
    start_media();
    return;
  }
  // The local tone replaces the peer's early media on the same channel.
  if (started) stop_pins();
  prepare_local_render();
  ringback_player_ = create_file_player(*channel_, sound_path, 1, [](int, void*) {});
}

void audio_stream::stop_ringback() {
  ringback_player_.reset();
  // The peer's early media run on into the answer (the call's end stops
  // them otherwise); a line that played the local tone keeps only its
  // channel, which the answer's media start on.
  if (!started) stop_pins();
}

// The end of the sound comes back as a play_disconnect_done event on the queue, so whoever waits
// for it is not called from the player's callback.
void audio_stream::play_local_sound() {
  local_sound_player_.reset();
  prepare_local_render();
  local_sound_player_ = create_file_player(*channel_, sound_path(settings_of(allocation)), 0, [this](int code, void*) {
    if (code == rmc_pin_event_end_of_stream) queue.post(ev::play_disconnect_done());
  });
}

void audio_stream::stop_local_sound() { local_sound_player_.reset(); }

bool audio_stream::send_dtmf(int digit) {
  if (!channel_) return false;
  // The digit is a number, not a character: key 5 is 5, while its character code 53 is refused.
  if (digit < 0 || digit > 11) return false;  // no such key: nothing is sent
  rmc_audio_dtmf_info info;
  info.eventnr = digit;
  info.inBand = 0;
  info.spare_word = 0;
  return rmc_audio_send_dtmf(channel_->handle(), &info);
}

// The writer borrows the pin by swapping the slot to null, so one thread at a time uses it. A
// second packet that arrives meanwhile, or one that finds no pin, is logged and dropped; nobody
// waits.
void audio_stream::write_packet(std::atomic<tag_pin_dummy*>& slot, size_t size, const uint8_t* bytes,
                                const char* locked_text) {
  tag_pin_dummy* pin = slot.load();
  if (pin && slot.compare_exchange_strong(pin, nullptr)) {
    rmc_data data;
    data.length = static_cast<int>(size);
    data.data = bytes;
    rmc_audio_pin_write(pin, &data, 0);
    tag_pin_dummy* empty = nullptr;
    // The pin goes back only into a slot that is still empty, so one published in the meantime is
    // not overwritten.
    slot.compare_exchange_strong(empty, pin);
    return;
  }
  kcl_log_info("kmsdk", kAudioContext, "%s", locked_text);
}

bool audio_stream::hold_early_packet(size_t size, const uint8_t* bytes) {
  std::lock_guard lock(early_lock_);
  if (!early_open_) return false;
  // The bytes are copied, as they must outlast the caller's buffer. Beyond kEarlyPackets a packet
  // is dropped but still reported as taken, so the oldest ones are kept.
  if (early_packets_.size() < kEarlyPackets) early_packets_.emplace_back(bytes, bytes + size);
  return true;
}

void audio_stream::on_read_rtp_data(size_t size, const uint8_t* bytes) {
  // The slot may be filled between the load and the lock. hold_early_packet then finds early_open_
  // false, and write_packet reads the slot again and meets the new pin.
  if (!active_rtp_pin_.load() && hold_early_packet(size, bytes)) return;
  write_packet(active_rtp_pin_, size, bytes, "rtp_in pin is locked");
}

// RTCP is not held: a report that comes before its pin is dropped.
void audio_stream::on_read_rtcp_data(size_t size, const uint8_t* bytes) {
  write_packet(active_rtcp_pin_, size, bytes, "rtcp_in pin is locked");
}

void audio_stream::on_transport_write(int code, void* data) {
  if (!data || (code != rmc_pin_event_write_rtp && code != rmc_pin_event_write_rtcp)) return;
  auto* w = static_cast<rmc_ed_write_data*>(data);
  const rm_network_w_ptr& svc = code == rmc_pin_event_write_rtp ? rtp_service : rtcp_service;
  // Set to the full length first, so that without a service the channel sees the packet as
  // written; otherwise the result of the send replaces it.
  w->written = w->length;
  if (!svc) return;
  tag_pod_string packet{static_cast<uint32_t>(w->length), static_cast<const char*>(w->data)};
  w->written = rm_network_send(svc->handle(), &packet);
}

void audio_stream::on_channel_event(int code, void* data) {
  // Code 16 is the one handled report that carries no data; the cases below read `data` without a
  // further test.
  if (!data && code != 16) return;
  // A stream that is going reports nothing more; no report holds a
  // reference of its own (post_report).
  if (weak_from_this().expired()) return;
  switch (code) {
    case 0: {
      const int error = *static_cast<const int*>(data);
      // This one error code is passed over without a report.
      if (error == 8082) return;
      ev::rmch::channel_error e;
      e.code = error;
      post_report(std::move(e));
      return;
    }
    case 1: {
      ev::rmch::channel_error e;
      e.code = static_cast<const rmc_ed_error*>(data)->error;
      post_report(std::move(e));
      return;
    }
    case 11: {
      // A level report: the pin header, then the level and a second value.
      struct level_report {
        int kind;
        tag_pin_dummy* pin;
        int level;
        int second;
      };
      const auto* r = static_cast<const level_report*>(data);
      // Kind 0 is posted as 0 and kind 6 as 1; a level report of another kind is ignored.
      if (r->kind == 0 || r->kind == 6)
        queue.post(ev::rmch::audio_signal_level(r->kind == 0 ? 0 : 1, r->level, r->second));
      return;
    }
    case 12:
      queue.post([&] {
        ev::rmch::dtmf e;
        e.digit = static_cast<const rmc_ed_dtmf*>(data)->dtmf;
        return e;
      }());
      return;
    case 14: {
      ev::rmch::audio_rtcp_local e;
      const rmc_audio_local_rtcp& v = static_cast<const rmc_ed_local_quality*>(data)->values;
      // The order is the event's layout: the loss and jitter figures first, the counters from
      // index 5 to 8, two zeros, and the quality at 11. Twelve 4-byte values make 48 bytes, which
      // e.values must have room for.
      const int32_t values[12] = {v.fraction_lost_,
                                  static_cast<int32_t>(v.cum_lost_),
                                  static_cast<int32_t>(v.ext_max_),
                                  static_cast<int32_t>(v.jitter_),
                                  v.RTT_,
                                  v.bytesSent_,
                                  v.packetsSent_,
                                  v.bytesReceived_,
                                  v.packetsReceived_,
                                  0,
                                  0,
                                  v.qualtiy};
      std::memcpy(e.values, values, sizeof values);
      post_report(std::move(e));
      return;
    }
    case 15: {
      ev::rmch::audio_rtcp_remote e;
      const rmc_audio_remote_rtcp& v = static_cast<const rmc_ed_remote_quality*>(data)->values;
      // Unlike the local report, this one starts with the jitter and has its quality at index 9,
      // with zeros from 3 to 8.
      const int32_t values[10] = {static_cast<int32_t>(v.jitter_),
                                  v.fraction_lost_,
                                  static_cast<int32_t>(v.cum_lost_),
                                  0,
                                  0,
                                  0,
                                  0,
                                  0,
                                  0,
                                  v.quality};
      std::memcpy(e.values, values, sizeof values);
      post_report(std::move(e));
      return;
    }
    case 16:
      queue.post(ev::rmch::audio_codec());
      return;
    default:
      return;
  }
}

}  // namespace kmsdk
