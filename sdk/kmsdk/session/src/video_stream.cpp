/*
 * Runs the video side of a media stream: it owns or borrows an rmc_video channel and hangs
 * transport, capture and render pins on it. start_media builds from the network towards the graph,
 * using the negotiated codecs and the current media description, and stop_media tears the pins
 * down before the channel they live on. mode picks the halves that run: 0 sends, 1 receives, 2
 * does both. Incoming pins are published in slots for other code to write to and must be withdrawn
 * before they are destroyed. Problems such as an empty codec list are posted to the event queue.
 */
#include "kmsdk/video_stream.h"

#include "kcl/exception.h"
#include "kcl/log.h"
#include "kmsdk/events.h"
#include "kmsdk/settings.h"

namespace kmsdk {
namespace {

namespace vev = fsm::event;
constexpr const char* kVideoStreamContext = "kmsdk::video_stream";

// Returns a reference, so the default settings used when the allocation carries none need static
// storage.
const settings& video_settings_of(const stream_allocation_info& a) {
  static const settings fallback;
  return a.session_settings ? *a.session_settings : fallback;
}

// Compares by content where it can: two window descriptions match if view, z-order and rectangle
// agree, so moving left from 0 to 10 counts as a change. Two missing renders are equal. External
// and file renders differ even from themselves, which makes update_stream_media rebuild the
// renderers whenever one is in the list.
bool same_video_render(const std::shared_ptr<video_render>& a, const std::shared_ptr<video_render>& b) {
  if (!a || !b) return !a && !b;
  if (a->kind != b->kind) return false;
  if (a->kind == 1) {
    if (!a->window || !b->window) return !a->window && !b->window;
    const video_render_window& x = *a->window;
    const video_render_window& y = *b->window;
    return x.view == y.view && x.z_order == y.z_order && x.left == y.left && x.top == y.top && x.right == y.right &&
           x.bottom == y.bottom;
  }
  if (a->kind == 3) {
    if (!a->flash || !b->flash) return !a->flash && !b->flash;
    const video_render_flash& x = *a->flash;
    const video_render_flash& y = *b->flash;
    return x.format == y.format && x.port == y.port && x.movie_path == y.movie_path && x.policy_path == y.policy_path &&
           x.cookie == y.cookie;
  }
  return false;  // external and file descriptions never compare equal
}

// Order counts: the same devices in another sequence are a change. This matters for capture, where
// the first device is the one used.
bool same_video_devices(const media_device_list& a, const media_device_list& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i].device_type != b[i].device_type || a[i].device_id != b[i].device_id ||
        !same_video_render(a[i].render, b[i].render)) {
      return false;
    }
  }
  return true;
}

void ignore_video_pin_event(int, void*) {}

}  // namespace

video_stream::video_stream(kcl::smx::event_queue& q, const stream_allocation_info& alloc, int32_t priority)
    : media_stream(q, alloc, priority) {
  kcl_log_info("kmsdk", kVideoStreamContext, "%s", "enter");
  create_rm_network(allocation.caller, 2);
  try {
    create_video_channel();
  } catch (...) {
    // The destructor will not run after a throw from here, so the partly built channel and the
    // network are taken down by hand, media first as in destroy().
    stop_media();
    destroy_rm_network();
    throw;
  }
  kcl_log_info("kmsdk", kVideoStreamContext, "%s", "exit");
}

video_stream::~video_stream() {
  destroy();
  kcl_log_info("kmsdk", kVideoStreamContext, "%s", "done");
}

void video_stream::destroy() {
  kcl_log_info("kmsdk", "kmsdk::video_stream::destroy()", "%s", "enter");
  stop_media();
  destroy_rm_network();
  kcl_log_info("kmsdk", "kmsdk::video_stream::destroy()", "%s", "exit");
}

int32_t video_stream::direction() const { return allocation.media ? allocation.media->direction : 0; }

tag_service_handle* video_stream::supplied_service() const {
  return allocation.media ? allocation.media->media_service() : nullptr;
}

// Kinds posted in this class are 1 for an empty receive codec list, 2 for an empty send list and 6
// for no camera. Without a media description the media type defaults to 2.
void video_stream::post_media_error(int32_t kind) {
  queue.post(vev::media_error(allocation.media ? allocation.media->media_type : 2, kind, 0));
}

video_codecs::line video_stream::codec_line() const {
  return {video_settings_of(allocation), allocation.end_point_type != 0, negotiated.codecs, service_};
}

