// The engine's channel and engine notifications, posted into the machine,
// and how the machine turns them into owner notifications.
#include <algorithm>
#include <cstring>

#include "common.h"
#include "events.h"
#include "system.h"

namespace rmc_video {

// Logs under the system category, unlike RMCV_INFO. As a macro it expands __PRETTY_FUNCTION__ in
// the caller, so the entry names the method that logs.
#define RMCV_NOTE_INFO(...) kcl_log_info(kSystemCategory, __PRETTY_FUNCTION__, __VA_ARGS__)

void system::on_event(cb_type type, void* data) {
  // The value is read now because data points to a local of the manager's fire(), which is gone by
  // the time the posted event is handled.
  const int value = data ? *static_cast<const int*>(data) : 0;
  RMCV_NOTE_INFO("engine callback: type=%d, value=%d", static_cast<int>(type), value);
  fsm::event::alarm e;
  e.type = type;
  e.value = value;
  queue().post(e);
}

// Not logged here, and the event is a silent one; handle_incoming_rate() logs the rate once it
// passes its filter.
void system::IncomingRate(int, int frameRate, int bitRate) {
  fsm::event::channel_cb_incoming_rate e;
  e.frame_rate = frameRate;
  e.bit_rate = bitRate;
  queue().post(e);
}

void system::IncomingCodecChanged(int, int value, int width, int height) {
  fsm::event::channel_cb_incoming_codec_changed e;
  e.values[0] = value;
  e.values[1] = width;
  e.values[2] = height;
  queue().post(e);
}

void system::IncomingCSRCChanged(int channel, unsigned int csrc, bool added) {
  RMCV_NOTE_INFO("channel=%d, csrc=%u, added=%d", channel, csrc, added ? 1 : 0);
  fsm::event::channel_cb_incoming_csrc_changed e;
  e.csrc = csrc;
  e.added = added;
  queue().post(e);
}

void system::CodecConfigParameters(int channel, const unsigned char* data, int length) {
  RMCV_NOTE_INFO("channel=%d ", channel);
  fsm::event::channel_cb_codc_config_params e;
  // Bounds the copy to the event's 64-byte array: a length of 100 copies 64 bytes and a length of
  // -5 copies none.
  const int n = std::clamp(length, 0, static_cast<int>(sizeof e.parameters));
  if (data) std::memcpy(e.parameters, data, static_cast<size_t>(n));
  e.value = n;
  queue().post(e);
}

void system::RequestNewKeyFrame(int channel) {
  RMCV_NOTE_INFO("channel=%d ", channel);
  queue().post(fsm::event::channel_cb_request_new_key_frame());
}

// Only logged: no event is posted, so the owner hears nothing of the send rate.
void system::SendRate(int channel, int, int) { RMCV_NOTE_INFO("channel=%d ", channel); }

void system::handle_alarm(int type, int value) {
  // The owner gets the address of this local, valid only during the notify call.
  int v = value;
  switch (type) {
    case cb_alarm_0:
      notify(static_cast<int>(rmc_video_event_alarm_0), static_cast<void*>(&v));
      return;
    case cb_alarm_1:
      notify(static_cast<int>(rmc_video_event_alarm_1), static_cast<void*>(&v));
      return;
    case cb_local_frame_rate: {
      // Drops a repeat of the last rate; while the stored value is -1 nothing is dropped.
      if (last_local_frame_rate_ != -1 && last_local_frame_rate_ == value) return;
      // Stored before the captures are checked, so a rate that arrives with no capture started
      // still counts as the last one.
      last_local_frame_rate_ = value;
      for (const auto& c : captures_list_) {
        if (c->started()) {
          RMCV_NOTE_INFO("local frame rate=[%d]", value);
          notify(static_cast<int>(rmc_video_event_local_frame_rate), static_cast<void*>(&v));
          // One started capture is enough; returning here keeps several of them from causing
          // repeated notifications.
          return;
        }
      }
      return;
    }
    case cb_no_picture: {
      // The manager has already turned the flag round: NoPictureAlarm(1) fires value 0, which
      // becomes the raised code here. Values other than 0 and 1 are ignored.
      int code = 0;
      if (value == 0) {
        code = RMC_VIDEO_NO_PICTURE_RAISED;
      } else if (value == 1) {
        code = RMC_VIDEO_NO_PICTURE_CLEARED;
      } else {
        return;
      }
      notify(static_cast<int>(rmc_video_event_channel_error), static_cast<void*>(&code));
      return;
    }
    default:
      kcl_log_error(kSystemCategory, __PRETTY_FUNCTION__, "unexpeced type=%d", type);
  }
}

void system::handle_incoming_rate(int frame_rate, int bit_rate) {
  // Only the frame rate is compared: 15 frames at 300 followed by 15 at 500 sends nothing new,
  // although the bit rate moved.
  if (last_incoming_frame_rate_ != -1 && last_incoming_frame_rate_ == frame_rate) return;
  last_incoming_frame_rate_ = frame_rate;
  for (const auto& r : rtp_inputs_) {
    if (r->started()) {
      RMCV_NOTE_INFO("incoming frame rate=[%d], bit rate=[%d]", frame_rate, bit_rate);
      rmc_video_ed_rate record{frame_rate, bit_rate};
      notify(static_cast<int>(rmc_video_event_incoming_rate), static_cast<void*>(&record));
      return;
    }
  }
}

void system::handle_frame_size(int pin_type, int width, int height) {
  // The posted size can arrive after the local rendering pin has gone, hence the second test.
  if (pin_type != pin::kLocalRendering || !local_rendering_ptr_) return;
  rmc_video_ed_size record{width, height};
  notify(static_cast<int>(rmc_video_event_local_frame_size), static_cast<void*>(&record));
}

void system::on_cpu_monitor_timer() {
  // A timer event already queued when the monitor was dropped can still arrive.
  if (!monitor_) return;
  if (monitor_->sample()) return;
  // Reached only when a full window was too high. The RTP output's step returns true at once, so
  // it is the local rendering pin that decides: while it returns false the monitor stays and a
  // later window can ask again. Otherwise monitoring ends here.
  bool done = true;
  if (rtp_output_ptr_) done = rtp_output_ptr_->lower_resolution();
  if (local_rendering_ptr_ && !local_rendering_ptr_->lower_resolution()) return;
  if (done) monitor_.reset();
}

// Ends monitoring for good at the cutoff; if the monitor is already gone, the reset does nothing.
void system::on_cpu_monitor_cutoff_timer() { monitor_.reset(); }

}  // namespace rmc_video
