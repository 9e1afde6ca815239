// The video line's traffic: received packets into the input pins, the
// output pin's packets onto the network, the video service's reports as
// events, pictures for the application's external renderers, picture
// requests and lip sync.
#include <cstring>

#include "core_video/core_video.h"
#include "kcl/exception.h"
#include "kmsdk/events.h"
#include "kmsdk/video_stream.h"
#include "rmc_audio/engine_info.h"

namespace kmsdk {
namespace {

namespace vioev = fsm::event;

// The snapshot notification's record, as the video service sends it.
struct video_snapshot_record {
  int kind;
  tag_pin_dummy* pin;
  rmc_video_pixel_format format;
  IKCoreVideo::VideoPicture picture;
};

}  // namespace

vioev::rmch::video_snapshot snapshot_event(const void* record) {
  const auto* r = static_cast<const video_snapshot_record*>(record);
  vioev::rmch::video_snapshot e;
  const int32_t length = r->picture.data && r->picture.length > 0 ? r->picture.length : 0;
  e.values[0] = r->format;
  e.values[1] = r->picture.width;
  e.values[2] = r->picture.height;
  e.values[3] = length;
  if (length > 0) e.picture = std::make_shared<std::vector<uint8_t>>(r->picture.data, r->picture.data + length);
  return e;
}

void video_stream::write_packet(const locked_pin_slot& slot, size_t size, const uint8_t* bytes) {
  if (size == 0 || !connected.load(std::memory_order_acquire)) return;
  // A published pin belongs to a live input wrapper: the slot is withdrawn,
  // and the writes through it waited out, before the wrapper is released.
  slot.write([&](tag_pin_dummy* pin) {
    rmc_data data;
    data.length = static_cast<int>(size);
    data.data = bytes;
    rmc_video_pin_write(pin, &data);
  });
}

void video_stream::on_read_rtp_data(size_t size, const uint8_t* bytes) { write_packet(active_rtp_pin_, size, bytes); }

void video_stream::on_read_rtcp_data(size_t size, const uint8_t* bytes) { write_packet(active_rtcp_pin_, size, bytes); }

void video_stream::on_transport_write(int code, void* data) {
  if (!data || (code != rmc_pin_event_write_rtp && code != rmc_pin_event_write_rtcp)) return;
  auto* w = static_cast<rmc_ed_write_data*>(data);
  const rm_network_w_ptr& svc = code == rmc_pin_event_write_rtp ? rtp_service : rtcp_service;
  if (!svc) return;
  tag_pod_string packet{static_cast<uint32_t>(w->length), static_cast<const char*>(w->data)};
  w->written = rm_network_send(svc->handle(), &packet);
}

void video_stream::on_channel_event(int code, void* data) {
  if (!data) return;
  // A line that is going reports nothing more; no report holds a reference
  // of its own (post_report).
  if (weak_from_this().expired()) return;
  switch (code) {
    case rmc_video_event_channel_error: {
      vioev::rmch::channel_error e;
      e.code = *static_cast<const int*>(data);
      post_report(std::move(e));
      return;
    }
    case rmc_video_event_pin_error: {
      vioev::rmch::channel_error e;
      e.code = static_cast<const rmc_ed_error*>(data)->error;
      post_report(std::move(e));
      return;
    }
    case rmc_video_event_incoming_rate: {
      const auto* r = static_cast<const rmc_video_ed_rate*>(data);
      vioev::rmch::incoming_frame_rate e;
      e.rate = r->frame_rate;
      e.second = r->bit_rate;
      post_report(std::move(e));
      return;
    }
    case rmc_video_event_incoming_codec: {
      const auto* r = static_cast<const rmc_video_ed_codec*>(data);
      vioev::rmch::incoming_codec_changed e;
      e.values[0] = r->value;
      e.values[1] = r->width;
      e.values[2] = r->height;
      post_report(std::move(e));
      return;
    }
    case rmc_video_event_snapshot: {
      vioev::rmch::video_snapshot e = snapshot_event(data);
      post_report(std::move(e));
      return;
    }
    default:
      return;
  }
}

namespace {
// The stream whose external entries this thread is calling, if any.
thread_local const video_stream* tl_calling_externals = nullptr;
}  // namespace

void video_stream::set_externals(std::shared_ptr<const external_list> list) {
  std::unique_lock lock(externals_mutex_);
  externals_ = std::move(list);
  if (tl_calling_externals == this) return;  // its own call cannot be waited for
  externals_idle_.wait(lock, [this] { return externals_in_flight_ == 0; });
}

void video_stream::add_external(const video_render_external& entry) {
  std::lock_guard lock(externals_mutex_);
  auto next = std::make_shared<external_list>(*externals_);
  next->push_back(entry);
  externals_ = std::move(next);
}

template <typename Record>
void video_stream::call_externals(video_stream* self, int code, Record& record) {
  std::shared_ptr<const external_list> list;
  {
    std::lock_guard lock(self->externals_mutex_);
    list = self->externals_;
    ++self->externals_in_flight_;
  }
  const video_stream* outer = tl_calling_externals;
  tl_calling_externals = self;
  for (const auto& e : *list) {
    if (e.callback) e.callback(code, &record, e.context);
  }
  tl_calling_externals = outer;
  // Notified under the lock: once it is released, a waiting replacement may
  // go on and the stream may be gone.
  std::lock_guard lock(self->externals_mutex_);
  if (--self->externals_in_flight_ == 0) self->externals_idle_.notify_all();
}

void video_stream::on_external_frame(unsigned char* bytes, int length, void* context) {
  struct {
    int length;
    unsigned char* bytes;
  } record{length, bytes};
  call_externals(static_cast<video_stream*>(context), 1, record);
}

void video_stream::on_external_frame_size(unsigned width, unsigned height, unsigned third, void* context) {
  struct {
    unsigned width, height, third;
  } record{width, height, third};
  call_externals(static_cast<video_stream*>(context), 0, record);
}

tag_pin_dummy* video_stream::window_pin() const {
  for (size_t i = 0; i < render_devices_.size(); ++i) {
    if (render_kinds_[i] == 1) return render_devices_[i]->pin();
  }
  return nullptr;
}

void video_stream::on_paint(int parameter) {
  if (tag_pin_dummy* pin = window_pin()) rmc_video_on_paint(service_, pin, parameter);
}

void video_stream::on_size() {
  if (tag_pin_dummy* pin = window_pin()) rmc_video_on_size(service_, pin);
}

void video_stream::on_display_mode() {
  if (tag_pin_dummy* pin = window_pin()) rmc_video_on_display_mode(service_, pin);
}

void video_stream::get_snapshot(unsigned format) {
  if (tag_pin_dummy* pin = window_pin()) rmc_video_get_snapshot(service_, pin, to_rmc_pixel_format(format));
}

void video_stream::set_audio_info(tag_service_handle* audio_service) {
  if (!channel_) KCL_RAISE("kmsdk", "kmsdk::video_stream::set_audio_info()", "%s", "the video channel is not created");
  rmc::audio::eng_info info;
  if (!rmc_audio_get_audio_eng(audio_service, &info)) return;
  rmc_video_set_audio_info(service_, &info);
}

}  // namespace kmsdk