void video_stream::get_codec_priority_map(codec_priority_map& map) const {
  video_codecs::get_codec_priority_map(codec_line(), map);
}
void video_stream::get_supported_codecs(codec_list& list) const {
  video_codecs::get_supported_codecs(codec_line(), list);
}
void video_stream::configure_rcv_codecs() { video_codecs::configure_rcv_codecs(codec_line(), rcv_codecs); }
void video_stream::configure_send_codecs(const media_connection_info& peer) {
  video_codecs::configure_send_codecs(codec_line(), peer, send_codecs);
}
void video_stream::get_recording_codec(rmc_video_codec_info& out) const {
  video_codecs::get_recording_codec(rcv_codecs, out);
}

void video_stream::channel_entry(int code, void* data, void* context) {
  static_cast<video_stream*>(context)->on_channel_event(code, data);
}

// Does nothing if a channel exists, so start_media can call it again. Capture devices come first
// because the create record needs the handle of the first one.
void video_stream::create_video_channel() {
  if (channel_) return;
  create_capture_devices();
  // A supplied engine is borrowed: service_owned_ stays false, and the stream neither starts it
  // here nor stops it in stop_media.
  if (tag_service_handle* supplied = supplied_service()) {
    channel_ = std::make_unique<rmc::video::channel>(supplied);
    service_ = supplied;
    service_owned_ = false;
    channel_cookie_ = rmc_video_register_callback(service_, &channel_entry, this);
  } else {
    rmc_video_create_info info;
    info.own_thread = thread_priority;
    info.version_major = 1;
    info.version_minor = 0;
    info.callstat_handle = allocation.stats;
    // The kind and the handle go together: no capture device gives 0 and null, otherwise 3 and the
    // first device's handle.
    info.capture_device_kind = capture_devices_.empty() ? 0 : 3;
    info.capture_device = capture_devices_.empty() ? nullptr : capture_devices_.front()->handle();
    channel_ = std::make_unique<rmc::video::channel>(info);
    service_ = channel_->handle();
    service_owned_ = true;
    // Registered before the engine starts, so that events raised while starting are not missed.
    channel_cookie_ = rmc_video_register_callback(service_, &channel_entry, this);
    rmc_video_start(service_);
    kcl_log_info("kmsdk", kVideoStreamContext, "%s", "video_stream::video_stream() RMC video started");
  }
  // Needs service_ to be set, as codec_line() passes it on. An empty result is reported but does
  // not stop construction; create_transport_pins then skips the receiving half.
  configure_rcv_codecs();
  if (rcv_codecs.codecs.empty()) {
    kcl_log_error("kmsdk", kVideoStreamContext, "%s", "empty rcv codec list");
    post_media_error(1);
  }
}

void video_stream::create_capture_devices() {
  capture_devices_.clear();
  if (current_media_devices().count_capture_devices() <= 0) {
    post_media_error(6);  // no camera at all, whatever the direction
    return;
  }
  const int32_t d = direction();
  // Devices are opened for directions 3 and 4 alone; for others the list stays empty and no
  // capture pin is made.
  if (!allocation.media || (d != 3 && d != 4)) return;
  for (const auto& entry : allocation.media->capture_devices) {
    capture_devices_.push_back(create_kmdm_video_device(entry, true));
  }
}

void video_stream::create_capture_pin() {
  capture_.reset();
  const int32_t d = direction();
  if (capture_devices_.empty() || (d != 3 && d != 4)) return;
  capture_ =
      std::make_shared<rmc::video::capture>(*channel_, &ignore_video_pin_event, capture_devices_.front()->handle());
}

// A capture pin can exist without running, because it is created by direction but started by mode.
void video_stream::start_capture() {
  if (capture_ && (mode == 0 || mode == 2)) capture_->start();
}

void video_stream::drop_renderers() {
  // render_kinds_ runs parallel to render_devices_, so the two are cleared and filled together.
  // File and flash renders have lists of their own and no entry there.
  render_devices_.clear();
  render_kinds_.clear();
  file_renders_.clear();
  flash_renders_.clear();
}

void video_stream::create_rndr_device_pins() {
  constexpr const char* ctx = "kmsdk::video_stream::create_rndr_device_pins()";
  // Renderers go before the list of externals is emptied, since external pins call back into this
  // stream.
  drop_renderers();
  set_externals(std::make_shared<const external_list>());
  if (!allocation.media || allocation.media->render_devices.empty()) {
    kcl_log_info("kmsdk", ctx, "%s", "empty render list");
    return;
  }
  for (const auto& entry : allocation.media->render_devices) {
    const std::shared_ptr<video_render>& r = entry.render;
    if (!r) continue;
    switch (r->kind) {
      case 0: {
        if (!r->external) break;
        // Added before the pin is created, so the entry is already there when the first size or
        // frame callback arrives.
        add_external(*r->external);
        render_devices_.push_back(std::make_shared<rmc::video::render_device>(
            service_, &ignore_video_pin_event, to_rmc_pixel_format(static_cast<unsigned>(r->external->format)),
            &on_external_frame_size, &on_external_frame, this));
        render_kinds_.push_back(0);
        break;
      }
      case 1: {
        if (!r->window) break;
        render_devices_.push_back(std::make_shared<rmc::video::render_device>(
            service_, &ignore_video_pin_event, rmc::video::rendering_info(0, window_render_info(*r->window))));
        render_kinds_.push_back(1);
        break;
      }
      case 2: {
        if (!r->file) break;
        // The recording codec is picked from the receive list as it stands now, so rcv_codecs has
        // to be configured before the renderers are built.
        rmc_video_codec_info codec{};
        get_recording_codec(codec);
        file_renders_.push_back(std::make_shared<rmc::video::file_render>(*channel_, r->file->path, codec));
        break;
      }
      case 3: {
        if (!r->flash) break;
        flash_renders_.push_back(std::make_shared<rmc::video::flash_render>(service_, &ignore_video_pin_event,
                                                                            flash_desc(*r->flash), false));
        break;
      }
      default:
        break;  // unknown kinds are skipped
    }
  }
}

void video_stream::start_rndr_device_pins() {
  if (mode != 1 && mode != 2) return;
  for (const auto& r : render_devices_) r->start();
  for (const auto& r : file_renders_) r->start();
  for (const auto& r : flash_renders_) r->start();
}

void video_stream::create_transport_pins(int32_t m) {
  constexpr const char* ctx = "kmsdk::video_stream::stop_media()";
  if ((m == 1 || m == 2) && !rcv_codecs.codecs.empty()) {
    // A pin being replaced leaves its slot first, so that no write uses it
    // and the new pin can be published.
    if (rtcp_in_) active_rtcp_pin_.withdraw(rtcp_published_, ctx, "RTCP");
    if (rtp_in_) active_rtp_pin_.withdraw(rtp_published_, ctx, "RTP");
    rtp_in_ = std::make_shared<rmc::video::rtp_in_transport_stream>(*channel_, &ignore_video_pin_event, false);
    rtcp_in_.reset();
    if (rtcp_service) {
      rtcp_in_ = std::make_shared<rmc::video::rtcp_in_transport_stream>(*channel_, &ignore_video_pin_event);
      rtcp_in_->start();
    }
    rmc_video_codec_list list{};
    rcv_codecs.to_rmc_video_codec_list(list);
    // The pin was created without preloading, so it gets the stream's own receive list here,
    // before it starts.
    if (list.numCodecs > 0) rmc_video_update_recv_codec(service_, rtp_in_->pin(), &list);
    rtp_in_->start();
    // Published last, so a writer that picks up the pin finds it configured and running.
    rtp_published_ = active_rtp_pin_.publish(rtp_in_->pin());
    if (rtcp_in_) rtcp_published_ = active_rtcp_pin_.publish(rtcp_in_->pin());
  }
  if ((m == 0 || m == 2) && !send_codecs.codecs.empty()) {
    out_transport_ =
        std::make_shared<rmc::video::out_transport_stream>(*channel_, &ignore_video_pin_event, false, true);
    // Set before the pin starts, so the first packets already have a handler. The lambda holds
    // this, so the pin must not outlive the stream; stop_media drops it first.
    out_transport_->set_write_handler([this](int code, void* data) { on_transport_write(code, data); });
    rmc_video_codec_list list{};
    send_codecs.to_rmc_video_codec_list(list);
    if (list.numCodecs > 0) rmc_video_update_send_codec(service_, out_transport_->pin(), &list);
    out_transport_->start();
  }
}

// With a known peer and no send codecs yet, the send list is matched against the peer before
// discovery begins. If nothing matches, the error is both posted and raised, whereas start_media
// just posts it and goes on without an output pin.
void video_stream::start_local_discovery(const media_connection_info* peer, int timeout_ms) {
  if (peer && send_codecs.codecs.empty()) {
    const int32_t m = mode_with(*peer);
    if (m == 0 || m == 2) {
      configure_send_codecs(*peer);
      if (send_codecs.codecs.empty()) {
        kcl_log_error("kmsdk", kVideoStreamContext, "%s", "empty send codec list");
        post_media_error(2);
        KCL_RAISE("kmsdk", kVideoStreamContext, "%s", "unable to find send video codec");
      }
    }
  }
  media_stream::start_local_discovery(peer, timeout_ms);
  configure_rcv_codecs();
}

// Network services start before the transport pins, and renderers before capture, so frames have
// somewhere to go once they flow. The graph is started last, when the pins are in place.
void video_stream::start_media() {
  kcl_log_info("kmsdk", "kmsdk::video_stream::start_media()", "%s", "enter");
  started = true;
  create_video_channel();
  if (mode == 0 || mode == 2) {
    configure_send_codecs(negotiated);
    if (send_codecs.codecs.empty()) {
      kcl_log_error("kmsdk", kVideoStreamContext, "%s", "empty send codec list");
      post_media_error(2);
    }
  }
  if (rtp_service) rm_network_start_media(rtp_service->handle());
  if (rtcp_service) rm_network_start_media(rtcp_service->handle());
  create_transport_pins(mode);
  create_capture_pin();
  create_rndr_device_pins();
  start_rndr_device_pins();
  start_capture();
  rmc_video_start_graph(service_);
  kcl_log_info("kmsdk", "kmsdk::video_stream::start_media()", "%s", "exit");
}

void video_stream::stop_media() {
  constexpr const char* ctx = "kmsdk::video_stream::stop_media()";
  kcl_log_info("kmsdk", ctx, "%s", "enter");
  // The output pin goes first, so nothing more is written to the network services that are stopped
  // below.
  out_transport_.reset();
  kcl_log_info("kmsdk", ctx, "%s", "RMC transport output pin deleted");
  // Withdrawn while the pins still exist; destroying them first would leave writers holding a dead
  // pin.
  if (rtcp_in_) active_rtcp_pin_.withdraw(rtcp_published_, ctx, "RTCP");
  if (rtp_in_) active_rtp_pin_.withdraw(rtp_published_, ctx, "RTP");
  rtp_in_.reset();
  rtcp_in_.reset();
  if (rtp_service) rm_network_stop_media(rtp_service->handle());
  if (rtcp_service) rm_network_stop_media(rtcp_service->handle());
  kcl_log_info("kmsdk", ctx, "%s", "P2P is on hold");
  // Pins call the service when they are released, so capture and renderers must go while the
  // channel is still alive.
  capture_.reset();
  drop_renderers();
  if (channel_) {
    if (service_owned_) {
      rmc_video_stop(service_);
      kcl_log_info("kmsdk", ctx, "%s", "stop_media() RMC video stopped");
    }
    // Unregistered before the channel is dropped, because the callback's context is this stream.
    if (channel_cookie_) rmc_video_unregister_callback(service_, channel_cookie_);
    channel_cookie_ = nullptr;
    channel_.reset();
    service_ = nullptr;
    kcl_log_info("kmsdk", ctx, "%s", "exit stop_media()");
  }
  // Cleared after the capture pin and the channel, both of which were given a device handle.
  capture_devices_.clear();
  started = false;
}

void video_stream::hold_media() {
  stop_media();
  held = true;
}

// Holding destroyed the channel, so resuming builds a new one from the current description. held
// is cleared after a successful start and stays set if start_media throws.
void video_stream::resume_media() {
  start_media();
  held = false;
}

// The new description is stored even when the stream is stopped or held, and the next start uses
// it. On a running stream, a changed direction or a missing description goes through start_media;
// otherwise just the differing side, render or capture, is rebuilt.
void video_stream::update_stream_media(const media_info_ptr& media) {
  constexpr const char* ctx = "kmsdk::video_stream::update_stream_media()";
  kcl_log_info("kmsdk", ctx, "%s", "enter");
  media_info_ptr old = allocation.media;
  allocation.media = media;
  if (!started || held) return;
  if (!old || !media || old->direction != media->direction) {
    start_media();
    return;
  }
  if (!same_video_devices(old->render_devices, media->render_devices)) {
    kcl_log_info("kmsdk", ctx, "%s", "render update");
    drop_renderers();
    create_rndr_device_pins();
    start_rndr_device_pins();
  }
  if (!same_video_devices(old->capture_devices, media->capture_devices)) {
    kcl_log_info("kmsdk", ctx, "%s", "capture update");
    // The capture pin goes before create_capture_devices clears the devices, since it was built on
    // the first one's handle.
    capture_.reset();
    create_capture_devices();
    create_capture_pin();
    start_capture();
  }
  kcl_log_info("kmsdk", ctx, "%s", "enter");
}

}  // namespace kmsdk
